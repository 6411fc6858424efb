/*
 * Turns journal entries into the rows of the Logs page and hands them to the window. The two
 * handlers installed here share one cache holding the change count and category of the last
 * rebuild, and both go through `build_log_rows`, which writes only when either has changed.
 */
#include "features/logs/logs.hpp"
#include "features/logs/report_tasks.hpp"

#include "features/logs/report_text.hpp"

namespace zarnik::logs {

std::string_view category_for_tab(std::int64_t tab) {
  switch (tab) {
    case 1: return "core";
    case 2: return "tunnel";
    case 3: return "subscription";
    case 4: return "updates";
    default: return "app";
  }
}

std::optional<LogRowsBuild> next_log_rows(LogRowsCache& cache, const JournalStore& journal,
                                          std::int64_t tab) {
  const std::string_view category = category_for_tab(tab);
  const std::uint64_t count = journal.change_count();
  // `built` forces the first rebuild, when the other two fields hold only their defaults.
  if (cache.built && cache.change_count == count && cache.category == category) return std::nullopt;
  cache.built = true;
  cache.change_count = count;
  cache.category = std::string(category);
  JournalStore::CategoryView view = journal.category_view(category);
  LogRowsBuild out;
  out.has_entries = view.total > 0;
  out.rows.reserve(view.entries.size());
  for (const Entry& e : view.entries) out.rows.push_back({e.category, e.level, format_journal_entry(e)});
  return out;
}

void build_log_rows(LogRowsCache& cache, const JournalStore& journal, const WindowPort& window) {
  // This test has to precede `next_log_rows`, which marks the cache as current; otherwise rows
  // never written would count as shown.
  if (!window.read_int || window.read_int("currentPage") != kLogsPage) return;
  auto build = next_log_rows(cache, journal, window.read_int("logsCategory"));
  if (!build) return;
  std::vector<std::vector<std::string>> rows;
  rows.reserve(build->rows.size());
  for (auto& r : build->rows) rows.push_back({std::move(r.category), std::move(r.level), std::move(r.text)});
  if (window.write_bool) window.write_bool("logsEmpty", !build->has_entries);
  if (window.write_rows) window.write_rows("logRows", kLogRowRoles, rows);
  // Written after the rows, so a change of the revision means that they are already in place.
  if (window.write_int) window.write_int("logsRevision", window.read_int("logsRevision") + 1);
}

void clear_logs(LogRowsCache& cache, JournalStore& journal, const WindowPort& window) {
  // On another page only the journal is emptied; the rows follow at the next build on the Logs
  // page.
  journal.clear();
  build_log_rows(cache, journal, window);
}

void install_handlers(CallbackHandlers& handlers) {
  install_report_handlers(handlers);
  // With separate caches, one handler could skip a rebuild although the other had since replaced
  // the rows.
  auto cache = std::make_shared<LogRowsCache>();
  handlers.logs_category_selected = [cache](CallbackContext& c, const std::vector<CallbackArg>&) {
    build_log_rows(*cache, process_journal(), c.window);
    return std::optional<std::string>();
  };
  handlers.clear_logs_clicked = [cache](CallbackContext& c, const std::vector<CallbackArg>&) {
    clear_logs(*cache, process_journal(), c.window);
    return std::optional<std::string>();
  };
}

}  // namespace zarnik::logs
