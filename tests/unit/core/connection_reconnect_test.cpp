/*
 * Changes the selected profile of a live connection and checks how the reconnect stops the old
 * tunnel, starts the new one or puts the old choice back. The tests change the settings under the
 * state lock, then pass a copy of the earlier settings to start_vpn_reconnect, whose tasks run on
 * the fixture's runtime. Results are read from the shared state, the journal and the settings
 * file. The runtime has to settle before the journal or the absence of a new helper is judged,
 * since tasks can still be running once the state shows the outcome.
 */
#include "connection_fixture.hpp"
#include "connection_journal.hpp"
#include "localization/tr.hpp"
#include "features/connection/connection.hpp"

namespace zarnik {
namespace {
using namespace std::chrono_literals;
using zarnik::testing::make_profile;
using test::read_file;

class ReconnectTest : public zarnik::testing::ConnectionTest {
 protected:
  // Connects with the selected "A", then selects `next` and asks for the reconnect.
  void connect_then_select(const std::string& next) {
    state_->lock()->settings.selected_profile = "A";
    on_connect_toggled(state_);
    ASSERT_TRUE(wait_state([](const AppState& s) { return s.connection.connected(); }));
    Settings previous;
    {
      // The copy must be taken before the selection changes, since it is what a failed stop is
      // undone to; the start time is read under the same lock and belongs to the tunnel about to
      // be replaced.
      auto s = state_->lock();
      previous = s->settings;
      s->settings.selected_profile = next;
      first_start_ = s->connection.started_at();
    }
    journal_ = std::make_unique<zarnik::testing::JournalWatch>();
    start_vpn_reconnect(state_, previous);
  }
  std::optional<Instant> first_start_;
  std::unique_ptr<zarnik::testing::JournalWatch> journal_;
};

TEST_F(ReconnectTest, OutcomesOfTheStopAndTheNewStart) {
  struct Case {
    std::vector<std::string> mode;
    const char* next;
    bool connected;
    std::optional<std::string> profile;  // connected profile after
    std::optional<std::string> selected;
    std::string text;
    // False marks the row whose stop runs out, which also selects the 300 ms limit and the check
    // that the start time is unchanged.
    bool settings_written;
  };
  const Case cases[] = {
      {{"profile-decides"}, "B", true, "B", "B", "", true},
      {{"profile-decides"}, "refuse", false, {}, "refuse", tr("vpn_server_unreachable"), true},
      // The old tunnel does not stop: the old choice comes back and nothing is written.
      {{"ignore-close"}, "B", true, "A", "A", tr("vpn_service_stopping"), false},
  };
  for (const auto& c : cases) {
    make_state({make_profile("A"), make_profile("B"), make_profile("refuse")}, c.mode,
               c.settings_written ? 5000ms : 300ms);
    connect_then_select(c.next);
    {
      // The generation is 2 here: 1 for the connect to A and 1 more for the reconnect.
      auto s = state_->lock();
      EXPECT_TRUE(s->connection.busy());
      EXPECT_TRUE(s->connection.reconnecting());
      EXPECT_EQ(s->connection.operation_generation, 2u);
    }
    ASSERT_TRUE(wait_state([](const AppState& s) { return !s.connection.busy(); })) << c.next;
    auto s = state_->lock();
    EXPECT_EQ(s->connection.connected(), c.connected) << c.next;
    EXPECT_EQ(s->connection.connected_profile(), c.profile) << c.next;
    EXPECT_EQ(s->settings.selected_profile, c.selected) << c.next;
    EXPECT_EQ(s->connection.status_text, c.text) << c.next;
    EXPECT_FALSE(s->connection.reconnecting());
    if (c.text.empty()) {
      EXPECT_TRUE(s->connection.tunnel_status().connected);
    }
    if (!c.settings_written) {
      EXPECT_EQ(s->connection.started_at(), first_start_);
    }
    s.unlock();
    // The finished line is written after the state is applied: read the journal once the
    // reconnect's tasks have ended.
    ASSERT_TRUE(fx_->runtime.settle());
    const auto lines = journal_->lines();
    if (c.connected) {
      const std::vector<std::string> expected{
          "app info vpn_reconnect_requested",
          std::string("app info connect_context country=unknown automatic=false lte=false ") +
              "app_mode=system app_count=0",
          "tunnel info linux_tun_stopped", "tunnel info linux_helper_started",
          "tunnel info linux_tun_ready", "app info vpn_reconnect_finished elapsed_ms=N"};
      // A is still connected after a failed stop too, but that row has no new start, so it is left
      // out of this comparison.
      if (c.settings_written) {
        EXPECT_EQ(lines, expected);
      }
    }
    const bool finished =
        !lines.empty() && lines.back() == "app info vpn_reconnect_finished elapsed_ms=N";
    EXPECT_EQ(finished, c.settings_written) << c.next;
    if (c.settings_written) {
      ASSERT_TRUE(test::wait_until([&] {
        return read_file(settings_file()).find(std::string("\"") + c.next + "\"") != std::string::npos;
      })) << c.next;
    } else {
      // Earlier rows wrote their settings, so make_state has to give this row a path with no file
      // left on it.
      EXPECT_FALSE(std::filesystem::exists(settings_file()));
    }
  }
}

TEST_F(ReconnectTest, NotConnectedOnlySavesAndNoProfileUndoes) {
  make_state({make_profile("A"), make_profile("B")}, {"connected"});
  Settings previous = state_->lock()->settings;
  state_->lock()->settings.selected_profile = "B";
  start_vpn_reconnect(state_, previous);
  ASSERT_TRUE(test::wait_until(
      [&] { return read_file(settings_file()).find("\"B\"") != std::string::npos; }));
  EXPECT_EQ(state_->lock()->connection.operation_generation, 0u);

  // Connected, but the new setting finds no profile: the old copy comes back, nothing starts.
  make_state({make_profile("A")}, {"connected"});
  on_connect_toggled(state_);
  ASSERT_TRUE(wait_state([](const AppState& s) { return s.connection.connected(); }));
  previous = state_->lock()->settings;
  {
    auto s = state_->lock();
    s->settings.lte = true;  // no LTE profile exists
    s->account = Account{};
    s->account->status = "active";
  }
  start_vpn_reconnect(state_, previous);
  // Read without a wait, so the undo must be complete when the call returns.
  auto s = state_->lock();
  EXPECT_EQ(s->settings, previous);
  EXPECT_TRUE(s->connection.connected());
  EXPECT_EQ(s->connection.operation_generation, 1u);
}

TEST_F(ReconnectTest, CloseDuringTheStopStartsNoConnect) {
  make_state({make_profile("A"), make_profile("B")}, {"slow-stop", "300"});
  connect_then_select("B");
  {
    // Sets by hand what a close sets: the number goes from 2 to 3, so the answer of the stop begun
    // under 2 is stale.
    auto s = state_->lock();
    s->closing = true;
    ++s->connection.operation_generation;
  }
  // The helper goes away when the stop ends, and settle then gives a wrongly begun start the time
  // to show itself.
  ASSERT_TRUE(test::wait_until([&] { return !state_->tunnel->helper.has_value(); }));
  ASSERT_TRUE(fx_->runtime.settle());  // every task of the reconnect has ended
  EXPECT_FALSE(state_->tunnel->helper.has_value());  // no new helper was started
  EXPECT_TRUE(state_->lock()->connection.busy());      // nothing applied
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

}  // namespace
}  // namespace zarnik
