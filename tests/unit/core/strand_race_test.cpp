#include "core/strand_race.hpp"
#include "core_fixture.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>

namespace zarnik {
namespace {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

struct Overlap {
  std::atomic<int> inside{0};
  std::atomic<int> seen{0};
};

// A branch that works in many short slices and yields between them.
asio::awaitable<void> busy(Overlap& o, int slices) {
  for (int i = 0; i < slices; ++i) {
    if (o.inside.fetch_add(1) != 0) o.seen.fetch_add(1);
    for (volatile int k = 0; k < 5000; k = k + 1) {
    }
    o.inside.fetch_sub(1);
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
}

asio::awaitable<std::size_t> race_of_two(Overlap& o) {
  auto r = co_await (busy(o, 300) || busy(o, 600));
  co_return r.index();
}

asio::awaitable<void> forever() {
  asio::steady_timer t(co_await asio::this_coro::executor, 1h);
  co_await t.async_wait(asio::use_awaitable);
}

asio::awaitable<std::size_t> cancelled_from_outside() {
  asio::steady_timer t(co_await asio::this_coro::executor, 20ms);
  auto r = co_await (on_own_strand(forever()) || t.async_wait(asio::use_awaitable));
  co_return r.index();
}

TEST(StrandRace, BranchesOfARaceNeverRunAtOnceOnTheRuntimesThreads) {
  test::Runtime runtime(4);
  for (int round = 0; round < 5; ++round) {
    Overlap o;
    EXPECT_EQ(runtime.run(on_own_strand(race_of_two(o))), 0u);  // the shorter one wins
    EXPECT_EQ(o.seen.load(), 0) << "round " << round;
  }
}

TEST(StrandRace, ACancelOfTheCallerEndsTheRace) {
  test::Runtime runtime(4);
  // The outer race runs on a strand too; its timer wins and cancels the endless inner race.
  EXPECT_EQ(runtime.run(on_own_strand(cancelled_from_outside()), 10s), 1u);
}

}  // namespace
}  // namespace zarnik
