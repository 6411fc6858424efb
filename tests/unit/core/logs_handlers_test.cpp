// The Logs page's handlers against real journals: rows per tab, rebuilds only on change, the
// clear action on memory and disk, and journal files edited by hand.
#include "core/journal.hpp"
#include "core/journal_file.hpp"
#include "features/logs/report_tasks.hpp"
#include "features/logs/report_text.hpp"
#include "localization/tr.hpp"
#include "diagnostics_test_runtime.hpp"
#include "core/callbacks.hpp"
#include "features/logs/logs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

namespace zarnik {
namespace {

using logs::LogRowsCache;
using test::TempDir;

// The window as far as the builder sees it: a few properties and the rows of logRows.
struct FakeWindow {
  std::map<std::string, std::int64_t, std::less<>> ints{{"currentPage", 5}, {"logsCategory", 0}, {"logsRevision", 0}};
  std::optional<bool> logs_empty;
  std::optional<std::vector<std::vector<std::string>>> rows;
  int row_writes = 0;

  WindowPort port() {
    WindowPort p;
    p.read_int = [this](std::string_view n) {
      auto it = ints.find(n);
      return it == ints.end() ? std::int64_t{0} : it->second;
    };
    p.write_int = [this](std::string_view n, std::int64_t v) { ints[std::string(n)] = v; };
    p.write_bool = [this](std::string_view n, bool v) {
      if (n == "logsEmpty") logs_empty = v;
    };
    p.write_rows = [this](std::string_view n, const std::vector<std::string>& roles,
                          const std::vector<std::vector<std::string>>& r) {
      EXPECT_EQ(n, "logRows");
      EXPECT_EQ(roles, logs::kLogRowRoles);
      rows = r;
      ++row_writes;
    };
    return p;
  }
  std::int64_t revision() const { return ints.at("logsRevision"); }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    if (rows)
      for (const auto& r : *rows) out.push_back(r.at(2));
    return out;
  }
};

std::vector<std::string> events_of(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.at(2).substr(r.at(2).rfind("] ") + 2));
  return out;
}

TEST(LogsRows, TabsMapToCategoriesAndOutOfRangeShowsApp) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "app"}, {1, "core"}, {2, "tunnel"}, {3, "subscription"}, {4, "updates"},
      {-1, "app"}, {5, "app"}, {INT64_MIN, "app"}, {INT64_MAX, "app"}};
  for (const auto& [tab, category] : cases) EXPECT_EQ(logs::category_for_tab(tab), category) << tab;
}

// Filled through the real journal_log of the process-wide journal.
TEST(LogsRows, RowsFollowTheJournalAndTheTab) {
  test::private_journal_storage();
  journal_clear();  // whatever earlier tests of this process logged
  CallbackHandlers handlers;
  logs::install_handlers(handlers);
  const CoreCallback& selected = handlers.logs_category_selected;
  ASSERT_TRUE(selected);
  FakeWindow w;
  CallbackContext ctx{nullptr, w.port()};
  auto raise = [&] { selected(ctx, {}); };

  journal_log("app", "info", "first_app");
  journal_log("tunnel", "error", "tunnel_down code=7");
  journal_log("connection", "warn", "folded_into_tunnel");
  journal_log("app", "warn", "second_app");
  raise();
  ASSERT_TRUE(w.rows);
  EXPECT_EQ(events_of(*w.rows), (std::vector<std::string>{"first_app", "second_app"}));
  EXPECT_EQ(w.logs_empty, false);
  EXPECT_EQ(w.revision(), 1);
  // Each row: the category, the level, and the entry line as the report writes it.
  std::vector<Entry> app = journal_entries_in_category("app");
  ASSERT_EQ(app.size(), 2u);
  EXPECT_EQ((*w.rows)[1], (std::vector<std::string>{"app", "warn", format_journal_entry(app[1])}));

  // Nothing changed: no rebuild, no new revision.
  raise();
  raise();
  EXPECT_EQ(w.revision(), 1);
  EXPECT_EQ(w.row_writes, 1);

  // A new entry of another category still counts as a change of the journal.
  journal_log("updates", "info", "elsewhere");
  raise();
  EXPECT_EQ(w.revision(), 2);
  EXPECT_EQ(events_of(*w.rows), (std::vector<std::string>{"first_app", "second_app"}));

  // Another tab: its own rows, oldest first.
  w.ints["logsCategory"] = 2;
  raise();
  EXPECT_EQ(w.revision(), 3);
  EXPECT_EQ(events_of(*w.rows), (std::vector<std::string>{"tunnel_down code=7", "folded_into_tunnel"}));
  EXPECT_EQ((*w.rows)[0][1], "error");

  // An empty tab while other categories hold entries: no rows, but the journal is not empty.
  w.ints["logsCategory"] = 1;
  raise();
  EXPECT_TRUE(w.rows->empty());
  EXPECT_EQ(w.logs_empty, false);

  // A tab outside 0..4 shows "app".
  w.ints["logsCategory"] = 9;
  raise();
  EXPECT_EQ(events_of(*w.rows), (std::vector<std::string>{"first_app", "second_app"}));

  // Away from the Logs page the rows stay as they are for the next visit.
  w.ints["currentPage"] = 3;
  journal_log("app", "info", "while_away");
  const auto revision = w.revision();
  raise();
  EXPECT_EQ(w.revision(), revision);
  EXPECT_EQ(w.rows->size(), 2u);
  w.ints["currentPage"] = 5;
  raise();
  EXPECT_EQ(events_of(*w.rows), (std::vector<std::string>{"first_app", "second_app", "while_away"}));
}

// Clear empties the ring at once and the writer then removes both journal files.
TEST(LogsRows, ClearEmptiesTheListAndTheFiles) {
  TempDir storage;
  auto journal = JournalStore::open(storage.path());
  const auto folder = storage.path() / "Logs";
  for (int i = 0; i < 5; ++i) journal->log("app", "info", "entry n=" + std::to_string(i));
  journal->flush(std::chrono::seconds(5));
  ASSERT_TRUE(std::filesystem::exists(folder / kJournalFile));
  // A rotated file from an earlier run goes too.
  test::write_file(folder / kJournalPreviousFile, journal_line(Entry{1, "app", "info", "older"}));

  FakeWindow w;
  LogRowsCache cache;
  logs::build_log_rows(cache, *journal, w.port());
  ASSERT_EQ(w.rows->size(), 5u);
  logs::clear_logs(cache, *journal, w.port());
  EXPECT_TRUE(w.rows->empty());
  EXPECT_EQ(w.logs_empty, true);
  EXPECT_EQ(w.revision(), 2);
  journal->flush(std::chrono::seconds(5));
  EXPECT_FALSE(std::filesystem::exists(folder / kJournalFile));
  EXPECT_FALSE(std::filesystem::exists(folder / kJournalPreviousFile));
  // A new start finds nothing to read back; an entry after the clear is written again.
  journal->log("app", "info", "after_clear");
  journal->flush(std::chrono::seconds(5));
  EXPECT_EQ(journal_read_back(folder).size(), 1u);
  logs::build_log_rows(cache, *journal, w.port());
  EXPECT_EQ(events_of(*w.rows), (std::vector<std::string>{"after_clear"}));
  EXPECT_EQ(w.logs_empty, false);
}

// A journal file cut short or edited by hand: the good lines are listed, nothing else.
TEST(LogsRows, HandEditedJournalShowsItsValidLines) {
  TempDir storage;
  const auto folder = storage.path() / "Logs";
  std::filesystem::create_directory(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  const std::string text =
      journal_line(Entry{1000, "app", "info", "kept_one"}) +
      "{\"timestamp_ms\":-5,\"category\":\"app\",\"level\":\"info\",\"event\":\"negative\"}\n" +
      "not json at all\n" +
      "{\"timestamp_ms\":2000,\"category\":\"sideways\",\"level\":\"warning\",\"event\":\"edited\"}\n" +
      "{\"timestamp_ms\":3000,\"category\":\"app\",\"level\":\"ERROR\",\"event\":\"upper_level\"}\n" +
      "{\"timestamp_ms\":4000,\"category\":\"app\",\"lev";  // cut short
  test::write_file(folder / kJournalFile, text);
  ::chmod((folder / kJournalFile).c_str(), 0600);
  auto journal = JournalStore::open(storage.path());
  FakeWindow w;
  LogRowsCache cache;
  logs::build_log_rows(cache, *journal, w.port());
  ASSERT_TRUE(w.rows);
  EXPECT_EQ(events_of(*w.rows), (std::vector<std::string>{"kept_one", "edited", "upper_level"}));
  EXPECT_EQ((*w.rows)[1][1], "warn");  // "warning" read back as warn, the odd category as app
  EXPECT_EQ((*w.rows)[2][1], "info");  // levels are exact words
  EXPECT_EQ(w.texts()[0], "1970-01-01 00:00:01.000 UTC [info] [app] kept_one");
  // The file is left as it was: nothing is rewritten on reading.
  EXPECT_EQ(test::read_file(folder / kJournalFile), text);
}

// The counter is read before the entries are copied: a builder polling while entries arrive
// always catches up with the last one once they stop.
TEST(LogsRows, PollingDuringAppendsNeverMissesTheLastEntry) {
  for (int round = 0; round < 20; ++round) {
    auto journal = JournalStore::open(std::nullopt);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      for (int i = 0; i < 300; ++i) journal->log("core", "info", "n=" + std::to_string(i));
      stop = true;
    });
    FakeWindow w;
    w.ints["logsCategory"] = 1;
    LogRowsCache cache;
    while (!stop) logs::build_log_rows(cache, *journal, w.port());
    writer.join();
    logs::build_log_rows(cache, *journal, w.port());
    ASSERT_TRUE(w.rows);
    ASSERT_EQ(w.rows->size(), 300u) << "round " << round;
    EXPECT_EQ(events_of(*w.rows).back(), "n=299");
  }
}

TEST(LogsRows, FullRingKeepsTheNewest512) {
  auto journal = JournalStore::open(std::nullopt);
  for (int i = 0; i < 600; ++i) journal->log("app", "info", "n=" + std::to_string(i));
  FakeWindow w;
  LogRowsCache cache;
  logs::build_log_rows(cache, *journal, w.port());
  ASSERT_EQ(w.rows->size(), kJournalCapacity);
  EXPECT_EQ(events_of(*w.rows).front(), "n=88");
  EXPECT_EQ(events_of(*w.rows).back(), "n=599");
}

// Create report: report-busy ends however the save ends, with a notice only where one is due.
TEST(LogsReport, BusyEndsOnEveryPath) {
  set_current_language("en");
  struct Case {
    const char* name;
    const char* body;  // nullptr: no dialog program at that path
    bool close_meanwhile;
    std::string notice;
  };
  const Case cases[] = {
      {"cancelled", "exit 1", false, ""},
      {"no dialog program", nullptr, false, "Couldn\u2019t open the dialog to save the report."},
      {"dialog killed", "kill -9 $$", false, "Couldn\u2019t open the dialog to save the report."},
      {"empty answer", "exit 0", false, "Couldn\u2019t read the path to save the report."},
      {"window closing meanwhile", "echo /tmp/never-written-by-the-test", true, ""},
      {"unwritable folder", "echo /proc/zarnik-report.txt", false, tr("report_save_failed")},
  };
  for (const Case& c : cases) {
    testing::ReportRuntime rt;
    std::string program = (rt.dir.path() / "dialog").string();
    const auto open = rt.dir.path() / "open";
    const auto go = rt.dir.path() / "go";
    if (c.body != nullptr) {
      // Closing meanwhile: the dialog answers once the test has marked the closing.
      const std::string wait_go = "touch '" + open.string() + "'; i=0; while [ ! -e '" + go.string() +
                                  "' ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done\n";
      test::write_file(program, std::string("#!/bin/sh\n") + (c.close_meanwhile ? wait_go : "") + c.body + "\n");
      ::chmod(program.c_str(), 0755);
    }
    journal_log("app", "info", "before_report");
    {
      auto held = rt.runtime.hold_pool();  // the dialog starts once the test has looked
      report_save_clicked(rt.state, program);
      EXPECT_TRUE(rt.state->lock()->report_busy) << c.name;
    }
    if (c.close_meanwhile) {
      ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(open); })) << c.name;
      rt.state->lock()->closing = true;
      test::write_file(go, "");
    }
    ASSERT_TRUE(rt.wait_state([](const AppState& s) { return !s.report_busy; })) << c.name;
    ASSERT_TRUE(rt.settle()) << c.name;
    EXPECT_EQ(rt.state->lock()->notice.text, c.notice) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists("/tmp/never-written-by-the-test"));
}

}  // namespace
}  // namespace zarnik
