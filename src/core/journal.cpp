/*
 * Keeps the newest log entries in a fixed ring in memory and lets one background thread carry them
 * to files. An append or a clear changes the ring under the mutex, raises the change count and
 * wakes the writer. The writer's pass can collect what is new through take_unwritten and report
 * through finish_pass, which moves the written count that flush waits for. Without a storage
 * folder or a thread the journal still works in memory. The free functions at the end share one
 * store for the process.
 */
#include "core/journal.hpp"

#include <pthread.h>

#include <limits>
#include <system_error>

#include "core/journal_file.hpp"
#include "core/redaction.hpp"
#include "core/storage_dir.hpp"

namespace zarnik {

// Returns views of string literals, so the result outlives the argument. "connection" is filed
// under "tunnel", and an unlisted name under "app".
std::string_view normalize_category(std::string_view category) {
  if (category == "core") return "core";
  if (category == "tunnel" || category == "connection") return "tunnel";
  if (category == "updates") return "updates";
  if (category == "subscription") return "subscription";
  return "app";
}

std::string_view normalize_level(std::string_view level) {
  if (level == "error") return "error";
  if (level == "warn") return "warn";
  return "info";
}

std::uint64_t epoch_ms(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  // Times at or before the epoch become 0, which also makes the unsigned cast below valid. The
  // division truncates: 1,999,999 ns gives 1 ms.
  if (ns <= 0) return 0;
  // A 64-bit nanosecond clock cannot pass the unsigned 64-bit millisecond range; the clamp
  // keeps that true for wider clocks too.
  const auto ms = static_cast<unsigned long long>(ns) / 1'000'000ULL;
  return ms > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                        : static_cast<std::uint64_t>(ms);
}

std::unique_ptr<JournalStore> JournalStore::open(
    const std::optional<std::filesystem::path>& storage) {
  std::unique_ptr<JournalStore> store(new JournalStore());
  // The ring has its full size from the start; `size_` tells how many slots are in use.
  store->ring_.resize(kJournalCapacity);
  if (!storage) return store;  // memory only, files_unavailable stays set

  const std::filesystem::path folder = *storage / "Logs";
  std::vector<Entry> back = journal_read_back(folder);
  for (Entry& e : back) {
    // Each entry takes the next slot without wrapping, so the read-back must hold no more than
    // kJournalCapacity entries.
    JournalEntry& slot = store->ring_[store->size_++];
    slot.entry = std::make_shared<const Entry>(std::move(e));
    slot.sequence = ++store->last_sequence_;
  }
  // All counts start at the last sequence read back, so these entries count as written and flush
  // has nothing to wait for.
  const std::uint64_t n = store->last_sequence_;
  store->change_count_.store(n);
  store->written_count_.store(n);
  store->files_unavailable_.store(false);
  store->has_writer_ = true;
  try {
    // The thread keeps a plain pointer to the store, which stays valid because the destructor
    // joins it.
    store->writer_ = std::thread([s = store.get(), folder, n] { s->writer_loop(folder, n); });
    // Linux keeps at most 15 bytes of a thread's name.
    pthread_setname_np(store->writer_.native_handle(), std::string(kWriterThreadName).substr(0, 15).c_str());
  } catch (const std::system_error&) {
    store->has_writer_ = false;
    store->files_unavailable_.store(true);
  }
  return store;
}

JournalStore::~JournalStore() {
  if (writer_.joinable()) {
    // 2 means stop and replaces a pending 1, so the loop ends without another pass. Entries that
    // must reach the files need a flush before this.
    wake_.store(2, std::memory_order_release);
    wake_.notify_one();
    writer_.join();
  }
}

void JournalStore::writer_loop(std::filesystem::path folder, std::uint64_t written_mark) {
  JournalWriterState state{std::move(folder), written_mark, 0};
  while (true) {
    wake_.wait(0, std::memory_order_acquire);
    // Reset before the pass, not after: an append during the pass sets 1 again and so gets a pass
    // of its own.
    if (wake_.exchange(0, std::memory_order_acq_rel) == 2) return;
    journal_writer_pass(*this, state);
  }
}

void JournalStore::wake() {
  // Called under the lock. The channel holds one message: a pending wake absorbs the rest, so
  // the system call is paid only when the writer may be asleep.
  if (!has_writer_) return;
  // Only 0 is exchanged for 1, so a wake cannot overwrite the destructor's 2.
  int expected = 0;
  if (wake_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) wake_.notify_one();
}

void JournalStore::append(Entry entry) {
  auto shared = std::make_shared<const Entry>(std::move(entry));  // allocated outside the lock
  JournalEntry old;  // the dropped entry is freed after the lock is released
  {
    std::lock_guard lock(mutex_);
    std::size_t index;
    if (size_ == kJournalCapacity) {
      // When full, the oldest entry gives way. With a capacity of 4 and `head_` at 1, the new
      // entry goes into slot 1 and `head_` moves to 2, now the oldest.
      index = head_;
      head_ = (head_ + 1) % kJournalCapacity;
    } else {
      index = (head_ + size_) % kJournalCapacity;
      ++size_;
    }
    std::swap(old, ring_[index]);
    ring_[index].entry = std::move(shared);
    // Sequence numbers keep rising through a clear, so a higher one is a newer entry.
    ring_[index].sequence = ++last_sequence_;
    change_count_.fetch_add(1, std::memory_order_acq_rel);
    wake();
  }
}

void JournalStore::log(std::string_view category, std::string_view level,
                       std::string_view message) {
  Entry e;
  e.timestamp_ms = epoch_ms(std::chrono::system_clock::now());
  e.category = normalize_category(category);
  e.level = normalize_level(level);
  // Redacted before the entry is stored; append itself keeps an entry exactly as given.
  e.event = redact_message(message);
  append(std::move(e));
}

// Copies only pointers under the lock, oldest first. The entries are const and shared, so a reader
// can go on using one after the ring has dropped it.
std::vector<std::shared_ptr<const Entry>> JournalStore::shared_entries() const {
  std::vector<std::shared_ptr<const Entry>> out;
  out.reserve(kJournalCapacity);
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < size_; ++i) out.push_back(ring_[(head_ + i) % kJournalCapacity].entry);
  return out;
}

std::vector<Entry> JournalStore::snapshot() const {
  // The texts are copied after the lock is released.
  std::vector<Entry> out;
  const auto shared = shared_entries();
  out.reserve(shared.size());
  for (const auto& e : shared) out.push_back(*e);
  return out;
}

// Compares with the stored name: entries logged as "connection" are found under "tunnel".
std::vector<Entry> JournalStore::entries_in_category(std::string_view category) const {
  std::vector<Entry> out;
  for (const auto& e : shared_entries())
    if (e->category == category) out.push_back(*e);
  return out;
}

JournalStore::CategoryView JournalStore::category_view(std::string_view category) const {
  CategoryView out;
  const auto shared = shared_entries();
  // Counts the entries of every category, from the same copy that the filter below reads.
  out.total = shared.size();
  for (const auto& e : shared)
    if (e->category == category) out.entries.push_back(*e);
  return out;
}

void JournalStore::clear() {
  // A full-size replacement, so the ring keeps its length after the swap. It stands outside the
  // block so that the old entries are freed after the lock is released.
  std::vector<JournalEntry> dropped(kJournalCapacity);
  {
    std::lock_guard lock(mutex_);
    std::swap(dropped, ring_);
    head_ = 0;
    size_ = 0;
    ++clear_count_;
    change_count_.fetch_add(1, std::memory_order_acq_rel);
    wake();
  }
}

JournalStore::Unwritten JournalStore::take_unwritten(std::uint64_t written_mark,
                                                     std::uint64_t seen_clear_count) const {
  Unwritten out;
  std::lock_guard lock(mutex_);
  // Both counts are read under the same lock as the entries, so they describe exactly this set.
  out.clear_count = clear_count_;
  out.change_count = change_count_.load(std::memory_order_acquire);
  const bool cleared = clear_count_ != seen_clear_count;
  for (std::size_t i = 0; i < size_; ++i) {
    const JournalEntry& je = ring_[(head_ + i) % kJournalCapacity];
    // With a mark of 10, sequences 11 and 12 are taken and 9 and 10 skipped. After a clear the
    // mark is ignored and all held entries are returned.
    if (cleared || je.sequence > written_mark) out.entries.push_back(je);
  }
  return out;
}

void JournalStore::finish_pass(bool ok, std::uint64_t change_count) {
  // Written before the count, so a thread that sees the new count also sees this flag. The count
  // moves after a failed pass too.
  files_unavailable_.store(!ok, std::memory_order_release);
  written_count_.store(change_count, std::memory_order_release);
}

void JournalStore::flush(std::chrono::milliseconds limit) {
  if (!has_writer_ || files_unavailable()) return;
  // Fixed once, so entries appended during the wait do not prolong it.
  const std::uint64_t target = change_count();
  if (written_count_.load(std::memory_order_acquire) >= target) return;
  {
    std::lock_guard lock(mutex_);
    wake();
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (written_count_.load(std::memory_order_acquire) < target) {
    // Gives up silently at the limit or when the files fail; a return does not prove that
    // everything was written.
    if (std::chrono::steady_clock::now() >= deadline || files_unavailable()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

namespace {
// The first call opens the store, which may read old entries back and start the writer. C++ runs
// this initialisation once even when several threads arrive together.
JournalStore& journal() {
  // Made on first use and never destroyed: the writer may still be running at exit.
  static JournalStore* const store = JournalStore::open(storage_dir()).release();
  return *store;
}
}  // namespace

JournalStore& process_journal() { return journal(); }

void journal_log(std::string_view category, std::string_view level, std::string_view message) {
  journal().log(category, level, message);
}
std::vector<Entry> journal_snapshot() { return journal().snapshot(); }
std::vector<Entry> journal_entries_in_category(std::string_view category) {
  return journal().entries_in_category(category);
}
void journal_clear() { journal().clear(); }
std::uint64_t journal_change_count() { return journal().change_count(); }
bool journal_files_unavailable() { return journal().files_unavailable(); }
void journal_flush() { journal().flush(); }

}  // namespace zarnik
