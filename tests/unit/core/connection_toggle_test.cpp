/*
 * Presses the connect toggle in different situations and follows the press into the operation it
 * starts, with a helper process whose behaviour is set by the mode words given to make_state. A
 * press is ignored, leaves a notice, queues a connect or begins an operation under a new number,
 * which the tests see at once in the shared state. The end of the operation is awaited through the
 * state, and the outcome lines of a connect are read after the runtime settles. A press soon after
 * an accepted one needs the last toggle time moved back, or the cool-down swallows it.
 */
#include "connection_fixture.hpp"
#include "connection_journal.hpp"
#include "localization/tr.hpp"
#include "features/connection/connection.hpp"

namespace zarnik {
namespace {
using namespace std::chrono_literals;
using zarnik::testing::make_profile;

class ConnectToggleTest : public zarnik::testing::ConnectionTest {};

TEST_F(ConnectToggleTest, IgnoredTogglesChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(AppState&)> prepare;
  };
  // Each name is also the reason expected in the journal, except busy, which is reported as
  // operation_busy. A press 300 ms ago is still inside the cool-down, while 950 ms, used in the
  // next test, is past it.
  const Case cases[] = {
      {"cooldown", [](AppState& s) { s.connection.last_toggle = Clock::now() - 300ms; }},
      {"busy", [](AppState& s) { s.connection.kind = conn::Disconnecting{}; }},
      {"closing", [](AppState& s) { s.closing = true; }},
  };
  for (const auto& c : cases) {
    make_state({make_profile("A")}, {"connected"});
    {
      auto s = state_->lock();
      c.prepare(*s);
    }
    const AppState before = *state_->lock();
    zarnik::testing::JournalWatch journal;
    on_connect_toggled(state_);
    EXPECT_EQ(journal.lines(), std::vector<std::string>{std::string("app info vpn_action_ignored reason=") +
                                                        (c.name == std::string("busy") ? "operation_busy" : c.name)});
    auto s = state_->lock();
    EXPECT_EQ(s->connection.operation_generation, before.connection.operation_generation) << c.name;
    EXPECT_EQ(s->connection.connecting(), false) << c.name;
    // An ignored press must not renew the last toggle time either, or repeated presses would keep
    // the cool-down from ending.
    EXPECT_EQ(s->connection.last_toggle, before.connection.last_toggle) << c.name;
  }
  // A started helper leaves this file, so its absence shows that none of the presses started one.
  EXPECT_FALSE(std::filesystem::exists(record_));
}

TEST_F(ConnectToggleTest, ConnectPicksTheProfileAndEndsConnected) {
  // The second mode word is the ping the helper reports, found again below as ping_ms 5.
  make_state({make_profile("Auto", true), make_profile("Berlin", false, "de")}, {"connected", "5"});
  {
    auto s = state_->lock();
    s->settings.selected_profile = "Berlin";
    s->settings.app_routing.mode = RoutingMode::Exclude;
    s->settings.app_routing.excluded = {{"Mail", "/usr/bin/mail"}};
    s->connection.last_toggle = Clock::now() - 950ms;  // the cool-down is over
  }
  zarnik::testing::JournalWatch journal;
  on_connect_toggled(state_);
  {
    auto s = state_->lock();
    EXPECT_EQ(s->connection.operation_generation, 1u);
    EXPECT_TRUE(s->connection.started_at().has_value());
  }
  ASSERT_TRUE(wait_state([](const AppState& s) { return !s.connection.busy(); }));
  auto s = state_->lock();
  // Refers into the state guarded by s, so it must not be used after the unlock.
  const auto& c = s->connection;
  EXPECT_TRUE(c.connected());
  EXPECT_FALSE(c.connecting());
  EXPECT_EQ(c.status_text, "");
  EXPECT_EQ(c.connected_profile(), "Berlin");
  ASSERT_TRUE(c.routing_in_force() != nullptr);
  EXPECT_EQ(c.routing_in_force()->mode, RoutingMode::Exclude);
  EXPECT_EQ(c.routing_in_force()->apps.size(), 1u);
  EXPECT_TRUE(c.tunnel_status().connected);
  EXPECT_EQ(c.tunnel_status().ping_ms, 5u);
  EXPECT_EQ(sent_line(), "{\"name\":\"Berlin\",\"outbounds\":[]}");
  // The lock is given up before settle, because the tasks waited for may need it to finish.
  s.unlock();
  ASSERT_TRUE(fx_->runtime.settle());  // the outcome line follows the state
  EXPECT_EQ(journal.lines("app"),
            (std::vector<std::string>{
                "app info connect_context country=de automatic=false lte=false app_mode=exclude app_count=1",
                "app info vpn_operation outcome=ok connected=true elapsed_ms=N"}));
}

TEST_F(ConnectToggleTest, RefusedConnectEndsDisconnectedWithTheMappedText) {
  make_state({make_profile("A")}, {"error", "server_unreachable"});
  zarnik::testing::JournalWatch journal;
  on_connect_toggled(state_);
  ASSERT_TRUE(wait_state([](const AppState& s) { return !s.connection.busy(); }));
  auto s = state_->lock();
  EXPECT_FALSE(s->connection.connected());
  EXPECT_FALSE(s->connection.connecting());
  EXPECT_FALSE(s->connection.started_at().has_value());
  EXPECT_EQ(s->connection.status_text, tr("vpn_server_unreachable"));
  EXPECT_FALSE(state_->tunnel->helper.has_value());
  s.unlock();
  ASSERT_TRUE(fx_->runtime.settle());  // the outcome line follows the state
  EXPECT_EQ(journal.lines("app").back(), "app warn vpn_operation outcome=error connected=false elapsed_ms=N");
}

TEST_F(ConnectToggleTest, WithoutProfilesTheConnectWaitsOrAsksForALink) {
  make_state({}, {"connected"});
  on_connect_toggled(state_);
  {
    auto s = state_->lock();
    EXPECT_EQ(s->notice.text, tr("subscription_link_first"));
    EXPECT_FALSE(s->connection.connecting());
    EXPECT_EQ(s->connection.operation_generation, 0u);
    // Profiles on their way: the connect is queued instead.
    s->notice = StatusNotice{};
    s->account_request_running = true;
  }
  // The first press was answered with a notice alone and started no cool-down, so this one is
  // taken at once.
  on_connect_toggled(state_);
  {
    auto s = state_->lock();
    EXPECT_TRUE(s->connection.queued());
    EXPECT_TRUE(s->connection.connecting());
    EXPECT_TRUE(s->connection.queued());
    EXPECT_FALSE(s->connection.busy());
    EXPECT_EQ(s->connection.operation_generation, 0u);
    EXPECT_EQ(s->notice.text, "");
    // The accepted press set the toggle time; without moving it back the next press would be
    // ignored.
    s->connection.last_toggle = Clock::now() - 1s;
  }
  // Pressed again while queued: the waiting connect is withdrawn.
  on_connect_toggled(state_);
  ASSERT_TRUE(wait_state([](const AppState& s) { return !s.connection.busy(); }));
  auto s = state_->lock();
  // Queueing left the number at 0; withdrawing the connect is an operation of its own and makes it
  // 1, though no helper was ever started.
  EXPECT_EQ(s->connection.operation_generation, 1u);
  EXPECT_FALSE(s->connection.queued());
  EXPECT_FALSE(s->connection.connecting());
  EXPECT_FALSE(s->connection.queued());
  EXPECT_FALSE(std::filesystem::exists(record_));
}

TEST_F(ConnectToggleTest, DisconnectStopsTheHelperOrKeepsTheConnectionWhenTheStopFails) {
  struct Case {
    std::vector<std::string> mode;
    bool connected_after;
    std::string text_after;
  };
  const Case cases[] = {
      {{"connected"}, false, ""},
      {{"ignore-close"}, true, tr("vpn_service_stopping")},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(record_);
    // A short stop limit only where the stop is meant to run out.
    make_state({make_profile("A")}, c.mode, c.connected_after ? 300ms : 5000ms);
    on_connect_toggled(state_);
    ASSERT_TRUE(wait_state([](const AppState& s) { return s.connection.connected(); }));
    state_->lock()->connection.last_toggle = Clock::now() - 1s;
    zarnik::testing::JournalWatch journal;
    on_connect_toggled(state_);
    {
      auto s = state_->lock();
      // The connect was operation 1 and the disconnect is 2; the connection stops counting as
      // connected as soon as the stop begins.
      EXPECT_EQ(s->connection.operation_generation, 2u);
      EXPECT_FALSE(s->connection.connected());
      EXPECT_FALSE(s->connection.connecting());
    }
    ASSERT_TRUE(wait_state([](const AppState& s) { return !s.connection.busy(); }));
    auto s = state_->lock();
    EXPECT_EQ(s->connection.connected(), c.connected_after);
    EXPECT_EQ(s->connection.status_text, c.text_after);
    EXPECT_EQ(s->connection.connected_profile().has_value(), c.connected_after);
    // A failed stop keeps hold of the helper, matching the state that goes back to connected.
    EXPECT_EQ(state_->tunnel->helper.has_value(), c.connected_after);
    s.unlock();
    // A disconnect journals no connect context.
    EXPECT_EQ(journal.lines("app"),
              std::vector<std::string>{c.connected_after
                                           ? "app warn vpn_operation outcome=error connected=true elapsed_ms=N"
                                           : "app info vpn_operation outcome=ok connected=false elapsed_ms=N"});
  }
}

TEST_F(ConnectToggleTest, CloseDuringAConnectDropsItsResultAndStopsItsHelper) {
  // This mode gives no answer, which keeps the connect open until the close comes.
  make_state({make_profile("A")}, {"hang"});
  zarnik::testing::JournalWatch journal;
  on_connect_toggled(state_);
  // Waits for the helper to be running, so that the close has something to stop.
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(record_); }));
  {
    auto s = state_->lock();
    s->closing = true;
    // The connect runs under 1 and the number becomes 2, so whatever it still answers no longer
    // matches and is dropped without an outcome line.
    ++s->connection.operation_generation;
  }
  EXPECT_TRUE(await(stop_helper_for_close(state_)).ok());
  EXPECT_FALSE(state_->tunnel->helper.has_value());
  ASSERT_TRUE(fx_->runtime.settle());  // the dropped connect has ended
  auto s = state_->lock();
  // Dropped: the marks stay as the accepted connect left them; no error text appears.
  EXPECT_TRUE(s->connection.connecting());
  EXPECT_FALSE(s->connection.connected());
  EXPECT_EQ(s->connection.status_text, "");
  for (const auto& line : journal.lines("app")) EXPECT_EQ(line.find("vpn_operation"), std::string::npos);
}

}  // namespace
}  // namespace zarnik
