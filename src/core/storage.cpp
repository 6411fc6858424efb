/*
 * Loads and saves the settings and account files, prepares their folder, and guards the secrets
 * held in memory. A save turns the record into text, checks its size and replaces the file through
 * a temporary one; a load checks the opened file, reads it within the same bound, parses the JSON
 * and builds the record. Failures carry a translated text together with a short reason word. The
 * folder must exist before a save, since atomic_write does not create it.
 */
#include "core/storage.hpp"

#include "core/fd_io.hpp"
#include "core/json_text.hpp"

#include "localization/tr.hpp"
#include "unique_fd.hpp"

#include <boost/throw_exception.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace zarnik {
namespace fs = std::filesystem;

namespace {

StorageError save_failed(std::string reason) { return {tr("storage_save_failed"), std::move(reason)}; }

// The size is checked before anything touches the disk, so a text that is too large leaves the
// previous file in place. Loading uses the same bound.
std::optional<StorageError> save_bounded(const fs::path& target, const std::string& text, std::size_t max_bytes) {
  if (text.size() > max_bytes) return save_failed("too_large");
  return atomic_write(target, text);
}

// The reason picks the text the user sees; the reason itself goes to the journal.
StorageError load_failed(const fs::path& path, std::string reason) {
  // Reasons not listed below, such as "open", "stat" and "io", keep this general text.
  const char* key = "storage_load_failed";
  if (reason == "parse" || reason == "shape" || reason == "too_large") key = "storage_file_damaged";
  else if (reason == "symlink" || reason == "not_regular" || reason == "permissions") key = "storage_file_unsafe";
  return {tr_args(key, {{"path", path.string()}}), std::move(reason)};
}

StorageError folder_failed(const fs::path& path, std::string reason) {
  const char* key = reason == "create" ? "storage_create_failed"
                    : reason == "stat"  ? "storage_load_failed"
                                        : "storage_folder_unsafe";
  return {tr_args(key, {{"path", path.string()}}), std::move(reason)};
}

// Reads a whole data file without following a symbolic link. A file longer than `max_bytes` (the
// most a save writes) was not written by this client: it is refused by its size, and a file
// that grows while it is read is refused once it passes the bound.
StorageResult<std::optional<std::string>> read_data_file(const fs::path& path, std::size_t max_bytes) {
  // O_NONBLOCK keeps the open from waiting on a pipe without a writer; the file type check then
  // refuses it. O_NOFOLLOW covers the last path component only, and a link there shows up as
  // ELOOP.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) {
    // A missing file is a normal result, an empty optional, and not an error.
    if (errno == ENOENT) return std::optional<std::string>{};
    if (errno == ELOOP) return load_failed(path, "symlink");
    return load_failed(path, "open");
  }
  struct stat st {};
  std::optional<StorageError> err;
  // The checks use the open descriptor, so they describe the very file that is read even if the
  // path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) err = load_failed(path, "stat");
  else if (!S_ISREG(st.st_mode)) err = load_failed(path, "not_regular");
  else if ((st.st_mode & 077) != 0) err = load_failed(path, "permissions");
  else if (static_cast<std::uint64_t>(st.st_size) > max_bytes) err = load_failed(path, "too_large");
  std::string text;
  if (!err) {
    char buf[65536];
    for (;;) {
      // Asks for at most one byte past the bound, enough to notice growth: with a bound of 100 and
      // 40 bytes read, the limit is 61. It never falls to 0, because the loop ends once the bound
      // is passed, so a read of 0 means end of file.
      ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, max_bytes + 1 - text.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = load_failed(path, "io");
        break;
      }
      if (n == 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      if (text.size() > max_bytes) {
        err = load_failed(path, "too_large");
        break;
      }
    }
  }
  if (err) return *err;
  return std::optional<std::string>(std::move(text));
}

bool is_blank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Has three outcomes: an error, an empty optional for a missing or blank file, or the record. The
// callable receives the parsed JSON and returns an optional, where empty means the wrong shape.
template <class T, class F>
StorageResult<std::optional<T>> load_record(const fs::path& dir, std::string_view name, std::size_t max_bytes,
                                            F&& from) {
  fs::path path = dir / name;
  auto text = read_data_file(path, max_bytes);
  if (!text) return text.error();
  if (!*text || is_blank(**text)) return std::optional<T>{};
  auto value = parse_json_text(**text);
  if (!value) return load_failed(path, "parse");
  auto record = from(*value);
  if (!record) return load_failed(path, "shape");
  return std::optional<T>(std::move(*record));
}

}  // namespace

// Boost.System calls a function of this name when value() is used on a failed result. Only the
// message goes into the exception, not the reason.
void throw_exception_from_error(const StorageError& e, const boost::source_location& loc) {
  boost::throw_exception(std::runtime_error(e.message), loc);
}

StorageError storage_unavailable_error() { return {tr("storage_unavailable"), "unavailable"}; }

std::optional<StorageError> prepare_storage_dir(const fs::path& dir) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present and is refused
  // below as a symlink.
  if (!fs::exists(fs::symlink_status(dir, ec))) {
    fs::path parent = dir.parent_path();
    if (!parent.empty()) fs::create_directories(parent, ec);  // parents keep the usual mode
    // EEXIST is accepted because another process may create the folder after the check above; the
    // tests below then judge whatever is there. A failure to create the parents also surfaces
    // here.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return folder_failed(dir, "create");
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return folder_failed(dir, "stat");
  if (S_ISLNK(st.st_mode)) return folder_failed(dir, "symlink");
  if (!S_ISDIR(st.st_mode)) return folder_failed(dir, "not_directory");
  // Group or other bits are refused and not repaired: 0755 leaves 055 and fails, 0700 leaves 0 and
  // passes.
  if ((st.st_mode & 077) != 0) return folder_failed(dir, "permissions");
  return std::nullopt;
}

// The temporary file sits in the target's own folder so that the rename stays on one file system
// and replaces the target in one step. Readers see the old content or the whole new one. The data
// is synced before the rename, so the new name does not reach the disk ahead of its content.
std::optional<StorageError> atomic_write(const fs::path& target, std::string_view bytes) {
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  fs::path tmp = folder / (".zarnik-" + new_uuid_text() + ".tmp");
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return save_failed("create");
  // The umask may have taken bits away, never added any; make the mode exact anyway.
  bool ok = ::fchmod(fd.get(), 0600) == 0 && write_all(fd.get(), bytes) && ::fsync(fd.get()) == 0;
  // Closing can report a late write error, so it counts as part of the write and happens before
  // the rename.
  if (!fd.close()) ok = false;
  if (!ok) {
    ::unlink(tmp.c_str());
    return save_failed("write");
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return save_failed("rename");
  }
  // The rename is durable only once the folder is synced; a failure here leaves a whole file.
  UniqueFd dfd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd) ::fsync(dfd.get());
  return std::nullopt;
}

// Returns how many files were removed; a folder that cannot be read ends the loop early. The
// temporary of a save still running matches too, and losing it would make that save's rename fail,
// so call this when no save is under way.
std::size_t remove_stale_temporaries(const fs::path& dir) {
  static constexpr std::string_view prefix = ".zarnik-", suffix = ".tmp";
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The length must be 8 + 36 + 4 = 48, which also keeps the substr below within the name.
    if (name.size() != prefix.size() + 36 + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
      continue;
    if (!Uuid::parse_hyphenated(std::string_view(name).substr(prefix.size(), 36))) continue;
    // Only what a save makes: a regular file (a link is removed as a link, never followed).
    std::error_code sec;
    const auto st = it->symlink_status(sec);
    if (sec || (!fs::is_regular_file(st) && !fs::is_symlink(st))) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

std::string settings_text(const Settings& settings) { return json_text(to_json(settings)); }
std::string secrets_text(const Secrets& secrets) { return json_text(to_json(secrets)); }

StorageResult<std::optional<Settings>> load_settings(const fs::path& dir) {
  return load_record<Settings>(dir, kSettingsFile, kMaxSettingsBytes, settings_from_json);
}

StorageResult<std::optional<Secrets>> load_secrets(const fs::path& dir, std::vector<std::string>* dropped) {
  return load_record<Secrets>(dir, kAccountFile, kMaxAccountBytes,
                             [dropped](const boost::json::value& v) { return secrets_from_json(v, dropped); });
}

std::optional<StorageError> account_save(const fs::path& account_path, const Secrets& secrets) {
  return save_bounded(account_path, secrets_text(secrets), kMaxAccountBytes);
}

std::optional<StorageError> settings_save(const fs::path& settings_path, const Settings& settings) {
  return save_bounded(settings_path, settings_text(settings), kMaxSettingsBytes);
}

// ---- SecretsStore ----

SecretsStore::SecretsStore(fs::path dir, Secrets secrets, Settings settings)
    : dir_(std::move(dir)), secrets_(std::move(secrets)), settings_(std::move(settings)) {}

// More uncaught exceptions than exceptions_ holds means the guard is being destroyed by unwinding,
// when a change may be half done. The store is marked so that lock() refuses it from then on.
SecretsStore::Guard::~Guard() {
  if (std::uncaught_exceptions() > exceptions_) store_.poisoned_ = true;
}

// The guard is made before poisoned_ is read, so the flag is tested while the guard is held. On
// refusal the guard is released on return.
StorageResult<std::unique_ptr<SecretsStore::Guard>> SecretsStore::lock() {
  std::unique_ptr<Guard> g(new Guard(*this));
  if (poisoned_) return storage_unavailable_error();
  return g;
}

// The result holds its own Secrets, so it stays usable after the guard is released here, but does
// not follow later changes.
StorageResult<Secrets> SecretsStore::snapshot() {
  auto g = lock();
  if (!g) return g.error();
  return (*g)->secrets();
}

}  // namespace zarnik
