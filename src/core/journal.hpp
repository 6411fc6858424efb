#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zarnik {

// One journal record, also the form of one line of the journal files.
struct Entry {
  std::uint64_t timestamp_ms = 0;
  std::string category;
  std::string level;
  std::string event;
  bool operator==(const Entry&) const = default;
};

// An entry with its place in the order of appending (never shown or stored). Entries are
// immutable once appended and shared, so copies taken under the lock cost no string copies.
struct JournalEntry {
  std::shared_ptr<const Entry> entry;
  std::uint64_t sequence = 0;
};

inline constexpr std::size_t kJournalCapacity = 512;
inline constexpr std::string_view kWriterThreadName = "zarnik-diagnostics";

// Category and level words as stored; anything unknown folds into "app" and "info".
std::string_view normalize_category(std::string_view category);
std::string_view normalize_level(std::string_view level);

// Wall-clock milliseconds since the Unix epoch, clamped to 0 before 1970 and to the largest
// unsigned 64-bit value beyond it.
std::uint64_t epoch_ms(std::chrono::system_clock::time_point t);

// The journal of one process: the ring of the newest 512 entries, its counters, and the writer
// thread that keeps it in the journal files. `journal_log` and friends below use the one
// process-wide store; tests make their own.
class JournalStore {
 public:
  // Starts a journal for the storage folder `storage` (none: memory only). With a folder, the
  // journal files of its `Logs` are read back and the writer thread is started.
  static std::unique_ptr<JournalStore> open(const std::optional<std::filesystem::path>& storage);
  ~JournalStore();  // closes the wake channel and joins the writer (never done in the client)
  JournalStore(const JournalStore&) = delete;
  JournalStore& operator=(const JournalStore&) = delete;

  void log(std::string_view category, std::string_view level, std::string_view message);
  // Appends an entry whose fields are already normalised and redacted.
  void append(Entry entry);
  std::vector<Entry> snapshot() const;
  std::vector<Entry> entries_in_category(std::string_view category) const;
  // The entries of one category, oldest first, and how many the journal holds in all, taken in
  // one look under the lock.
  struct CategoryView {
    std::vector<Entry> entries;
    std::size_t total = 0;
  };
  CategoryView category_view(std::string_view category) const;
  void clear();
  std::uint64_t change_count() const { return change_count_.load(std::memory_order_acquire); }
  bool files_unavailable() const { return files_unavailable_.load(std::memory_order_acquire); }
  // Waits until the writer has covered every change so far, at most `limit`.
  void flush(std::chrono::milliseconds limit = std::chrono::milliseconds(300));

  // What the writer has not written yet, taken under the lock in one step.
  struct Unwritten {
    std::uint64_t clear_count = 0;
    std::uint64_t change_count = 0;
    std::vector<JournalEntry> entries;  // oldest first
  };
  Unwritten take_unwritten(std::uint64_t written_mark, std::uint64_t seen_clear_count) const;
  void finish_pass(bool ok, std::uint64_t change_count);

 private:
  JournalStore() = default;
  void wake();
  std::vector<std::shared_ptr<const Entry>> shared_entries() const;
  void writer_loop(std::filesystem::path folder, std::uint64_t written_mark);

  mutable std::mutex mutex_;
  std::vector<JournalEntry> ring_;  // kJournalCapacity slots, used circularly
  std::size_t head_ = 0;            // oldest entry
  std::size_t size_ = 0;
  std::uint64_t last_sequence_ = 0;
  std::uint64_t clear_count_ = 0;
  std::atomic<std::uint64_t> change_count_{0};
  std::atomic<std::uint64_t> written_count_{0};
  std::atomic<bool> files_unavailable_{true};
  // One-slot wake channel: 0 empty, 1 a wake pending, 2 closed. Present only with a writer.
  bool has_writer_ = false;
  std::atomic<int> wake_{0};
  std::thread writer_;
};

// The process-wide journal, started on first use.
JournalStore& process_journal();
void journal_log(std::string_view category, std::string_view level, std::string_view message);
std::vector<Entry> journal_snapshot();
std::vector<Entry> journal_entries_in_category(std::string_view category);
void journal_clear();
std::uint64_t journal_change_count();
bool journal_files_unavailable();
// At exit: waits at most 300 ms for the writer to catch up.
void journal_flush();

}  // namespace zarnik
