// The Logs rows builder against the real main window: the window raises logsCategorySelected,
// the core updates logRows in place, so rows whose entry did not change keep their records.
#include <gtest/gtest.h>

#include "contract_test_app.hpp"
#include "core/journal.hpp"
#include "features/logs/report_text.hpp"
#include "core/app_state.hpp"
#include "core/callbacks.hpp"
#include "features/logs/logs.hpp"
#include "window/core_window.hpp"
#include "window/main_window.hpp"

#include <QSignalSpy>

#include <cstdlib>
#include <filesystem>

Q_IMPORT_QML_PLUGIN(ZarnikPlugin)

namespace zarnik::window {
namespace {

// The process-wide journal kept in a folder of the test's own, never the user's.
void private_journal() {
  static const bool started = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "zarnik-logs-window-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    std::filesystem::create_directory(std::filesystem::path(pattern) / "zarnik-vpn");
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", pattern.c_str(), 1);
    journal_change_count();
    if (old) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    return true;
  }();
  (void)started;
}

TEST(LogsRowsWindow, RealWindowRowsAreUpdatedInPlace) {
  test::window_app();
  private_journal();
  journal_clear();
  QQmlEngine engine;
  auto win = test::real_main_window(engine);
  ASSERT_TRUE(win);
  auto state = make_shared_state(AppState{}, std::make_shared<SecretsStore>("/nonexistent", Secrets{}, Settings{}));
  CallbackHandlers handlers = test::handlers_doing_nothing();
  logs::install_handlers(handlers);
  ASSERT_FALSE(install_core_callbacks(*win, state, handlers, [] {}));

  for (int i = 0; i < 3; ++i) journal_log("tunnel", "info", "tunnel_step n=" + std::to_string(i));
  journal_log("app", "error", "app_failed");
  win->set_logs_category(2);
  EXPECT_EQ(win->model("logRows"), nullptr);  // no model before the first rebuild
  win->set_current_page(5);                   // the window raises logsCategorySelected
  RowListModel* model = win->model("logRows");
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->count(), 3);
  EXPECT_EQ(win->logs_revision(), 1);
  EXPECT_FALSE(win->logs_empty());
  const std::vector<Entry> tunnel = journal_entries_in_category("tunnel");
  EXPECT_EQ(model->get(2).value("entryText").toString().toStdString(), format_journal_entry(tunnel[2]));
  EXPECT_EQ(model->get(2).value("entryLevel").toString(), "info");
  EXPECT_EQ(model->get(2).value("entryCategory").toString(), "tunnel");

  QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
  QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy reset(model, &QAbstractItemModel::modelReset);

  // One more entry: appended, the three others untouched, the same model kept.
  journal_log("tunnel", "warn", "tunnel_step n=3");
  QMetaObject::invokeMethod(win->root(), "logsCategorySelected");
  EXPECT_EQ(win->model("logRows"), model);
  EXPECT_EQ(model->count(), 4);
  EXPECT_EQ(inserted.count(), 1);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(reset.count(), 0);
  EXPECT_EQ(win->logs_revision(), 2);

  // Another tab: one row replaced, the surplus removed from the end.
  win->set_logs_category(0);
  EXPECT_EQ(model->count(), 1);
  EXPECT_EQ(model->get(0).value("entryLevel").toString(), "error");
  EXPECT_EQ(removed.count(), 1);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(win->logs_revision(), 3);

  // Leaving the page keeps the rows; Clear on return empties them and marks the journal empty.
  win->set_current_page(3);
  EXPECT_EQ(model->count(), 1);
  win->set_current_page(5);
  QMetaObject::invokeMethod(win->root(), "clearLogsClicked");
  EXPECT_EQ(model->count(), 0);
  EXPECT_TRUE(win->logs_empty());
}

}  // namespace
}  // namespace zarnik::window
