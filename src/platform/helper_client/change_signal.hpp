#pragma once
// A change notification without payload: every signal raises the version; a waiter that took
// the version before a signal sees the change. Closing counts as a change for ever after.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace zarnik::helper_client {

class ChangeSignal {
 public:
  std::uint64_t version() const;
  // True when a signal came after `since` was taken, or the signal is closed.
  bool changed_since(std::uint64_t since) const;
  void signal();
  void close();
  // Completes once changed_since(since) holds; can be cancelled (it then throws).
  boost::asio::awaitable<void> wait_change(std::uint64_t since);

 private:
  void wake_all(std::unique_lock<std::mutex>& lk);

  mutable std::mutex m_;
  std::uint64_t version_ = 0;
  bool closed_ = false;
  std::uint64_t next_waiter_ = 0;
  std::map<std::uint64_t, std::function<void(bool aborted)>> waiters_;
};

}  // namespace zarnik::helper_client
