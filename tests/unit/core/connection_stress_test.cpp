// Toggles, close requests and stale helper answers at once on the runtime's threads, with the
// real tasks over the fake helper. Only what must hold at every step and at the end is checked,
// never how the steps interleave.
#include "connection_fixture.hpp"
#include "core/connection_rules.hpp"
#include "core/lifecycle.hpp"
#include "features/connection/connection.hpp"

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include <atomic>
#include <random>

namespace zarnik {
namespace {
using namespace std::chrono_literals;
using zarnik::testing::make_profile;

class ConnectionStressTest : public zarnik::testing::ConnectionTest {};

// The kind and the marks, to compare one moment with another.
std::string shown(const ConnectionState& c) {
  return fmt::format("{} busy={} connecting={} connected={} text={}", c.kind.index(), c.busy(), c.connecting(),
                     c.connected(), c.status_text);
}

TEST_F(ConnectionStressTest, NoStaleAnswerIsTakenAndNothingMovesWhileClosing) {
  make_state({make_profile("A")}, {"connected"});
  std::atomic<int> moved_while_closing{0}, stale_taken{0}, done{0};

  // One close: nothing may change the connection until it is called off (its stop failed);
  // then the connection is put back as that failure puts it.
  auto close_and_call_off = [this, &moved_while_closing, &done] {
    if (!begin_close(state_)) {
      done += 2;  // no call-off follows
      return;
    }
    const std::string at_close = shown(state_->lock()->connection);
    boost::asio::post(io(), [this, at_close, &moved_while_closing, &done] {
      {
        auto s = state_->lock();
        if (shown(s->connection) != at_close) ++moved_while_closing;
        connection::close_stop_failed(*s);
        s->closing = false;
      }
      ++done;
    });
    ++done;
  };
  auto toggle = [this, &done] {
    state_->lock()->connection.last_toggle.reset();  // no cool-down between the test's toggles
    on_connect_toggled(state_);
    ++done;
  };
  auto stale_answers = [this, &stale_taken, &done](std::uint64_t back) {
    {
      auto s = state_->lock();
      const std::uint64_t old = s->connection.operation_generation - back;
      TunnelStatus up;
      up.connected = true;
      up.status = "connected";
      stale_taken += connection::connect_answered(*s, old, up);
      stale_taken += connection::disconnect_answered(*s, old, StopResult::done());
      stale_taken += connection::account_stop_answered(*s, old, StopResult::failed("stuck"));
      stale_taken += connection::reconnect_stop_failed(*s, old, "stuck");
      stale_taken += connection::helper_gone(*s, old, "gone");
    }
    ++done;
  };

  // Rounds of jobs posted at once; every fourth round lets the running tasks end first, so
  // that helper answers land both among the jobs and after them.
  std::mt19937 pick(7);
  int jobs = 0;
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < 10; ++i) {
      const unsigned r = pick() % 10;
      if (r < 5) {
        boost::asio::post(io(), toggle);
      } else if (r < 7) {
        boost::asio::post(io(), close_and_call_off);
        ++jobs;  // its call-off counts as one more
      } else {
        boost::asio::post(io(), [stale_answers, back = 1 + pick() % 3] { stale_answers(back); });
      }
      ++jobs;
    }
    ASSERT_TRUE(test::wait_until([&] { return done.load() == jobs; })) << done.load() << " of " << jobs;
    if (round % 4 == 3) ASSERT_TRUE(fx_->runtime.settle());
  }
  ASSERT_TRUE(fx_->runtime.settle());

  EXPECT_EQ(moved_while_closing.load(), 0);
  EXPECT_EQ(stale_taken.load(), 0);
  auto s = state_->lock();
  // Every operation ended: its own answer or a called-off close settled it.
  EXPECT_FALSE(s->connection.busy()) << shown(s->connection);
  EXPECT_FALSE(s->closing);
  EXPECT_GT(s->connection.operation_generation, 0u);
}

}  // namespace
}  // namespace zarnik
