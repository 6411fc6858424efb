/*
 * Exercises the state logic of the program without a window or a service: notices, refresh
 * requests, server choice, subscription checks, settings handlers, the device code and the closing
 * sequence. Handlers act on a shared state that is read under its lock. FakeUi stands for the UI
 * thread and keeps posted closures until the test runs them, while an io_context run by the test
 * carries the background work. Each test thus decides when queued work happens. Where time
 * matters, most checks pass it in, so nothing waits for a deadline.
 */
#include <gtest/gtest.h>

#include "core_fixture.hpp"
#include "localization/tr.hpp"
#include "core/app_state.hpp"
#include "core/core_handlers.hpp"
#include "features/settings/window_settings.hpp"
#include "features/connection/connection.hpp"
#include "features/devices/device_code.hpp"
#include "core/lifecycle.hpp"
#include "core/state_rules.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <thread>

namespace zarnik {
namespace {
using namespace std::chrono_literals;
namespace asio = boost::asio;

// The store points at a folder that is not there, so tests that look at saved files build their
// own store on a temporary folder.
StateHandle new_state(AppState s = {}) {
  return make_shared_state(std::move(s), std::make_shared<SecretsStore>("/nonexistent", Secrets{}, Settings{}));
}

TEST(CoreState, NoticeDeadlines) {
  for (NoticeKind kind : {NoticeKind::Plain, NoticeKind::Success, NoticeKind::Error, NoticeKind::Attention}) {
    AppState s;
    // The clock is read before and after the call, because set_notice takes its own reading
    // somewhere between. The deadline must lie between before plus 6 s and now plus 6 s, or 10 s
    // for errors.
    Instant before = Clock::now();
    set_notice(s, "text", kind);
    auto expected = kind == NoticeKind::Error ? 10s : 6s;
    ASSERT_TRUE(s.notice.deadline);
    EXPECT_GE(*s.notice.deadline, before + expected) << static_cast<int>(kind);
    EXPECT_LE(*s.notice.deadline, Clock::now() + expected) << static_cast<int>(kind);
    EXPECT_TRUE(s.notice.active(Clock::now()));
    // The deadline itself is already outside the active time. One millisecond earlier nothing is
    // removed; exactly at it the text is cleared and the call reports a change.
    EXPECT_FALSE(s.notice.active(*s.notice.deadline));
    EXPECT_FALSE(expire_transients(s, *s.notice.deadline - 1ms));
    EXPECT_TRUE(expire_transients(s, *s.notice.deadline));
    EXPECT_TRUE(s.notice.text.empty());
  }
}

// A UI thread stand-in: closures queue up until the test runs them.
struct FakeUi {
  std::deque<std::function<void()>> queue;
  int renders = 0;
  // Set to false, it plays an event loop that no longer takes work.
  bool accept = true;
  // Becomes the state's main thread.
  void attach(SharedState& state) {
    // Both closures keep a pointer to this object, so it has to outlive the state's use of it; the
    // tests declare it before the state.
    state.ui.install(
        [this](std::function<void()> fn) {
          if (!accept) return false;
          queue.push_back(std::move(fn));
          return true;
        },
        [this](const StateHandle&) { ++renders; });
  }
  void run() {
    while (!queue.empty()) {
      // Taken off the queue before it runs, so a closure may post another one, which the same loop
      // then serves.
      auto fn = std::move(queue.front());
      queue.pop_front();
      fn();
    }
  }
};

TEST(CoreState, RefreshRequestsCoalesceIntoOneRender) {
  FakeUi ui;
  auto state = new_state();
  ui.attach(*state);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) request_ui_refresh(state);
    });
  for (auto& t : threads) t.join();
  // All 4000 requests from the four threads share one queued render, because the pending flag
  // stays set until that render runs.
  EXPECT_EQ(ui.queue.size(), 1u);
  ui.run();
  EXPECT_EQ(ui.renders, 1);
  request_ui_refresh(state);  // after the render: a new one
  ui.run();
  EXPECT_EQ(ui.renders, 2);

  ui.accept = false;  // no event loop: the flag is cleared at once
  request_ui_refresh(state);
  // A flag left set would make every later request look already queued, and the window would never
  // refresh again.
  EXPECT_FALSE(state->ui_refresh_pending.load());
}

TEST(CoreState, PostNoticeAndFlagAction) {
  FakeUi ui;
  auto state = new_state();
  ui.attach(*state);
  post_notice(state, "hello");
  {
    auto s = state->lock();
    EXPECT_EQ(s->notice.text, "hello");
    EXPECT_EQ(s->notice.kind, NoticeKind::Plain);
  }
  // The action clears the notice together with its deadline, so no later expiry is left to act on.
  on_state_flag_action(state);
  auto s = state->lock();
  EXPECT_TRUE(s->notice.text.empty());
  EXPECT_FALSE(s->notice.deadline);
  EXPECT_EQ(ui.queue.size(), 1u);  // both changes are served by one render
}

// The second and third members are filler; the cases below depend on the name and the two flags.
Profile prof(std::string name, bool automatic, bool lte) { return {std::move(name), "", "{}", automatic, lte}; }

TEST(CoreState, ChooseConnectProfile) {
  // A fixed time in 2027, well before the account's expiry in 2099, so the result does not depend
  // on the day of the run.
  const std::uint64_t now = 1'800'000'000'000;
  Account active;
  active.status = "active";
  active.expires_at = "2099-01-01T00:00:00Z";
  struct Case {
    const char* name;
    std::vector<Profile> profiles;
    std::optional<std::string> selected;
    bool lte_setting;
    bool subscribed;
    std::optional<std::string> expect;
  };
  // Only servers of the current mode are candidates. A selected one wins if it is among them, then
  // an automatic one, then the first. With "w" selected in normal mode, "w" is no candidate, so
  // "b" is taken. In LTE mode the selected "a" drops out and the automatic "w2" beats the earlier
  // "w1". Without a subscription the LTE setting has no effect, and "a" is chosen.
  const Case cases[] = {
      {"empty", {}, std::nullopt, false, true, std::nullopt},
      {"first", {prof("a", false, false), prof("b", false, false)}, std::nullopt, false, true, "a"},
      {"automatic first", {prof("a", false, false), prof("auto", true, false)}, std::nullopt, false, true, "auto"},
      {"selected", {prof("auto", true, false), prof("b", false, false)}, "b", false, true, "b"},
      {"selected is lte", {prof("w", false, true), prof("b", false, false)}, "w", false, true, "b"},
      {"selected missing", {prof("a", false, false), prof("auto", true, false)}, "zz", false, true, "auto"},
      {"only lte, normal mode", {prof("w", true, true)}, std::nullopt, false, true, std::nullopt},
      {"lte mode automatic", {prof("a", false, false), prof("w1", false, true), prof("w2", true, true)}, "a", true, true, "w2"},
      {"lte mode first lte", {prof("a", false, false), prof("w1", false, true)}, std::nullopt, true, true, "w1"},
      {"lte without subscription", {prof("a", false, false), prof("w1", false, true)}, std::nullopt, true, false, "a"},
  };
  for (const auto& c : cases) {
    AppState s;
    s.profiles = make_profile_list(c.profiles);
    s.settings.selected_profile = c.selected;
    s.settings.lte = c.lte_setting;
    if (c.subscribed) {
      s.session = "t";
      s.account = active;
    }
    auto p = choose_connect_profile(s, now);
    // No choice becomes an empty optional, so rows that expect nothing use the same comparison.
    EXPECT_EQ(p ? std::optional<std::string>(p->name) : std::nullopt, c.expect) << c.name;
  }
}

TEST(CoreState, SubscriptionIsActive) {
  const std::uint64_t now = *parse_rfc3339_ms("2030-06-01T12:00:00Z");
  struct Case {
    bool session;
    const char* status;
    std::optional<bool> trial;
    std::optional<std::string> expires;
    bool expect;
  };
  // Offsets count: 14:00 at +03:00 is 11:00 UTC and past, while 14:00:00.5 at +02:00 is half a
  // second after noon UTC and still active. An expiry equal to now is over. A missing expiry does
  // not end the subscription, but an unreadable or impossible date does. The status is
  // case-sensitive, and a trial does not count.
  const Case cases[] = {
      {true, "active", std::nullopt, std::nullopt, true},
      {false, "active", std::nullopt, std::nullopt, false},
      {true, "Active", std::nullopt, std::nullopt, false},
      {true, "active", true, std::nullopt, false},
      {true, "active", false, "2030-06-01T12:00:01Z", true},
      {true, "active", false, "2030-06-01T12:00:00Z", false},
      {true, "active", false, "2030-06-01T14:00:00+03:00", false},
      {true, "active", false, "2030-06-01T14:00:00.5+02:00", true},
      {true, "active", false, "tomorrow", false},
      {true, "active", false, "2030-02-30T00:00:00Z", false},
  };
  for (const auto& c : cases) {
    AppState s;
    if (c.session) s.session = "t";
    Account a;
    a.status = c.status;
    a.is_trial = c.trial;
    a.expires_at = c.expires;
    s.account = a;
    EXPECT_EQ(subscription_is_active(s, now), c.expect) << c.status << " " << c.expires.value_or("-");
  }
  // A session with no account loaded yet is not an active subscription.
  AppState none;
  none.session = "t";
  EXPECT_FALSE(subscription_is_active(none, now));
}

// The plain counters and the vector are changed only while the mutex is held, so they need no
// atomics. If two coroutines got in together, max_inside would reach 2.
struct MutexWitness {
  AsyncMutex m;
  std::vector<int> order;
  int inside = 0;
  int max_inside = 0;
};

// One waiter: its state is a parameter, not a lambda capture that must outlive the suspension.
asio::awaitable<void> hold_mutex_briefly(MutexWitness& w, int i) {
  // The guard lives in the coroutine frame, so the lock is held across the suspension below and
  // released after the last line.
  auto g = co_await w.m.lock();
  ++w.inside;
  w.max_inside = std::max(w.max_inside, w.inside);
  // Suspending while holding the lock gives the other coroutines a chance to run and try to enter.
  asio::steady_timer t(co_await asio::this_coro::executor, 2ms);
  co_await t.async_wait(asio::use_awaitable);
  w.order.push_back(i);
  --w.inside;
}

TEST(CoreState, AsyncMutexSerialisesCoroutines) {
 for (int threads_n : {1, 3}) {
  asio::io_context io;
  MutexWitness w;
  AsyncMutex& m = w.m;
  std::vector<int>& order = w.order;
  int& max_inside = w.max_inside;
  // The index is copied into each coroutine but the witness is passed by reference; it stays valid
  // because the threads are joined before it goes away.
  for (int i = 0; i < 5; ++i) asio::co_spawn(io, hold_mutex_briefly(w, i), asio::detached);
  std::vector<std::thread> threads;
  for (int t = 0; t < threads_n; ++t) threads.emplace_back([&] { io.run(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(max_inside, 1);
  // One thread: waiters are served in arrival order; several: each exactly once.
  if (threads_n > 1) std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  // The last holder must have released the mutex, with no ownership left behind after the final
  // waiter.
  EXPECT_FALSE(m.locked());
 }
}

TEST(CoreState, SettingsSaveWritesTheCopyOrPostsTheFailure) {
  test::TempDir dir;
  FakeUi ui;
  asio::io_context io;
  auto store = std::make_shared<SecretsStore>(dir.path(), Secrets{}, Settings{});
  auto state = make_shared_state(AppState{}, store);
  ui.attach(*state);
  // The save goes through this executor, so the file is looked at only after io.run has returned.
  state->executor = io.get_executor();
  // 7 is no known theme and must not reach the file, which is compared below with settings where
  // only the theme is set, to 2.
  on_theme_selected(state, 7);  // ignored
  on_theme_selected(state, 2);
  io.run();
  EXPECT_EQ(test::read_file(dir.path() / "settings.json"),
            settings_text([] { Settings s; s.theme = 2; return s; }()));
  EXPECT_EQ(test::mode_of(dir.path() / "settings.json"), 0600u);

  // The folder is gone: the notice tells, the settings copy stays.
  test::TempDir other;
  // The temporary folder exists but its "gone" subfolder does not, so the write has to fail.
  auto missing = std::make_shared<SecretsStore>(other.path() / "gone", Secrets{}, Settings{});
  auto failing = make_shared_state(AppState{}, missing);
  ui.attach(*failing);
  failing->executor = io.get_executor();
  on_language_selected(failing, "ru", nullptr);
  // An io_context that ran out of work stays stopped, and without the restart the next run would
  // return at once.
  io.restart();
  io.run();
  auto s = failing->lock();
  EXPECT_EQ(s->settings.language, "ru");
  EXPECT_EQ(s->notice.text, tr("storage_save_failed"));
  // The current language lives outside the state, so it is set back to English for the tests that
  // follow.
  set_current_language("en");
}

// The LTE switch flips the stored choice only when the new mode has a server; while
// disconnected the flip is saved to settings.json.
TEST(CoreState, LteToggleNeedsAServerOfTheNewMode) {
  // The notice is compared with its English text below.
  set_current_language("en");
  struct Case {
    const char* name;
    bool lte_before;
    std::vector<Profile> profiles;
    bool lte_after;
    bool notice;
  };
  // The flip depends on the target mode having a server. In the first row "w" is an LTE server, so
  // the setting turns on; in the third only "a" is stored, so it stays off and a notice appears.
  // An empty list is treated the same way.
  const Case cases[] = {
      {"to LTE with an LTE server", false, {prof("a", false, false), prof("w", false, true)}, true, false},
      {"back from LTE", true, {prof("a", false, false), prof("w", false, true)}, false, false},
      {"to LTE without an LTE server", false, {prof("a", false, false)}, false, true},
      {"nothing stored", false, {}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    asio::io_context io;
    AppState s;
    s.settings.lte = c.lte_before;
    s.profiles = make_profile_list(c.profiles);
    auto state = make_shared_state(std::move(s), std::make_shared<SecretsStore>(dir.path(), Secrets{}, Settings{}));
    state->executor = io.get_executor();
    on_lte_mode_toggled(state);
    // In the refused rows there is no save to carry out, and the run simply returns.
    io.run();
    auto l = state->lock();
    EXPECT_EQ(l->settings.lte, c.lte_after);
    EXPECT_EQ(l->notice.text, c.notice ? "Your subscription has no servers for this mode." : "");
    // Notice and file exclude each other: a refused switch must not create settings.json.
    EXPECT_EQ(std::filesystem::exists(dir.path() / "settings.json"), !c.notice);
    if (!c.notice) {
      // The store was built with default settings, so a match shows that the state's current
      // settings were written.
      EXPECT_EQ(test::read_file(dir.path() / "settings.json"), settings_text(l->settings));
    }
  }
}

TEST(CoreState, LanguageSelectionIsStoredOnlyWhenTheWindowSwitches) {
  auto state = new_state();
  // "de" stays unstored even though the callback would report success, so the code itself must be
  // an accepted one.
  on_language_selected(state, "de", [](std::string_view) { return true; });
  EXPECT_EQ(state->lock()->settings.language, "system");
  // Here the language is accepted but the window fails to switch, so the old choice is kept.
  on_language_selected(state, "ru", [](std::string_view) { return false; });
  EXPECT_EQ(state->lock()->settings.language, "system");
  std::string seen;
  on_language_selected(state, "en", [&](std::string_view r) { seen = r; return true; });
  EXPECT_EQ(seen, "en");
  EXPECT_EQ(state->lock()->settings.language, "en");
}

TEST(CoreState, DeviceCodeCountdownAndConnectedTime) {
  set_current_language("en");
  AppState s;
  Instant t0 = Clock::now();
  s.device_code.code = std::make_shared<const std::string>("123456");
  s.device_code.deadline = t0 + 600s;
  // The tick both returns the texts to show and updates the state, as the expired flag below
  // shows.
  auto texts = tick_device_code(s, t0);
  EXPECT_EQ(texts.code, "123456");
  EXPECT_TRUE(texts.shown);
  EXPECT_EQ(texts.expiry_text, "Expires in 10:00");
  // 597.999 s are left, and the text says 9:58, which is 598 s: a started second counts as a whole
  // one.
  EXPECT_EQ(tick_device_code(s, t0 + 2s + 1ms).expiry_text, "Expires in 9:58");
  // Seven seconds are left, and the seconds keep two digits.
  EXPECT_EQ(tick_device_code(s, t0 + 593s).expiry_text, "Expires in 0:07");
  // Exactly at the deadline the code is no longer shown, and the expiry is recorded in the state.
  texts = tick_device_code(s, t0 + 600s);
  EXPECT_FALSE(texts.shown);
  EXPECT_TRUE(s.device_code.expired);
  EXPECT_EQ(texts.expiry_text, tr("device_code_expired"));

  EXPECT_EQ(connected_time_text(0s), "0:00:00");
  EXPECT_EQ(connected_time_text(59s), "0:00:59");
  // 3661 s are one hour, one minute and one second. Hours are not folded into days, so 100 h stays
  // 100.
  EXPECT_EQ(connected_time_text(3600s + 61s), "1:01:01");
  EXPECT_EQ(connected_time_text(100h), "100:00:00");
}

TEST(CoreState, CloseRequestRunsOnceAndAFailedStopReopens) {
  FakeUi ui;
  asio::io_context io;
  auto state = new_state();
  ui.attach(*state);
  // Replaces the tunnel's stop step with one that fails, so the close can be followed without a
  // real connection.
  state->wiring.tunnel.stop_for_close = [](StateHandle) -> asio::awaitable<StopResult> {
    co_return StopResult::failed("stop failed");
  };
  EXPECT_TRUE(begin_close(state));
  // A second request while closing is turned away and changes nothing: both generations below
  // stand at 1, not 2.
  EXPECT_FALSE(begin_close(state));
  {
    auto s = state->lock();
    EXPECT_TRUE(s->closing);
    EXPECT_EQ(s->request_generation, 1u);
    EXPECT_EQ(s->connection.operation_generation, 1u);
  }
  bool quit = false, raised = false;
  // The first callback ends the program and the second brings the window back; a failed stop must
  // call only the second.
  asio::co_spawn(io, helper_stop_task(state, [&] { quit = true; }, [&] { raised = true; }), asio::detached);
  io.run();
  EXPECT_FALSE(quit);
  EXPECT_TRUE(raised);
  {
    auto s = state->lock();
    // Clearing the flag is what lets begin_close succeed again further down.
    EXPECT_FALSE(s->closing);
    EXPECT_EQ(s->connection.status_text, "stop failed");
  }
  // With no stop step wired there is nothing that can fail, so the close goes through to quit. The
  // raise callback may then be null.
  state->wiring.tunnel.stop_for_close = nullptr;
  EXPECT_TRUE(begin_close(state));
  io.restart();
  asio::co_spawn(io, helper_stop_task(state, [&] { quit = true; }, nullptr), asio::detached);
  io.run();
  EXPECT_TRUE(quit);
  // The result is the exit status: 0 when no exit step is wired, 1 when that step fails.
  EXPECT_EQ(finish_shutdown(state), 0);
  state->wiring.tunnel.stop_at_exit = [](StateHandle) { return StopResult::failed("x"); };
  EXPECT_EQ(finish_shutdown(state), 1);
}

TEST(CoreState, InitialStateCopiesTheStoredRecord) {
  Secrets sec;
  sec.session = "s";
  sec.imported_subscription = "https://x/sub/abcdefgh";
  ProfileCache cache;
  cache.fetched_at_ms = 42;
  cache.profiles = make_profile_list({prof("a", true, false)});
  sec.profile_cache = cache;
  sec.pending_whitelist_reset = Uuid::random_v4();
  Settings set;
  set.app_routing.mode = RoutingMode::Include;
  AppState s = initial_state(set, sec);
  EXPECT_EQ(s.session, sec.session);
  EXPECT_EQ(s.profiles->size(), 1u);
  // The time comes from the cache's own fetch stamp and not from the moment of loading.
  EXPECT_EQ(s.profile_cache_time_ms, 42u);
  // A stored reset id marks the reset as still pending and is carried over, so the request keeps
  // the same id after a restart.
  EXPECT_TRUE(s.billing.reset_pending);
  EXPECT_EQ(s.billing.reset_request_id, *sec.pending_whitelist_reset);
  // The list kind follows the routing mode: Include leads to the included list.
  EXPECT_EQ(s.app_list_kind, AppListKind::Included);
}

}  // namespace
}  // namespace zarnik
