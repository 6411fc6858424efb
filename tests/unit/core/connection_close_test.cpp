#include "connection_fixture.hpp"
#include "localization/tr.hpp"
#include "features/connection/connection.hpp"
#include "core/lifecycle.hpp"

#include <atomic>

namespace zarnik {
namespace {
using namespace std::chrono_literals;
using zarnik::testing::make_profile;

class CloseStopTest : public zarnik::testing::ConnectionTest {
 protected:
  // The close request as the window raises it, with the stop of connection control.
  void close_window() {
    auto* kept = state_->tunnel.get();
    install_connection_control(state_);
    ASSERT_EQ(state_->tunnel.get(), kept);  // an existing client stays
    ASSERT_TRUE(begin_close(state_));
    await(helper_stop_task(state_, [this] { ++quits_; }, [this] { ++raises_; }));
  }
  std::atomic<int> quits_{0}, raises_{0};
};

TEST_F(CloseStopTest, CloseStopsTheHelperOrKeepsTheWindowWithTheError) {
  struct Case {
    std::vector<std::string> mode;
    bool quit;
    bool connected_after;
    std::string text;
  };
  const Case cases[] = {
      {{"connected"}, true, false, ""},
      {{"ignore-close"}, false, true, tr("vpn_service_stopping")},
  };
  for (const auto& c : cases) {
    quits_ = raises_ = 0;
    make_state({make_profile("A")}, c.mode, c.quit ? 5000ms : 300ms);
    on_connect_toggled(state_);
    ASSERT_TRUE(wait_state([](const AppState& s) { return s.connection.connected(); }));
    close_window();
    EXPECT_EQ(quits_ > 0, c.quit);
    EXPECT_EQ(raises_ > 0, !c.quit);
    auto s = state_->lock();
    if (!c.quit) {
      EXPECT_FALSE(s->closing);
      EXPECT_TRUE(s->connection.connected());
      EXPECT_FALSE(s->connection.busy());
      EXPECT_EQ(s->connection.status_text, c.text);
    }
    EXPECT_EQ(state_->tunnel->helper.has_value(), !c.quit);
    s.unlock();
    if (!c.quit) {
      // Once the helper is gone (here: the requested kill), the next close goes through.
      close_window();
      EXPECT_EQ(quits_, 1);
      EXPECT_FALSE(state_->tunnel->helper.has_value());
    }
  }
}

TEST_F(CloseStopTest, StopAtExitWithAndWithoutAHelper) {
  make_state({make_profile("A")}, {"connected"});
  install_connection_control(state_);
  EXPECT_EQ(finish_shutdown(state_), 0);
  on_connect_toggled(state_);
  ASSERT_TRUE(wait_state([](const AppState& s) { return s.connection.connected(); }));
  EXPECT_EQ(finish_shutdown(state_), 0);
  EXPECT_FALSE(state_->tunnel->helper.has_value());

  // Started without one, the state gets the client of the installed helper.
  auto bare = make_shared_state(AppState{}, nullptr);
  install_connection_control(bare);
  ASSERT_TRUE(bare->tunnel);
  EXPECT_EQ(bare->tunnel->settings().command.program, "/usr/bin/pkexec");
}

}  // namespace
}  // namespace zarnik
