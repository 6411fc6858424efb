/*
 * Tests how the journal keeps its entries in two files, journal.jsonl and the older
 * journal.1.jsonl, and reads them back. Most write tests use Writer, which runs the writer's
 * passes by hand on a memory-only store, so the files can be inspected after a known step. The
 * tests that open a store on a folder instead cover the real writer thread and need a flush before
 * they look at the files. Sizes are chosen around the limit of 524288 bytes, and failures are
 * provoked with links, folders and missing parents rather than permissions.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "core/journal.hpp"
#include "core/journal_file.hpp"
#include "features/logs/report_text.hpp"
#include "journal_test_util.hpp"

namespace zarnik {
namespace {

namespace fs = std::filesystem;
using testing::lines_of;
using test::mode_of;
using test::read_file;
using test::TempDir;
using test::write_file;

Entry entry(std::uint64_t t, std::string event, std::string cat = "app", std::string lvl = "info") {
  return Entry{t, std::move(cat), std::move(lvl), std::move(event)};
}

// A memory-only store driven pass by pass, so every file step is deterministic.
struct Writer {
  // Members are initialised in this order, and logs and state are each built from the one before,
  // so the order must stay.
  TempDir dir;
  fs::path logs = dir.path() / "Logs";
  std::unique_ptr<JournalStore> store = JournalStore::open(std::nullopt);
  JournalWriterState state{logs, 0, 0};
  // True when the pass succeeded; on failure the store reports its files as unavailable.
  bool pass() { return journal_writer_pass(*store, state); }
  // Every entry gets the time 1, so a test can build the exact line it expects with entry(1, ...).
  void add(const std::string& event) { store->append(entry(1, event)); }
};

TEST(JournalFile, LineFormatAndEscaping) {
  const std::vector<std::pair<Entry, std::string>> cases = {
      {entry(0, "x"), R"({"timestamp_ms":0,"category":"app","level":"info","event":"x"})"},
      {entry(18446744073709551615ULL, "a\"b\\c/d é", "tunnel", "error"),
       R"({"timestamp_ms":18446744073709551615,"category":"tunnel","level":"error","event":"a\"b\\c/d é"})"},
      {entry(5, std::string("\b\t\n\f\r\x01\x1f", 7)),
       R"({"timestamp_ms":5,"category":"app","level":"info","event":"\b\t\n\f\r\u0001\u001f"})"},
  };
  for (const auto& [e, want] : cases) {
    EXPECT_EQ(journal_line(e), want + "\n");
    const auto back = parse_journal_line(want);
    ASSERT_TRUE(back.has_value()) << want;
    // Compares the time alone; the rules for the other fields on reading are in ReadBackLineRules.
    EXPECT_EQ(back->timestamp_ms, e.timestamp_ms);
  }
}

TEST(JournalFile, ReadBackLineRules) {
  struct Case {
    std::string line;
    bool valid;
    Entry want;
  };
  // Reading is lenient about field order, outer spaces, a trailing carriage return and unknown
  // fields. Older words are mapped (warning to warn, connection to tunnel), while an unknown
  // category becomes app and an unknown level, including upper-case WARN, becomes info. Secrets
  // are redacted on reading too. A line is refused when a field is missing, repeated or of the
  // wrong type, when the time is not a whole number from 0 to 18446744073709551615, when something
  // follows the object, or when the line is too long.
  const std::vector<Case> cases = {
      {R"({"timestamp_ms":1,"category":"app","level":"info","event":"e"})", true, entry(1, "e")},
      {R"( {"event":"e","level":"warning","category":"connection","timestamp_ms":2} )" "\r", true,
       entry(2, "e", "tunnel", "warn")},
      {R"({"timestamp_ms":3,"category":"x","level":"WARN","event":"e","extra":{"a":[1,null]}})",
       true, entry(3, "e", "app", "info")},
      {R"({"timestamp_ms":18446744073709551615,"category":"core","level":"error","event":"token=abc"})",
       true, entry(18446744073709551615ULL, "[redacted]", "core", "error")},
      {R"({"timestamp_ms":-1,"category":"app","level":"info","event":"e"})", false, {}},
      {R"({"timestamp_ms":18446744073709551616,"category":"app","level":"info","event":"e"})", false, {}},
      {R"({"timestamp_ms":1.5,"category":"app","level":"info","event":"e"})", false, {}},
      {R"({"timestamp_ms":"1","category":"app","level":"info","event":"e"})", false, {}},
      {R"({"category":"app","level":"info","event":"e"})", false, {}},
      {R"({"timestamp_ms":1,"timestamp_ms":1,"category":"app","level":"info","event":"e"})", false, {}},
      {R"({"timestamp_ms":1,"category":"app","level":"info","event":"e","event":"f"})", false, {}},
      {R"({"timestamp_ms":1,"category":["app"],"level":"info","event":"e"})", false, {}},
      {R"({"timestamp_ms":1,"category":"app","level":"info","event":"e"} x)", false, {}},
      {R"({"timestamp_ms":1,"category":"app","level":"info","event":"e"}{})", false, {}},
      {R"([{"timestamp_ms":1,"category":"app","level":"info","event":"e"}])", false, {}},
      {"", false, {}},
      {"{\"timestamp_ms\":1,\"category\":\"app\",\"level\":\"info\",\"event\":\"" +
           std::string(8200, 'a') + "\"}",
       false, {}},
  };
  for (const Case& c : cases) {
    const auto got = parse_journal_line(c.line);
    // Stops the test on a mismatch, so the value below is read only if there is one. The message
    // is shortened for the line of over 8200 characters.
    ASSERT_EQ(got.has_value(), c.valid) << c.line.substr(0, 120);
    if (c.valid) {
      EXPECT_EQ(*got, c.want) << c.line;
    }
  }
}

TEST(JournalFile, RotationAndOversizedFiles) {
  struct Case {
    const char* name;
    std::size_t current;
    bool rotated;
    bool emptied;
  };
  // The new line is 312 bytes. 1000 + 312 fits; 524000 + 312 = 524312 passes 524288, so the file
  // is rotated first, as is one already at the limit. A file of 524289 bytes is beyond what the
  // writer itself would produce, so it is emptied and the previous file kept.
  const std::vector<Case> cases = {
      {"fits", 1000, false, false},
      {"would pass the limit", 524000, true, false},
      {"exactly at the limit", 524288, true, false},
      {"larger than ours", 524289, false, true},
  };
  for (const Case& c : cases) {
    Writer w;
    fs::create_directory(w.logs);
    // The content ends in a line feed, so the append adds none of its own and the sizes above hold
    // exactly.
    write_file(w.logs / "journal.jsonl", std::string(c.current - 1, 'x') + "\n");
    write_file(w.logs / "journal.1.jsonl", "old\n");
    w.add(std::string(250, 'e'));
    ASSERT_TRUE(w.pass()) << c.name;
    EXPECT_FALSE(w.store->files_unavailable());
    const std::string cur = read_file(w.logs / "journal.jsonl");
    const std::string prev = read_file(w.logs / "journal.1.jsonl");
    const std::string line = journal_line(entry(1, std::string(250, 'e')));
    // On rotation the current file replaces the previous one whole, so "old" is gone and the new
    // line stands alone.
    if (c.rotated) {
      EXPECT_EQ(cur, line) << c.name;
      EXPECT_EQ(prev.size(), c.current) << c.name;
    } else if (c.emptied) {
      EXPECT_EQ(cur, line) << c.name;
      EXPECT_EQ(prev, "old\n") << c.name;
    } else {
      EXPECT_EQ(cur.size(), c.current + line.size()) << c.name;
      EXPECT_EQ(prev, "old\n") << c.name;
    }
  }
}

// A write cut short (a full disk) leaves the file without its last line feed; the next line
// starts a line of its own, so it reads back, and the size limit counts the added line feed.
TEST(JournalFile, AppendAfterCutLineStartsANewLine) {
  const std::string kept = journal_line(entry(1, "kept"));
  // Forty bytes end inside the object, so this part can neither be parsed nor ends in a line feed.
  const std::string cut = journal_line(entry(2, "cut short")).substr(0, 40);
  const std::string line = journal_line(entry(1, "next"));
  struct Case {
    const char* name;
    std::string current;
    std::string want_current;
    std::string want_previous;
  };
  // Leaves room for exactly the new line, 66 bytes: 524222 + 66 = 524288. The missing line feed
  // makes it 524289, so the file is rotated, unchanged. With one byte less, the sum is 524288
  // again and the line is appended: reaching the limit is allowed, passing it is not.
  const std::string near_limit = std::string(524288 - line.size(), 'x');
  const std::vector<Case> cases = {
      {"cut mid-line", kept + cut, kept + cut + "\n" + line, "old\n"},
      {"cut after the first byte", "{", "{\n" + line, "old\n"},
      {"whole lines", kept, kept + line, "old\n"},
      {"the added line feed passes the limit", near_limit, line, near_limit},
      {"fits with the added line feed", near_limit.substr(1), near_limit.substr(1) + "\n" + line, "old\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Writer w;
    fs::create_directory(w.logs);
    write_file(w.logs / "journal.jsonl", c.current);
    write_file(w.logs / "journal.1.jsonl", "old\n");
    w.add("next");
    ASSERT_TRUE(w.pass());
    // Compared whole, shown by their ends: the long cases are half a megabyte.
    const auto ending = [](const std::string& s) { return s.substr(s.size() - std::min<std::size_t>(s.size(), 120)); };
    const std::string cur = read_file(w.logs / "journal.jsonl");
    const std::string prev = read_file(w.logs / "journal.1.jsonl");
    EXPECT_TRUE(cur == c.want_current) << cur.size() << " bytes ending " << ending(cur);
    EXPECT_TRUE(prev == c.want_previous) << prev.size() << " bytes ending " << ending(prev);
  }

  // The next run: what was whole before the cut and the run's first entry both read back.
  TempDir dir;
  const fs::path logs = dir.path() / "Logs";
  fs::create_directory(logs);
  write_file(logs / "journal.jsonl", kept + journal_line(entry(2, "cut short")));
  // Cuts the second line to the same forty bytes, as an interrupted write would leave it.
  ASSERT_EQ(::truncate((logs / "journal.jsonl").c_str(), static_cast<off_t>(kept.size() + cut.size())), 0);
  {
    // The inner scope destroys the store before the files are read, so its writer is no longer at
    // work on them.
    auto store = JournalStore::open(dir.path());
    store->log("app", "info", "startup");
    store->flush(std::chrono::seconds(10));
  }
  std::vector<std::string> events;
  for (const auto& e : journal_read_back(logs)) events.push_back(e.event);
  // The cut entry is skipped, but it does not take the entry after it along, as it would if both
  // shared a line.
  EXPECT_EQ(events, (std::vector<std::string>{"kept", "startup"}));
}

TEST(JournalFile, ClearDeletesBothFilesThenWritesNewLines) {
  Writer w;
  w.add("before");
  ASSERT_TRUE(w.pass());
  // Planted by hand, because one short entry does not cause a rotation and the clear has to remove
  // both files.
  write_file(w.logs / "journal.1.jsonl", "old\n");
  w.store->clear();
  // Entries added after the clear but before the next pass must survive it: the pass deletes the
  // files first and writes these afterwards.
  w.add("one");
  w.add("two");
  w.add("three");
  ASSERT_TRUE(w.pass());
  EXPECT_FALSE(fs::exists(w.logs / "journal.1.jsonl"));
  const auto lines = lines_of(read_file(w.logs / "journal.jsonl"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(parse_journal_line(lines[0])->event, "one");
  EXPECT_EQ(parse_journal_line(lines[2])->event, "three");
}

TEST(JournalFile, FolderAndFileModesAndNoParents) {
  {
    Writer w;
    // The folder does not exist yet; the pass creates it and the file, both closed to other users.
    w.add("x");
    ASSERT_TRUE(w.pass());
    EXPECT_EQ(mode_of(w.logs), 0700u);
    EXPECT_EQ(mode_of(w.logs / "journal.jsonl"), 0600u);
  }
  {
    // A storage folder that is missing is not made by the journal.
    Writer w;
    w.state.folder = w.dir.path() / "missing" / "Logs";
    w.add("x");
    EXPECT_FALSE(w.pass());
    EXPECT_TRUE(w.store->files_unavailable());
    EXPECT_FALSE(fs::exists(w.dir.path() / "missing"));
  }
}

TEST(JournalFile, RefusesLinksAndSpecialEntries) {
  struct Case {
    const char* name;
    void (*plant)(const fs::path& dir, const fs::path& logs);
  };
  // The lambdas capture nothing, so they convert to the plain function pointer in Case. Each one
  // puts something other than a regular folder or file where the journal expects its own, before
  // the first pass runs.
  const std::vector<Case> cases = {
      {"Logs is a link to a folder",
       [](const fs::path& dir, const fs::path& logs) {
         fs::create_directory(dir / "elsewhere");
         fs::create_directory_symlink(dir / "elsewhere", logs);
       }},
      {"Logs is a file", [](const fs::path&, const fs::path& logs) { write_file(logs, "x"); }},
      {"journal file is a link",
       [](const fs::path& dir, const fs::path& logs) {
         fs::create_directory(logs);
         write_file(dir / "target", "");
         fs::create_symlink(dir / "target", logs / "journal.jsonl");
       }},
      {"journal file is a dangling link",
       [](const fs::path& dir, const fs::path& logs) {
         fs::create_directory(logs);
         fs::create_symlink(dir / "nowhere", logs / "journal.jsonl");
       }},
      {"journal file is a folder",
       [](const fs::path&, const fs::path& logs) { fs::create_directories(logs / "journal.jsonl"); }},
      {"journal file is a fifo",
       [](const fs::path&, const fs::path& logs) {
         fs::create_directory(logs);
         // Opening a FIFO normally waits for the other end, so the writer and the reader must turn
         // it down without blocking, or the test would hang.
         ASSERT_EQ(::mkfifo((logs / "journal.jsonl").c_str(), 0600), 0);
       }},
  };
  for (const Case& c : cases) {
    Writer w;
    c.plant(w.dir.path(), w.logs);
    w.add("x");
    EXPECT_FALSE(w.pass()) << c.name;
    EXPECT_TRUE(w.store->files_unavailable()) << c.name;
    // The entry stays in memory although it could not be written.
    EXPECT_EQ(w.store->snapshot().size(), 1u);
    EXPECT_TRUE(journal_read_back(w.logs).empty()) << c.name;
    // In the link case the file behind the link must remain empty. The other cases create no
    // target, and reading it gives an empty string as well.
    EXPECT_EQ(read_file(w.dir.path() / "target"), "") << c.name;
    EXPECT_FALSE(fs::exists(w.dir.path() / "elsewhere" / "journal.jsonl")) << c.name;
  }
}

TEST(JournalFile, FailedPassDoesNotRepeatLinesItWrote) {
  Writer w;
  fs::create_directory(w.logs);
  const std::string line = journal_line(entry(1, "first"));
  // Room for the first line only; the second must rotate, and the rotation is blocked.
  write_file(w.logs / "journal.jsonl", std::string(524288 - line.size() - 1, 'x') + "\n");
  // A folder at the place of the older file keeps the rotation from succeeding.
  fs::create_directory(w.logs / "journal.1.jsonl");
  w.add("first");
  w.add("second");
  // The pass fails as a whole although "first" has already reached the file, so the writer has to
  // remember how far it got.
  EXPECT_FALSE(w.pass());
  EXPECT_TRUE(w.store->files_unavailable());
  fs::remove(w.logs / "journal.1.jsonl");
  // With the way clear, this pass rotates the full file and writes "second" alone. Starting over
  // from the first entry would put "first" in the files twice.
  ASSERT_TRUE(w.pass());
  EXPECT_FALSE(w.store->files_unavailable());
  const std::string all = read_file(w.logs / "journal.1.jsonl") + read_file(w.logs / "journal.jsonl");
  std::size_t firsts = 0;
  for (std::size_t p = all.find("\"first\""); p != std::string::npos; p = all.find("\"first\"", p + 1))
    ++firsts;
  EXPECT_EQ(firsts, 1u);
  // The current file holds just "second"; the filler and "first" have moved to the older file.
  EXPECT_EQ(lines_of(read_file(w.logs / "journal.jsonl")).size(), 1u);
}

TEST(JournalFile, ReadBackOrderLimitsAndSkips) {
  TempDir dir;
  const fs::path logs = dir.path() / "Logs";
  fs::create_directory(logs);
  std::string prev, cur;
  // Four hundred entries for each file together exceed the 512 that are read back. The three bad
  // lines after cur=10 (no JSON, empty, too long) must be skipped without using up a place.
  for (int i = 0; i < 400; ++i) {
    prev += journal_line(entry(i, "prev=" + std::to_string(i)));
    cur += journal_line(entry(1000 + i, "cur=" + std::to_string(i)));
    if (i == 10) cur += "not json\n\n" + std::string(9000, 'z') + "\n";
  }
  write_file(logs / "journal.1.jsonl", prev);
  // Without its line feed the last line is still a complete object and must be read.
  write_file(logs / "journal.jsonl", cur.substr(0, cur.size() - 1));  // last line without LF
  const auto back = journal_read_back(logs);
  // The newest 512 are kept, oldest first: all 400 of the current file and the last 112 of the
  // older one, so prev=288 to prev=399 fill the indexes 0 to 111.
  ASSERT_EQ(back.size(), 512u);
  EXPECT_EQ(back.front().event, "prev=288");
  EXPECT_EQ(back[111].event, "prev=399");
  EXPECT_EQ(back[112].event, "cur=0");
  EXPECT_EQ(back.back().event, "cur=399");

  // A file over the limit is skipped whole; the other one still counts.
  write_file(logs / "journal.1.jsonl", prev + std::string(524288, '\n'));
  EXPECT_EQ(journal_read_back(logs).size(), 400u);
}

TEST(JournalFile, StartReadsBackWritesOnlyNewAndFlushes) {
  TempDir dir;
  const fs::path logs = dir.path() / "Logs";
  // The second argument is an existing folder whose attributes the new one takes over.
  fs::create_directory(logs, dir.path());
  std::string old;
  for (int i = 0; i < 3; ++i) old += journal_line(entry(100 + i, "old=" + std::to_string(i)));
  write_file(logs / "journal.jsonl", old);

  auto store = JournalStore::open(dir.path());
  EXPECT_FALSE(store->files_unavailable());
  // Entries read back at the start count as changes, just like new ones.
  EXPECT_EQ(store->change_count(), 3u);
  EXPECT_EQ(store->snapshot().size(), 3u);

  // The writer thread carries its name (Linux keeps 15 bytes of it).
  bool named = false;
  // Looks through the names of all threads in the process; the kernel ends each name in this file
  // with a line feed.
  for (const auto& t : fs::directory_iterator("/proc/self/task"))
    named |= read_file(t.path() / "comm") == "zarnik-diagnost\n";
  EXPECT_TRUE(named);

  // 0xff cannot occur in UTF-8, so it must be replaced by U+FFFD before the line is written; the
  // check below finds it so.
  store->log("app", "info", "bad \xff utf");
  store->log("app", "info", "new_event outcome=ok");
  store->flush(std::chrono::milliseconds(2000));
  const auto lines = lines_of(read_file(logs / "journal.jsonl"));
  // Three old lines and two new ones: the entries read at the start are not written a second time.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(parse_journal_line(lines[3])->event, "bad \uFFFD utf");
  EXPECT_EQ(parse_journal_line(lines[4])->event, "new_event outcome=ok");

  // Flush with nothing new returns at once, not at its limit (far beyond the test's wait).
  auto flushed = std::async(std::launch::async, [&] { store->flush(std::chrono::seconds(60)); });
  EXPECT_EQ(flushed.wait_for(test::kWaitLimit), std::future_status::ready);
}

TEST(JournalFile, WriterKeepsUpWithConcurrentAppendsWithoutRepeats) {
  TempDir dir;
  auto store = JournalStore::open(dir.path());
  std::vector<std::thread> threads;
  // Four threads with 100 entries each give 400 short lines, far below the size limit, so no
  // rotation moves a part of them to the other file.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 100; ++i) {
        store->log("app", "info", "t=" + std::to_string(t) + " i=" + std::to_string(i));
        // Gives way now and then so that the threads' entries mix.
        if (i % 10 == 0) std::this_thread::yield();
      }
    });
  }
  // All appends must be done before the flush, or it could return with entries still to come.
  for (auto& th : threads) th.join();
  store->flush(std::chrono::milliseconds(2000));
  const auto lines = lines_of(read_file(dir.path() / "Logs" / "journal.jsonl"));
  ASSERT_EQ(lines.size(), 400u);
  std::set<std::string> seen;
  // Starts at -1 so that index 0 counts as an advance.
  std::vector<int> last(4, -1);
  for (const std::string& l : lines) {
    const auto e = parse_journal_line(l);
    ASSERT_TRUE(e.has_value());
    // A line written twice would already be in the set.
    EXPECT_TRUE(seen.insert(e->event).second) << e->event;
    // Each thread's entries reach the file in the order it appended them.
    const int t = e->event[2] - '0';
    // For "t=2 i=37" the character at index 2 is the thread, and the text after "i=" is the number
    // 37.
    const int i = std::stoi(e->event.substr(e->event.find("i=") + 2));
    EXPECT_GT(i, last[t]);
    last[t] = i;
  }
}

TEST(JournalFile, UnwritableFolderFlushesQuicklyAndReportsUnavailable) {
  // A link in place of the folder (permission bits would not stop root, who runs CI).
  TempDir dir;
  // The link leads to a usable folder with a valid entry in it, so following it would succeed and
  // be noticed.
  fs::create_directory(dir.path() / "elsewhere");
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "Logs");
  write_file(dir.path() / "elsewhere" / "journal.jsonl",
             journal_line(entry(1, "must_not_be_read")));
  auto store = JournalStore::open(dir.path());
  // The entry behind the link must not be read at the start.
  EXPECT_TRUE(store->snapshot().empty());
  store->log("app", "info", "kept_in_memory");
  // A limit far beyond the test's wait: the flush ends because the files are unavailable.
  auto flushed = std::async(std::launch::async, [&] { store->flush(std::chrono::seconds(60)); });
  ASSERT_EQ(flushed.wait_for(test::kWaitLimit), std::future_status::ready);
  // Polls, because the flag is set by the writer's own thread.
  EXPECT_TRUE(test::wait_until([&] { return store->files_unavailable(); }));
  // Just the new entry: it is kept in memory, and nothing from the linked folder has joined it.
  EXPECT_EQ(store->snapshot().size(), 1u);
  EXPECT_NE(build_report_text(store->snapshot(), store->files_unavailable()).find("storage=unavailable"),
            std::string::npos);
}

}  // namespace
}  // namespace zarnik
