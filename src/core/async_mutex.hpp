#pragma once
// An asynchronous mutex for Asio coroutines: waiting suspends the task, never a thread.
// Waiters are served in arrival order; each resumes on its own associated executor.
#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace zarnik {

class AsyncMutex {
 public:
  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (m_) std::exchange(m_, nullptr)->unlock();
    }
    bool owns() const { return m_ != nullptr; }

   private:
    AsyncMutex* m_ = nullptr;
  };

  // Completes (with no arguments) once the mutex is held by the caller; call unlock() after.
  template <class Token>
  auto async_lock(Token&& token) {
    return boost::asio::async_initiate<Token, void()>(
        [this](auto handler) {
          // The concrete handler type is known only here: wrap it with a post to its executor.
          auto h = std::make_shared<decltype(handler)>(std::move(handler));
          std::function<void()> resume = [h] {
            auto ex = boost::asio::get_associated_executor(*h);
            boost::asio::post(ex, [h] { std::move (*h)(); });
          };
          std::unique_lock lk(m_);
          if (!locked_) {
            locked_ = true;
            lk.unlock();
            resume();
            return;
          }
          waiters_.push_back(std::move(resume));
        },
        token);
  }

  // `auto g = co_await m.lock();` holds the mutex until g goes away.
  boost::asio::awaitable<Guard> lock() {
    co_await async_lock(boost::asio::use_awaitable);
    co_return Guard(this);
  }

  bool try_lock() {
    std::lock_guard lk(m_);
    if (locked_) return false;
    locked_ = true;
    return true;
  }

  void unlock() {
    std::unique_lock lk(m_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    lk.unlock();
    // Ownership passes straight to the next waiter.
    next();
  }

  bool locked() const {
    std::lock_guard lk(m_);
    return locked_;
  }

 private:
  mutable std::mutex m_;
  bool locked_ = false;
  std::deque<std::function<void()>> waiters_;
};

}  // namespace zarnik
