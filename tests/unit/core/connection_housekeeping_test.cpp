#include "connection_fixture.hpp"
#include "connection_journal.hpp"
#include "localization/tr.hpp"
#include "features/connection/connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <atomic>

namespace zarnik {
namespace {
using namespace std::chrono_literals;
using zarnik::testing::make_profile;

class HousekeepingTest : public zarnik::testing::ConnectionTest {
 protected:
  void start(std::chrono::milliseconds period = 50ms) {
    HousekeepingCalls calls;
    calls.start_session = [this](const StateHandle&) { ++sessions_; };
    calls.start_account_refresh = [this](const StateHandle&) { ++refreshes_; };
    boost::asio::co_spawn(io(), housekeeping_task(state_, calls, period),
                          boost::asio::detached);
  }
  void connect() {
    on_connect_toggled(state_);
    ASSERT_TRUE(wait_state([](const AppState& s) { return !s.connection.busy(); }));
  }
  pid_t helper_pid() {
    auto guard = await(state_->tunnel->slot.lock());
    return state_->tunnel->helper ? state_->tunnel->helper->pid() : -1;
  }
  // The process has ended and is not reaped yet (nobody checked it).
  static bool ended_unreaped(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
  }
  std::atomic<int> sessions_{0}, refreshes_{0};
};

TEST_F(HousekeepingTest, AHelperThatEndsByItselfTurnsTheStateDisconnected) {
  make_state({make_profile("A")}, {"die-after", "200"});
  connect();
  ASSERT_TRUE(state_->lock()->connection.connected());
  zarnik::testing::JournalWatch journal;
  start();
  ASSERT_TRUE(wait_state([](const AppState& s) { return !s.connection.connected(); }));
  EXPECT_EQ(journal.lines("tunnel"), std::vector<std::string>{"tunnel warn linux_helper_exited"});
  auto s = state_->lock();
  EXPECT_EQ(s->connection.status_text, tr("vpn_disconnected_unexpectedly"));
  EXPECT_FALSE(s->connection.connected_profile().has_value());
  EXPECT_FALSE(s->connection.tunnel_status().connected);
  EXPECT_FALSE(state_->tunnel->helper.has_value());
}

TEST_F(HousekeepingTest, NoHelperIsWatchedWhileBusyOrClosing) {
  struct Case {
    const char* name;
    std::function<void(AppState&)> prepare;
  };
  const Case cases[] = {
      {"busy", [](AppState& s) { std::get<conn::Connected>(s.connection.kind).stopping = true; }},
      {"closing", [](AppState& s) { s.closing = true; }},
  };
  for (const auto& c : cases) {
    make_state({make_profile("A")}, {"die-after", "100"});
    {
      auto s = state_->lock();
      s->session.reset();  // a session step would be due
    }
    connect();
    {
      auto s = state_->lock();
      c.prepare(*s);
    }
    const pid_t pid = state_->tunnel->helper->pid();
    sessions_ = 0;
    start(30ms);
    // The helper has ended, so a check would see it; over many rounds none looks.
    ASSERT_TRUE(test::wait_until([&] { return ended_unreaped(pid); })) << c.name;
    EXPECT_TRUE(test::stays(
        [&] {
          auto s = state_->lock();
          return s->connection.connected() && s->connection.status_text.empty() && state_->tunnel->helper.has_value();
        },
        400ms))
        << c.name;
    if (std::string(c.name) == "closing") {
      EXPECT_EQ(sessions_, 0) << c.name;
    }
  }
}

TEST_F(HousekeepingTest, StartsTheSessionStepOrTheAccountRefreshWhenDue) {
  struct Case {
    const char* name;
    std::function<void(AppState&)> prepare;
    bool session, refresh;
  };
  const Case cases[] = {
      {"no session", [](AppState& s) { s.session.reset(); }, true, false},
      {"session attempt recent",
       [](AppState& s) {
         s.session.reset();
         s.last_session_attempt = Clock::now();
       },
       false, false},
      {"session held", [](AppState&) {}, false, true},
      {"imported link only",
       [](AppState& s) {
         s.session.reset();
         s.account_request_running = true;  // no session step now
         s.imported_subscription = "https://sub.example/sub/abcdefgh";
       },
       false, false},
      {"refresh recent", [](AppState& s) { s.refresh_started_at = Clock::now(); }, false, false},
      {"request running", [](AppState& s) { s.account_request_running = true; }, false, false},
  };
  for (const auto& c : cases) {
    make_state({}, {"connected"});
    {
      auto s = state_->lock();
      c.prepare(*s);
    }
    sessions_ = 0;
    refreshes_ = 0;
    start(30ms);
    if (c.session || c.refresh) {
      EXPECT_TRUE(test::wait_until([&] { return (!c.session || sessions_ > 0) && (!c.refresh || refreshes_ > 0); }))
          << c.name;
    }
    // What is not due is not started, round after round.
    EXPECT_TRUE(test::stays([&] { return (c.session || sessions_ == 0) && (c.refresh || refreshes_ == 0); }, 250ms))
        << c.name;
  }
}

TEST_F(HousekeepingTest, AStopThatRanOutIsFinishedOnceTheHelperIsGone) {
  // Disconnect whose stop runs out: still shown connected with the stop's text, until the
  // helper is gone; then disconnected without an error.
  make_state({make_profile("A")}, {"ignore-close"}, 200ms);
  connect();
  state_->lock()->connection.last_toggle = Clock::now() - 1s;
  on_connect_toggled(state_);
  ASSERT_TRUE(wait_state([](const AppState& s) { return !s.connection.busy(); }));
  ASSERT_EQ(state_->lock()->connection.status_text, tr("vpn_service_stopping"));
  ASSERT_TRUE(state_->lock()->connection.connected());
  zarnik::testing::JournalWatch journal;
  start();
  ASSERT_TRUE(wait_state([](const AppState& s) { return !s.connection.connected(); }));
  EXPECT_EQ(journal.lines("tunnel"), std::vector<std::string>{"tunnel info linux_tun_stopped"});
  EXPECT_EQ(state_->lock()->connection.status_text, "");
  EXPECT_FALSE(state_->tunnel->helper.has_value());
}

TEST_F(HousekeepingTest, AFailedConnectWhoseStopRanOutDoesNotBlockTheNextConnect) {
  make_state({make_profile("A")}, {"error-stay", "server_unreachable"}, 200ms);
  connect();
  ASSERT_EQ(state_->lock()->connection.status_text, tr("vpn_server_unreachable"));
  ASSERT_TRUE(state_->tunnel->helper.has_value());
  start();
  ASSERT_TRUE(test::wait_until([&] { return helper_pid() < 0; }));
  EXPECT_EQ(state_->lock()->connection.status_text, tr("vpn_server_unreachable"));
  EXPECT_FALSE(state_->lock()->connection.connected());
}

}  // namespace
}  // namespace zarnik
