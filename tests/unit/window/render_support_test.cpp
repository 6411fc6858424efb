// The support chat's window properties as render_state writes them from the support state, and
// that a render leaves the chat's stream alone.
#include <gtest/gtest.h>

#include "contract_test_app.hpp"
#include "session_fixture.hpp"
#include "features/support/support.hpp"
#include "localization/tr.hpp"
#include "core/app_state.hpp"
#include "core/lifecycle.hpp"
#include "window/core_window.hpp"
#include "window/main_window.hpp"
#include "window/render.hpp"

#include <QClipboard>
#include <QMimeData>
#include <QSignalSpy>
#include <fmt/format.h>

#include <cstdlib>
#include <ctime>
#include <mutex>

namespace zarnik::window {
namespace {

// Holds the properties these tests read, with the message rows starting as a plain empty array. A
// model takes their place once the render writes rows.
const QByteArray kRoot = R"(
import QtQuick
import QtQuick.Window
Window {
  width: 200; height: 100
  property bool signedIn: false
  property bool supportHistoryLoaded: false
  property bool supportLoading: false
  property string supportOfflineText: ""
  property string supportComposerNotice: ""
  property bool supportSendBlocked: false
  property bool supportReportSending: false
  property var supportMessageRows: []
  property int currentPage: 0
  property bool supportChatOpen: false
}
)";

// Keeps one signed-in state for the whole test and changes it between renders. The time zone is
// fixed to UTC because message times are shown as local time and are compared as text.
class RenderSupport : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
    root_ = test::make_root(engine_, kRoot);
    ASSERT_NE(root_, nullptr);
    win_ = MainWindow::wrap(root_);
    AppState s;
    s.session = "tok";
    state_ = make_shared_state(std::move(s), std::make_shared<SecretsStore>("/nonexistent", Secrets{}, Settings{}));
  }
  void TearDown() override {
    win_.reset();
    delete root_;
  }
  // Stores a newly allocated record on every call, even for equal contents. The render tells a
  // change by the record itself, so a history is replaced as a whole and not edited in place.
  void set_history(SupportHistory h) {
    auto s = state_->lock();
    s->support.history = std::make_shared<const SupportHistory>(std::move(h));
  }
  // Before a model exists there is nothing to read, and that counts as no rows.
  std::vector<Row> rows() const {
    auto* m = win_->model("supportMessageRows");
    return m ? m->rows() : std::vector<Row>{};
  }

  QGuiApplication& app_ = test::window_app();
  QQmlEngine engine_;
  QObject* root_ = nullptr;
  MainWindowHandle win_;
  StateHandle state_;
};

// Walks one state through loading, a report being sent, a blocked conversation and a failed send.
// Each step keeps what the earlier ones left unless it resets it.
TEST_F(RenderSupport, PropertiesFollowTheSupportState) {
  render_state(*win_, state_);
  EXPECT_FALSE(win_->support_history_loaded());
  EXPECT_TRUE(rows().empty());
  {
    auto s = state_->lock();
    s->support.loading = true;
    s->support.load_error = "failed";
    s->support.report_sending = true;
  }
  render_state(*win_, state_);
  EXPECT_TRUE(win_->support_loading());
  EXPECT_EQ(win_->support_offline_text(), "failed");
  // No history is loaded yet, so the block comes from the report that is being sent.
  EXPECT_TRUE(win_->support_send_blocked());
  EXPECT_TRUE(win_->support_report_sending());

  set_history(SupportHistory{"open", 7,
                             {{1, "support", "Hello", "2026-05-01T10:30:00Z"},
                              {12, "customer", "Hi", "bad"}},
                             false, true});
  {
    auto s = state_->lock();
    // Cleared so that the block checked next can come from the conversation alone.
    s->support.report_sending = false;
  }
  render_state(*win_, state_);
  EXPECT_TRUE(win_->support_history_loaded());
  EXPECT_TRUE(win_->support_send_blocked());  // blocked conversation
  EXPECT_EQ(win_->support_composer_notice(), QString::fromStdString(tr("support_sending_unavailable")));
  ASSERT_EQ(rows().size(), 2u);
  // The columns are id, text, time and whether the message is from support. The time is cut to
  // hours and minutes.
  EXPECT_EQ(rows()[0], (Row{QStringLiteral("1"), QStringLiteral("Hello"), QStringLiteral("10:30"), true}));
  // A time that cannot be parsed gives an empty text, and the message is still shown.
  EXPECT_EQ(rows()[1], (Row{QStringLiteral("12"), QStringLiteral("Hi"), QString(), false}));
  {
    auto s = state_->lock();
    // The conversation is still blocked here, so both texts are candidates for the one notice
    // line.
    s->support.send_error = "Couldn’t send";
  }
  render_state(*win_, state_);
  EXPECT_EQ(win_->support_composer_notice(), QStringLiteral("Couldn’t send"));  // a failure text wins
}

// Plants a marker row in the model to tell a skipped rebuild from one that happens to write equal
// rows.
TEST_F(RenderSupport, RowsAreRebuiltOnlyWhenTheStoredRecordChanges) {
  set_history(SupportHistory{"open", 7, {{1, "support", "Hello", "x"}}, false, false});
  render_state(*win_, state_);
  ASSERT_EQ(rows().size(), 1u);
  // Rows changed behind the render's back stay while the stored record is the same one.
  win_->model("supportMessageRows")->sync({Row{QStringLiteral("99"), QStringLiteral("marker"), QString(), false}});
  {
    auto s = state_->lock();
    s->support.loading = true;  // some other change renders again
  }
  render_state(*win_, state_);
  EXPECT_EQ(rows()[0][1], QStringLiteral("marker"));
  // A new record (even with the same messages) rewrites them.
  set_history(SupportHistory{"open", 7, {{1, "support", "Hello", "x"}}, false, false});
  render_state(*win_, state_);
  EXPECT_EQ(rows()[0][1], QStringLiteral("Hello"));
  {
    auto s = state_->lock();
    s->support.history.reset();
  }
  // A missing history empties the rows, so messages of an earlier conversation do not stay on
  // screen.
  render_state(*win_, state_);
  EXPECT_TRUE(rows().empty());
}

// Unlike a plain comparison by position, this list looks for the overlap between old and new rows,
// so a moving window of messages does not touch the rows that stay.
TEST_F(RenderSupport, OldestMessagesLeaveAtTheFrontAndTheOtherRowsStay) {
  auto numbered = [](std::uint64_t first, std::uint64_t last) {
    SupportHistory h{"open", 7, {}, true, false};
    for (std::uint64_t id = first; id <= last; ++id) h.messages.push_back({id, "support", fmt::format("m{}", id), "x"});
    return h;
  };
  set_history(numbered(1, 5));
  render_state(*win_, state_);
  RowListModel* model = win_->model("supportMessageRows");
  ASSERT_NE(model, nullptr);
  QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
  QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
  QSignalSpy reset(model, &QAbstractItemModel::modelReset);
  // The conversation keeps its newest: two leave at the front, two arrive at the end.
  set_history(numbered(3, 7));
  render_state(*win_, state_);
  EXPECT_EQ(win_->model("supportMessageRows"), model);
  // Old 1 to 5 and new 3 to 7 share 3, 4 and 5. Rows 1 and 2 leave in one signal, 6 and 7 arrive
  // in one, and the shared rows report no change.
  EXPECT_EQ(removed.count(), 1);
  EXPECT_EQ(inserted.count(), 1);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(reset.count(), 0);
  ASSERT_EQ(rows().size(), 5u);
  EXPECT_EQ(rows().front()[0], QStringLiteral("3"));
  EXPECT_EQ(rows().back()[0], QStringLiteral("7"));
  // A conversation of another ticket shares no row: the rows are updated by position.
  set_history(numbered(100, 101));
  render_state(*win_, state_);
  // Five rows become two: the first two are rewritten and the other three leave together. With the
  // removal from the step before, the count is 2.
  EXPECT_EQ(removed.count(), 2);
  EXPECT_EQ(changed.count(), 2);
  ASSERT_EQ(rows().size(), 2u);
  EXPECT_EQ(rows().front()[0], QStringLiteral("100"));
}

// A render only writes the window: with the state signed in and the runtime and the service
// behind it, no render starts the chat's stream, whatever the window shows. The window's own
// report of the chat on screen does.
TEST_F(RenderSupport, ARenderStartsNoStream) {
  test::SessionFixture f(test::signed_in_secrets());
  // The visibility hook is wired to the real stream start, so a render that reported visibility
  // would register a stream and fail the check below.
  f.state->wiring.support_chat_visibility = [](StateHandle s, bool on_screen) {
    support::start_support_stream(s, on_screen);
  };
  // Takes the state's lock before the slot's mutex. A generation in the slot means that a stream
  // is registered.
  auto registered = [&] {
    auto s = f.state->lock();
    std::lock_guard l(f.state->support_stream_slot.mutex);
    return f.state->support_stream_slot.generation.has_value();
  };
  render_state(*win_, f.state);  // hidden window
  ASSERT_TRUE(win_->show());
  render_state(*win_, f.state);  // shown, the home page
  // Page 2 alone is not the chat. It takes the open flag as well before the chat counts as on
  // screen.
  win_->set_current_page(2);
  render_state(*win_, f.state);  // the help centre
  win_->set_support_chat_open(true);
  ASSERT_TRUE(support_chat_on_screen(*win_));
  render_state(*win_, f.state);  // the chat
  EXPECT_FALSE(registered());
  // Shows that the renders did write the window, so the missing stream is not the result of
  // renders that did nothing.
  EXPECT_TRUE(win_->signed_in());

  // The same call starts or ends the stream depending on the flag, here with the window's own
  // answer and then with false.
  support::start_support_stream(f.state, support_chat_on_screen(*win_));
  EXPECT_TRUE(registered());
  support::start_support_stream(f.state, false);
  EXPECT_FALSE(registered());
  EXPECT_TRUE(f.runtime.settle());
}

// Puts a formatted and a plain version on the clipboard together, as a browser would, and pastes
// into the composer's inner input.
TEST(SupportComposer, PastedMarkupArrivesAsPlainText) {
  QGuiApplication& app = test::window_app();
  (void)app;
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QObject* root = test::make_root(engine, R"(
import QtQuick
import QtQuick.Window
import Zarnik
Window { width: 300; height: 200; ChatComposer { objectName: "composer"; width: 280 } }
)");
  ASSERT_NE(root, nullptr);
  QObject* composer = root->findChild<QObject*>(QStringLiteral("composer"));
  ASSERT_NE(composer, nullptr);
  QObject* input = qvariant_cast<QObject*>(composer->property("input"));
  ASSERT_NE(input, nullptr);
  // The clipboard takes ownership of the data in setMimeData, so it is not deleted here.
  auto* mime = new QMimeData;
  mime->setHtml(QStringLiteral("<b>bold</b> <a href=\"https://x.test\">link</a><img src=\"file:///etc/passwd\">"));
  mime->setText(QStringLiteral("bold link"));
  QGuiApplication::clipboard()->setMimeData(mime);
  QMetaObject::invokeMethod(input, "paste");
  // The plain version is taken as it is. Neither tags nor the link target nor the image source
  // reach the text.
  EXPECT_EQ(composer->property("text").toString(), QStringLiteral("bold link"));
  delete root;
}

}  // namespace
}  // namespace zarnik::window
