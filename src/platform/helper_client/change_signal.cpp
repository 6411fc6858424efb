#include "platform/helper_client/change_signal.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <utility>

namespace zarnik::helper_client {
namespace asio = boost::asio;

std::uint64_t ChangeSignal::version() const {
  std::lock_guard lk(m_);
  return version_;
}

bool ChangeSignal::changed_since(std::uint64_t since) const {
  std::lock_guard lk(m_);
  return closed_ || version_ != since;
}

void ChangeSignal::wake_all(std::unique_lock<std::mutex>& lk) {
  auto waiters = std::move(waiters_);
  waiters_.clear();
  lk.unlock();
  for (auto& [id, wake] : waiters) wake(false);
}

void ChangeSignal::signal() {
  std::unique_lock lk(m_);
  ++version_;
  wake_all(lk);
}

void ChangeSignal::close() {
  std::unique_lock lk(m_);
  closed_ = true;
  wake_all(lk);
}

asio::awaitable<void> ChangeSignal::wait_change(std::uint64_t since) {
  // Named before the co_await: a capturing lambda written inside one is destroyed twice by g++ 12.
  auto initiation = [this, since](auto handler) {
    using Handler = decltype(handler);
    auto h = std::make_shared<Handler>(std::move(handler));
    auto ex = asio::get_associated_executor(*h);
    auto complete = [h, ex](bool aborted) {
      boost::system::error_code ec;
      if (aborted) ec = asio::error::operation_aborted;
      asio::post(ex, [h, ec] { std::move(*h)(ec); });
    };
    std::unique_lock lk(m_);
    if (closed_ || version_ != since) {
      lk.unlock();
      complete(false);
      return;
    }
    const std::uint64_t id = next_waiter_++;
    waiters_.emplace(id, complete);
    auto slot = asio::get_associated_cancellation_slot(*h);
    if (slot.is_connected()) {
      // Whoever takes the waiter out of the map first completes it: a signal or this.
      slot.assign([this, id](asio::cancellation_type) {
        std::unique_lock lock(m_);
        auto it = waiters_.find(id);
        if (it == waiters_.end()) return;
        auto wake = std::move(it->second);
        waiters_.erase(it);
        lock.unlock();
        wake(true);
      });
    }
    lk.unlock();
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code)>(
      initiation, asio::use_awaitable);
}

}  // namespace zarnik::helper_client
