#pragma once
// The storage folder, its two data files and their atomic saves.
#include "core/account_records.hpp"
#include "core/settings_records.hpp"

#include <boost/system/result.hpp>

#include <cstddef>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarnik {

// A failed storage operation. `message` is the translated text for the user; `reason` is a
// machine word for the journal ("permissions", "not_regular", "io", "parse", ...).
struct StorageError {
  std::string message;
  std::string reason;
};

template <class T>
using StorageResult = boost::system::result<T, StorageError>;

// Needed by boost::system::result<T, StorageError>::value().
[[noreturn]] void throw_exception_from_error(const StorageError& e, const boost::source_location& loc);

inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kAccountFile = "account.json";
// A settings text longer than this is not written, and a stored one longer than this is not read.
inline constexpr std::size_t kMaxSettingsBytes = 2'097'152;
// The same for account.json. Its largest part is the profile cache of one subscription download
// (at most 8 MiB); stored, each configuration is escaped text beside its name, which at worst
// triples it. The account itself comes from an answer of at most 1 MiB.
inline constexpr std::size_t kMaxAccountBytes = 33'554'432;

// Creates the folder (and its parents) with mode 0700 when it is missing, then checks it: a
// directory (not a symbolic link) without group or other permission bits.
std::optional<StorageError> prepare_storage_dir(const std::filesystem::path& dir);

// Writes `bytes` over `target` atomically: ".zarnik-{uuid}.tmp" beside it, created exclusively
// with mode 0600, written, synced, closed, renamed over the target, then the folder synced.
// The temporary file is removed on every failure; the target is never half-written.
std::optional<StorageError> atomic_write(const std::filesystem::path& target, std::string_view bytes);

// Removes the ".zarnik-{uuid}.tmp" files a save left behind when the process died between
// creating and renaming them. Start-up calls it once the single instance is held, so no save
// of this client is in flight. Returns how many were removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& dir);

// Reads a data file of the storage folder. Missing or empty: nothing (the caller uses defaults).
// A symbolic link, a non-regular file, group or other permission bits, a file longer than its
// save limit, a read error, or a text that is not the record's JSON: a StorageError (the file
// is left as it is). A damaged cache of account.json is left out, its key added to `dropped`.
StorageResult<std::optional<Settings>> load_settings(const std::filesystem::path& dir);
StorageResult<std::optional<Secrets>> load_secrets(const std::filesystem::path& dir,
                                                   std::vector<std::string>* dropped = nullptr);

// Atomic saves of the two records; a text over its limit is not written. Failures carry the
// text of "storage_save_failed".
std::optional<StorageError> account_save(const std::filesystem::path& account_path, const Secrets& secrets);
std::optional<StorageError> settings_save(const std::filesystem::path& settings_path, const Settings& settings);

std::string settings_text(const Settings& settings);
std::string secrets_text(const Secrets& secrets);

// The stored records behind their own lock. A holder that leaves by an exception marks the
// store unusable (later holders get "storage_unavailable"), so a half-done change is not saved.
class SecretsStore {
 public:
  SecretsStore(std::filesystem::path dir, Secrets secrets, Settings settings);

  class Guard {
   public:
    Guard(Guard&&) = delete;
    ~Guard();
    Secrets& secrets() { return store_.secrets_; }
    Settings& settings() { return store_.settings_; }
    const std::filesystem::path& dir() const { return store_.dir_; }
    std::filesystem::path account_path() const { return store_.dir_ / kAccountFile; }
    std::filesystem::path settings_path() const { return store_.dir_ / kSettingsFile; }
    // Saves the held Secrets to account.json.
    std::optional<StorageError> save_account() { return account_save(account_path(), store_.secrets_); }

   private:
    friend class SecretsStore;
    explicit Guard(SecretsStore& s) : store_(s), lock_(s.mutex_), exceptions_(std::uncaught_exceptions()) {}
    SecretsStore& store_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // The locked store, or the "storage_unavailable" error when a holder failed before.
  StorageResult<std::unique_ptr<Guard>> lock();
  // A copy of the stored record (`secrets_snapshot`).
  StorageResult<Secrets> snapshot();
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::mutex mutex_;
  bool poisoned_ = false;
  Secrets secrets_;
  Settings settings_;
};

StorageError storage_unavailable_error();

}  // namespace zarnik
