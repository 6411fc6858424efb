#pragma once
// Asio's awaitable operators (|| and &&) cancel the losers through per-operation cancellation
// signals, which are not thread-safe. On the runtime's threads the branches of one race would
// run, finish and cancel each other on different threads at once; a race therefore runs as a
// task of its own on a fresh strand. Cancellation of the caller still reaches it.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

namespace zarnik {

// `race` must not have started; its body, and every branch it spawns, runs on the strand.
template <typename T>
boost::asio::awaitable<T> on_own_strand(boost::asio::awaitable<T> race) {
  auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  co_return co_await boost::asio::co_spawn(strand, std::move(race), boost::asio::use_awaitable);
}

}  // namespace zarnik
