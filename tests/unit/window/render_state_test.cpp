// render_state, list models, callbacks and timers against a real QML root offscreen.
#include <gtest/gtest.h>

#include "contract_test_app.hpp"
#include "core_fixture.hpp"
#include "localization/tr.hpp"
#include "core/app_state.hpp"
#include "core/lifecycle.hpp"
#include "features/settings/window_settings.hpp"
#include "window/core_window.hpp"
#include "window/main_window.hpp"
#include "window/render.hpp"
#include "window/ui_bridge.hpp"

#include <QSignalSpy>
#include <QTimer>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickWindow>

#include <thread>

namespace zarnik::window {
namespace {
using namespace std::chrono_literals;

const QByteArray kRoot = R"(
import QtQuick
import QtQuick.Window
import Zarnik
Window {
  id: root
  width: 200; height: 100
  property var order: []
  function note(n) { order = order.concat([n]) }
  property bool signedIn: false
  onSignedInChanged: note("signedIn")
  property string noticeText: ""
  onNoticeTextChanged: note("noticeText")
  property int noticeKind: 0
  property int themeChoice: 0
  onThemeChoiceChanged: note("themeChoice")
  property string languageCode: "system"
  property int languageIndex: 0
  property string appVersion: "0.1.0"
  onAppVersionChanged: note("appVersion")
  property string accountTitle: ""
  onAccountTitleChanged: note("accountTitle")
  property string selectedLocationName: "automatic"
  property var appRows
  property var locationRows
  property var deviceRows
  property int currentPage: 0
  property bool supportChatOpen: false
  property string deviceCode: ""
  property bool deviceCodeShown: false
  property string deviceCodeExpiryText: ""
  property string connectedTimeText: "0:00:00"
  property string reportText: ""
  signal connectToggled()
  signal themeSelected(int v)
  signal languageSelected(string code)
  signal linkAccountClicked(var provider)
  signal buildReportText()
  signal stateFlagAction()
  signal openSupportRequested()
  property int raised: 0
  onOpenSupportRequested: raised++
  property string supportComposerText: "draft"
  function fire() {
    connectToggled(); themeSelected(2); languageSelected("ru"); linkAccountClicked(true); buildReportText()
  }
}
)";

// Each test gets its own engine, root object and window handle. The application object is one that
// test::window_app() hands out by reference, so process-wide settings such as the current language
// carry over between tests.
class RenderState : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
    root_ = test::make_root(engine_, kRoot);
    ASSERT_NE(root_, nullptr);
    win_ = MainWindow::wrap(root_);
  }
  void TearDown() override {
    // The handle wraps root_ and goes first; the root is then deleted while engine_, a member, is
    // still alive.
    win_.reset();
    delete root_;
  }
  QStringList order() const { return root_->property("order").toStringList(); }
  // The store is built on a path that does not exist, with empty secrets and default settings, so
  // a test starts from the AppState it passes in and nothing else.
  StateHandle state(AppState s = {}) {
    return make_shared_state(std::move(s), std::make_shared<SecretsStore>("/nonexistent", Secrets{}, Settings{}));
  }
  QGuiApplication& app_ = test::window_app();  // before the engine
  QQmlEngine engine_;
  QObject* root_ = nullptr;
  MainWindowHandle win_;
};

// The five values differ from the defaults in kRoot, so the first write leaves five entries. The
// same values again add none, and a single changed value adds one, which makes six.
TEST_F(RenderState, WritesInTableOrderAndSkipsEqualValues) {
  RenderValues v;
  v.signed_in = true;
  v.notice_text = "n";
  v.theme_choice = 2;
  v.app_version = "0.1.7";
  v.account_title = "a@b";
  write_render_values(*win_, v);
  EXPECT_EQ(order(), (QStringList{"signedIn", "noticeText", "themeChoice", "appVersion", "accountTitle"}));
  write_render_values(*win_, v);  // nothing changed: no change notifications
  EXPECT_EQ(order().size(), 5);
  v.theme_choice = 1;
  write_render_values(*win_, v);
  EXPECT_EQ(order().back(), "themeChoice");
  EXPECT_EQ(order().size(), 6);
}

// Renders twice from one shared state, so the second pass shows that values are also taken back:
// the language returns to its default and the notice text is emptied.
TEST_F(RenderState, RendersTheStateIntoTheWindow) {
  AppState s;
  s.session = "tok";
  s.settings.language = "ru";
  s.settings.theme = 1;
  Account a;
  a.email = "user@example.com";
  s.account = a;
  set_notice(s, "saved", NoticeKind::Success);
  auto st = state(std::move(s));
  render_state(*win_, st);
  EXPECT_TRUE(win_->signed_in());
  EXPECT_EQ(win_->notice_text(), "saved");
  EXPECT_EQ(win_->notice_kind(), 1);
  EXPECT_EQ(win_->theme_choice(), 1);
  EXPECT_EQ(win_->language_code(), "ru");
  // The index goes with the language setting: 1 for "ru" here and 0 for "system" below.
  EXPECT_EQ(win_->language_index(), 1);
  EXPECT_EQ(win_->app_version(), "0.1.7");
  EXPECT_EQ(win_->account_title(), "user@example.com");
  {
    // The lock lives in its own block so that it is released before render_state reads the same
    // state.
    auto l = st->lock();
    l->settings.language = "system";
    // The notice text stays in the state. A deadline one millisecond in the past is enough for the
    // render to write an empty text.
    l->notice.deadline = Clock::now() - 1ms;  // expired: no longer shown
  }
  render_state(*win_, st);
  // "system" is a setting and not a language code, so the window gets an empty code with index 0.
  EXPECT_EQ(win_->language_code(), "");
  EXPECT_EQ(win_->language_index(), 0);
  EXPECT_EQ(win_->notice_text(), "");
}

// Feeds the same rows to two lists with different update rules. appRows is patched row by row and
// keeps its model, while locationRows is reset as a whole when its rows differ.
TEST_F(RenderState, ListModelsAreReplacedOrUpdatedInPlace) {
  RowSet rows{{"name", "path"}, {{QString("a"), QString("/a")}, {QString("b"), QString("/b")}}};
  win_->set_app_rows(rows);
  win_->set_location_rows(rows);
  RowListModel* apps = win_->model("appRows");
  RowListModel* locations = win_->model("locationRows");
  ASSERT_TRUE(apps && locations);
  EXPECT_EQ(apps->rowCount(), 2);
  // Roles are numbered from Qt::UserRole + 1 in the order of the role list, so "name" is + 1 and
  // "path" is + 2.
  EXPECT_EQ(apps->data(apps->index(1), Qt::UserRole + 2).toString(), "/b");
  EXPECT_EQ(apps->roleNames().value(Qt::UserRole + 1), "name");

  QSignalSpy changed(apps, &QAbstractItemModel::dataChanged);
  QSignalSpy removed(apps, &QAbstractItemModel::rowsRemoved);
  QSignalSpy inserted(apps, &QAbstractItemModel::rowsInserted);
  QSignalSpy reset(apps, &QAbstractItemModel::modelReset);
  // Watches the location rows, despite its name.
  QSignalSpy dev_reset(locations, &QAbstractItemModel::modelReset);
  // Compared by position with the old a, b: row 0 is equal, row 1 turns from b into c, and row 2
  // is new. That gives one dataChanged and one rowsInserted.
  RowSet next{{"name", "path"}, {{QString("a"), QString("/a")}, {QString("c"), QString("/c")}, {QString("d"), QString("/d")}}};
  win_->set_app_rows(next);
  win_->set_location_rows(next);
  EXPECT_EQ(win_->model("appRows"), apps);
  EXPECT_EQ(changed.count(), 1);  // only the row that differs
  EXPECT_EQ(inserted.count(), 1);
  EXPECT_EQ(reset.count(), 0);
  EXPECT_EQ(dev_reset.count(), 1);
  // All three rows go in a single rowsRemoved signal, so the count is 1 and not 3.
  win_->set_app_rows(RowSet{{"name", "path"}, {}});
  EXPECT_EQ(removed.count(), 1);
  EXPECT_EQ(apps->rowCount(), 0);
  win_->set_location_rows(next);  // equal rows: no reset
  EXPECT_EQ(dev_reset.count(), 1);
  // Other roles: a new model of the new row type.
  win_->set_location_rows(RowSet{{"id"}, {{QString("x")}}});
  EXPECT_NE(win_->model("locationRows"), nullptr);
  // The old locations pointer is not used from here on, since a new set of roles brings another
  // model. Code that keeps a model pointer has to fetch it again after such a change.
  EXPECT_EQ(win_->model("locationRows")->roles(), QList<QByteArray>{"id"});
}

// The device list is patched by position and does not look for a row that moved. Removing the
// first entry therefore rewrites the rows after it, which costs more signals but keeps the model
// object.
TEST_F(RenderState, DeviceRowsAreUpdatedInPlace) {
  // Rows of the subscription page's and the devices page's lists keep their delegates.
  RowSet rows{{"id", "name"}, {{QString("1"), QString("A")}, {QString("2"), QString("B")}, {QString("3"), QString("C")}}};
  win_->set_device_rows(rows);
  RowListModel* devices = win_->model("deviceRows");
  ASSERT_NE(devices, nullptr);
  QSignalSpy changed(devices, &QAbstractItemModel::dataChanged);
  QSignalSpy removed(devices, &QAbstractItemModel::rowsRemoved);
  QSignalSpy reset(devices, &QAbstractItemModel::modelReset);
  win_->set_device_rows(rows);  // the same devices: nothing fires
  EXPECT_EQ(changed.count() + removed.count() + reset.count(), 0);
  // The first of three removed: the first two rows change, the last goes.
  win_->set_device_rows(RowSet{{"id", "name"}, {{QString("2"), QString("B")}, {QString("3"), QString("C")}}});
  EXPECT_EQ(win_->model("deviceRows"), devices);
  EXPECT_EQ(removed.count(), 1);
  // Row 0 turns from 1/A into 2/B and row 1 from 2/B into 3/C. The third row is then surplus and
  // is removed.
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(reset.count(), 0);
  // A name that differs only in case counts as a change.
  win_->set_device_rows(RowSet{{"id", "name"}, {{QString("2"), QString("b")}, {QString("3"), QString("C")}}});
  // The spy counts from its creation: two changes from the removal above and one for "B" turning
  // into "b".
  EXPECT_EQ(changed.count(), 3);
}

// Installs callbacks by signal name and raises them from QML through fire(), so the arguments pass
// through the real signal conversion before they are recorded.
TEST_F(RenderState, CallbacksReachTheirHandlersWithTheirArguments) {
  std::vector<std::pair<std::string, QVariantList>> calls;
  auto record = [&](const char* name) {
    return [&calls, name](const QVariantList& a) {
      calls.emplace_back(name, a);
      return QVariant();
    };
  };
  // The handler raises its own signal while it is still running. Without a guard against re-entry
  // this would recurse without end; with it, the nested signal adds no second entry.
  ASSERT_TRUE(win_->install_callback("connectToggled", [&](const QVariantList&) {
    calls.emplace_back("connectToggled", QVariantList{});
    QMetaObject::invokeMethod(root_, "connectToggled");  // raised again inside: ignored
    return QVariant();
  }));
  ASSERT_TRUE(win_->install_callback("themeSelected", record("themeSelected")));
  ASSERT_TRUE(win_->install_callback("languageSelected", record("languageSelected")));
  ASSERT_TRUE(win_->install_callback("linkAccountClicked", record("linkAccountClicked")));
  // This callback has an answer to give. What it returns ends up in the window's reportText
  // property, which is checked at the end.
  ASSERT_TRUE(win_->install_callback("buildReportText", [](const QVariantList&) { return QVariant(QString("REPORT")); }));
  // The root has no signal of that name, so the installation reports false.
  EXPECT_FALSE(win_->install_callback("noSuchCallback", record("x")));
  QMetaObject::invokeMethod(root_, "fire");
  // fire() raises five signals, but the report callback records nothing and the nested
  // connectToggled is dropped, which leaves four entries.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].first, "connectToggled");
  EXPECT_EQ(calls[1].second, QVariantList{2});
  EXPECT_EQ(calls[2].second, QVariantList{QString("ru")});
  EXPECT_EQ(calls[3].second, QVariantList{true});
  EXPECT_EQ(root_->property("reportText").toString(), "REPORT");
}

// Puts the built-in handlers over a set that does nothing and checks their effect on the shared
// state, then checks that closing the window is passed on as a request.
TEST_F(RenderState, CoreHandlersAndCloseRequest) {
  AppState s;
  set_notice(s, "x", NoticeKind::Error);
  auto st = state(std::move(s));
  int closes = 0;
  CallbackHandlers handlers = test::handlers_doing_nothing();
  install_builtin_handlers(handlers);
  // The result is empty on success, hence the assertion for false. The last argument is what a
  // close request runs.
  ASSERT_FALSE(install_core_callbacks(*win_, st, handlers, [&] { ++closes; }));
  // Signals are raised one at a time here. This one is expected to clear the notice set at the top
  // of the test.
  QMetaObject::invokeMethod(root_, "stateFlagAction");
  QMetaObject::invokeMethod(root_, "themeSelected", Q_ARG(int, 2));
  QMetaObject::invokeMethod(root_, "languageSelected", Q_ARG(QString, "ru"));
  {
    auto l = st->lock();
    EXPECT_TRUE(l->notice.text.empty());
    EXPECT_EQ(l->settings.theme, 2);
    EXPECT_EQ(l->settings.language, "ru");
  }
  // Read through a QML expression because the texts live in their own QML object. Its index for
  // "ru" is 2, while the window's language_index is 1 for the same language, so the two numbers
  // must not be swapped.
  QQmlExpression index(qmlContext(root_), root_, QStringLiteral("WindowTexts.languageIndex"));
  EXPECT_EQ(index.evaluate().toInt(), 2);
  // A language without texts is refused with false.
  EXPECT_FALSE(select_text_language(*win_, "de"));
  // The current language is shared by the whole process, and later tests compare English texts.
  set_current_language("en");

  ASSERT_TRUE(win_->show());
  win_->window()->close();
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(win_->window()->isVisible());  // the core decides; the window stays
}

// Checks the typed layer above the raw callbacks: QML values reach a handler as CallbackArg, and
// the handler works on the window through the context it is given.
TEST_F(RenderState, InstalledHandlersGetConvertedArgumentsAndTheWindowPort) {
  std::vector<CallbackArg> seen;
  CallbackHandlers handlers = test::handlers_doing_nothing();
  handlers.theme_selected = [&](CallbackContext& c, const std::vector<CallbackArg>& a) {
    // This handler replaces seen and the link handler appends to it. The result is 2 followed by
    // true because fire() raises themeSelected before linkAccountClicked.
    seen = a;
    std::string draft = c.window.read_text("supportComposerText");
    // Reads and writes the same property within one call, so the draft from kRoot must come
    // through whole behind the new text.
    c.window.write_text("supportComposerText", "request\n\n" + draft);
    c.window.raise("openSupportRequested");
    return std::optional<std::string>();
  };
  handlers.link_account_clicked = [&](CallbackContext&, const std::vector<CallbackArg>& a) {
    seen.insert(seen.end(), a.begin(), a.end());
    return std::optional<std::string>();
  };
  handlers.build_report_text = [](CallbackContext&, const std::vector<CallbackArg>&) {
    return std::optional<std::string>("the report");
  };
  ASSERT_FALSE(install_core_callbacks(*win_, state(), handlers, [] {}));
  QMetaObject::invokeMethod(root_, "fire");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(arg_int(seen, 0), 2);
  EXPECT_EQ(arg_bool(seen, 1), true);
  // The argument accessors do not convert between types: asking for text where a number is stored
  // gives an empty result.
  EXPECT_FALSE(arg_text(seen, 0));
  EXPECT_EQ(root_->property("supportComposerText").toString(), "request\n\ndraft");
  EXPECT_EQ(root_->property("raised").toInt(), 1);
  EXPECT_EQ(root_->property("reportText").toString(), "the report");
  EXPECT_EQ(std::get<std::string>(to_callback_arg(QVariant(QStringLiteral("x")))), "x");
  EXPECT_EQ(std::get<double>(to_callback_arg(QVariant(1.5))), 1.5);
  // An invalid QVariant becomes monostate, which keeps "no value" apart from an empty string or
  // zero.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(to_callback_arg(QVariant())));
}

// The real close path: the request runs the stop on the runtime, then the event loop ends with 0.
TEST_F(RenderState, CloseRequestEndsTheEventLoop) {
  test::Runtime runtime;
  auto st = state();
  // The close handler's asynchronous part needs an executor. It comes from the test's runtime and
  // not from the Qt event loop, so the test covers the way from one to the other.
  st->executor = runtime.context().get_executor();
  install_ui_bridge(*st, win_);
  int stops = 0;
  // Replaces the tunnel stop with a coroutine that counts its runs and reports success at once.
  st->wiring.tunnel.stop_for_close = [&stops](StateHandle) -> boost::asio::awaitable<StopResult> {
    ++stops;
    co_return StopResult::done();
  };
  ASSERT_FALSE(install_core_callbacks(*win_, st, test::handlers_doing_nothing(), make_close_handler(st, win_)));
  ASSERT_TRUE(win_->show());
  // With a delay of 0 the close runs once exec() has started, so there is an event loop to end.
  QTimer::singleShot(0, [this] { win_->window()->close(); });
  // Guard against a hang; owned by this test so that it cannot end a later test's event loop.
  QObject guard;
  QTimer::singleShot(5000, &guard, [] { QCoreApplication::exit(7); });
  int status = QCoreApplication::exec();
  // The guard exits with 7, so a hang shows as a wrong status and cannot be taken for a normal
  // close.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(st->lock()->closing);
  // The close ends the loop without hiding the window.
  EXPECT_TRUE(win_->window()->isVisible());
  // The hook refers to the local counter, so it is cleared before the counter goes out of scope.
  st->wiring.tunnel.stop_for_close = nullptr;
  runtime.stop();
}

// A refresh may be requested from any thread, but the window is written when the main thread
// handles its events. The requests are many and share one pending flag.
TEST_F(RenderState, RefreshFromAnotherThreadRendersOnTheMainThread) {
  auto st = state();
  install_ui_bridge(*st, win_);
  {
    auto l = st->lock();
    l->session = "t";
  }
  std::thread([st] {
    for (int i = 0; i < 100; ++i) request_ui_refresh(st);
  }).join();
  // The join guarantees that all hundred requests have been made by now, so this is a check on
  // where the work runs and not on timing.
  EXPECT_FALSE(win_->signed_in());  // not before the event loop runs it
  // The number of rounds is bounded, so a lost refresh fails the check below and does not hang the
  // test.
  for (int i = 0; i < 50 && !win_->signed_in(); ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(win_->signed_in());
  // The flag has to be down again after the render, or the next request would be taken as already
  // queued.
  EXPECT_FALSE(st->ui_refresh_pending.load());
  // A closure that outlives the window does nothing.
  request_ui_refresh(st);
  // The request is queued while the window exists and runs after the handle is gone. TearDown
  // resets the empty handle again, which does nothing.
  win_.reset();
  QCoreApplication::processEvents();
}

TEST_F(RenderState, TimersRaiseOnActivationAndCountDown) {
  set_current_language("en");  // earlier cases in the same process may switch it
  AppState s;
  s.device_code.code = std::make_shared<const std::string>("654321");
  // 65 seconds are shown as 1:05 although a little time passes before the tick, so the countdown
  // has to round a started second up.
  s.device_code.deadline = Clock::now() + 65s;
  conn::Connected up;
  // 3661 seconds are one hour, one minute and one second, which gives 1:01:01. The time spent
  // before the tick is dropped as a fraction.
  up.since = Clock::now() - 3661s;
  s.connection.kind = up;
  auto st = state(std::move(s));
  bool activation = true;
  // The callback answers true once and false after that, like an activation request that is used
  // up by reading it. The ticks are called by hand, so the test does not wait for real timers.
  CoreTimers timers(win_, st, [&] { return std::exchange(activation, false); });
  EXPECT_FALSE(win_->window()->isVisible());
  timers.native_tick();
  EXPECT_TRUE(win_->window()->isVisible());
  EXPECT_EQ(win_->device_code(), "654321");
  EXPECT_TRUE(win_->device_code_shown());
  EXPECT_EQ(win_->device_code_expiry_text(), "Expires in 1:05");
  timers.frame_tick();
  EXPECT_EQ(win_->connected_time_text(), "1:01:01");
}

}  // namespace
}  // namespace zarnik::window

namespace zarnik::window {
namespace {

// The locations page reads its own meanings from these contract slots.
TEST(RenderLocations, SlotsCarryWhatTheLocationsPageReads) {
  // The field names in Case tell what a value means, and the checks below tell which slot carries
  // it. Several slots have names that say something else, so go by the pairs and not by the slot's
  // name.
  set_current_language("en");
  struct Case {
    const char* name;
    std::vector<Profile> profiles;
    bool lte;
    bool refresh_running;
    bool account_busy;
    bool pings_checking;
    std::uint32_t answered;
    bool mode_has_locations;
    bool routing_busy;
    int rows;
  };
  const Case cases[] = {
      {"two ordinary locations", {{"Germany", "DE", "{}", false, false}, {"Finland", "FI", "{}", false, false}}, false,
       false, false, true, 3, true, false, 2},
      {"only LTE ones while LTE is off", {{"LTE", "ru", "{}", false, true}}, false, false, true, false, 0, false, false, 0},
      {"refresh without stored locations", {}, false, true, true, false, 1, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppState s;
    s.profiles = make_profile_list(c.profiles);
    s.settings.lte = c.lte;
    s.account_refresh_running = c.refresh_running;
    s.account_busy = c.account_busy;
    s.pings_checking = c.pings_checking;
    s.answered_ping_rounds = c.answered;
    const RenderValues v = compute_render_values(s, WindowReads{}, Clock::now(), wall_clock_ms());
    // This slot says whether the current mode has locations to show. It is true for two ordinary
    // ones and false while a refresh is running without any.
    EXPECT_EQ(v.locations_loading, c.mode_has_locations);
    // Carries the count of answered ping rounds. In the first case it is 3 with two rows, so it
    // must not be used to index the list.
    EXPECT_EQ(v.selected_location_index, static_cast<int>(c.answered));
    EXPECT_EQ(v.account_refreshing, c.account_busy);
    EXPECT_EQ(v.pings_checking, c.pings_checking);
    // A running refresh blocks routing when no locations are stored, as in the third case. In the
    // second case account_busy alone does not.
    EXPECT_EQ(v.routing_busy, c.routing_busy);
    ASSERT_EQ(v.location_rows.rows.size(), static_cast<std::size_t>(c.rows));
    EXPECT_EQ(v.location_rows.roles, (QList<QByteArray>{"countryCode", "locationKey", "displayName", "pingText"}));
    if (c.rows > 0) {
      EXPECT_EQ(v.location_rows.rows[0][2].toString(), "Germany");
      EXPECT_EQ(v.selected_location_name, "Germany");
      // The stored code is "DE"; the window gets it in lower case.
      EXPECT_EQ(v.selected_location_country, "de");
    }
  }
}

}  // namespace
}  // namespace zarnik::window

namespace zarnik::window {
namespace {

// Builds an account with two devices and follows it to the texts and rows of the subscription
// page. The texts are compared in English, so the language is set first.
TEST(RenderSubscription, PageValuesAndDeviceRows) {
  set_current_language("en");
  AppState s;
  s.session = "S0123456789abcdefghijklmnopqrstu";
  Account a;
  a.email = "demo@example.com";
  a.status = "active";
  // A shift by 30 gives 1024 * 1024 * 1024 bytes, shown as 1 GB. With a limit of ten times that, 9
  // GB remain and the limit is not reached.
  a.whitelist_used = std::uint64_t{1} << 30;
  a.whitelist_limit = std::uint64_t{10} << 30;
  a.devices.used = 2;
  a.devices.limit = 5;
  a.devices.current.kind = DeviceRegistration::Kind::Registered;
  // The registered id is written in lower case and the device's own id in capitals. The comparison
  // has to work on the UUID, or the current device would not be recognised.
  a.devices.current.device_id = *Uuid::parse_any("5b0c7a52-2d0e-4f3b-9a51-8e7c6d4b3a21");
  Device self;
  self.id = "5B0C7A52-2D0E-4F3B-9A51-8E7C6D4B3A21";
  self.name = "Laptop";
  self.platform = "Ubuntu";
  self.bound = true;
  Device phone;
  phone.id = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
  phone.platform = "Android 14";
  phone.bound = true;
  a.devices.items = {self, phone};
  s.account = a;
  const RenderValues v = compute_render_values(s, WindowReads{}, Clock::now(), wall_clock_ms());
  EXPECT_EQ(v.subscription_status_text, "Subscription is active");
  EXPECT_EQ(v.allowlist_usage_text, "WhiteList · 1 GB of 10 GB");
  EXPECT_EQ(v.allowlist_remaining_text, "9 GB");
  EXPECT_FALSE(v.allowlist_limit_reached);
  EXPECT_EQ(v.devices_count_text, "Devices · 2 of 5");
  EXPECT_EQ(v.account_title, "demo@example.com");
  EXPECT_TRUE(v.subscription_link_needed);  // no link and nothing to connect with
  EXPECT_EQ(v.device_rows.roles, (QList<QByteArray>{"kind", "id", "name", "platform", "isCurrent", "removable"}));
  ASSERT_EQ(v.device_rows.rows.size(), 2u);
  EXPECT_EQ(v.device_rows.rows[0][4].toBool(), true);   // the same UUID in capitals
  // The current device cannot be removed from the list, while the other bound one can.
  EXPECT_EQ(v.device_rows.rows[0][5].toBool(), false);
  // The phone has no name, so the row falls back to a general word and does not borrow the
  // platform text.
  EXPECT_EQ(v.device_rows.rows[1][2].toString(), "Device");
  EXPECT_EQ(v.device_rows.rows[1][5].toBool(), true);
}

}  // namespace
}  // namespace zarnik::window
