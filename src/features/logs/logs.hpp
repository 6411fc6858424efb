#pragma once
// The Logs page's rows: the journal entries of the selected tab, rebuilt only when the journal
// or the tab changed, and the page's clear action.
#include "core/journal.hpp"
#include "core/callbacks.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zarnik::logs {

inline constexpr int kLogsPage = 5;
// Role names of one row of logRows, in field order.
inline const std::vector<std::string> kLogRowRoles{"entryCategory", "entryLevel", "entryText"};

// The journal category of a Logs tab; anything outside 0..4 shows "app".
std::string_view category_for_tab(std::int64_t tab);

// One row of logRows.
struct LogRow {
  std::string category;
  std::string level;
  std::string text;  // format_journal_entry
  bool operator==(const LogRow&) const = default;
};

// What the builder remembers of its last rebuild.
struct LogRowsCache {
  bool built = false;
  std::uint64_t change_count = 0;
  std::string category;
};

// A rebuild: the rows of the category and whether the journal holds any entry at all.
struct LogRowsBuild {
  std::vector<LogRow> rows;
  bool has_entries = false;
};

// The rebuild due for this tab, or nothing when the journal and the tab are as last time. The
// change counter is read before the entries are copied, so an entry that arrives in between is
// picked up by the next call rather than lost.
std::optional<LogRowsBuild> next_log_rows(LogRowsCache& cache, const JournalStore& journal,
                                          std::int64_t tab);

// build_log_rows: on the Logs page, writes logRows in place, logsEmpty and logsRevision + 1 when
// a rebuild is due. Elsewhere it does nothing, so the rows stay for the next visit.
void build_log_rows(LogRowsCache& cache, const JournalStore& journal, const WindowPort& window);

// clear-logs-clicked: empties the journal (whose writer then deletes its files) and rebuilds.
void clear_logs(LogRowsCache& cache, JournalStore& journal, const WindowPort& window);

// Fills logsCategorySelected and clearLogsClicked on the process-wide journal, and the
// report's handlers (install_report_handlers).
void install_handlers(CallbackHandlers& handlers);

}  // namespace zarnik::logs
