#pragma once
// Cancellation with deadlines, shaped for poll(): a context is done once it (or a parent) was
// cancelled or its deadline passed. Its descriptor becomes readable on cancel; waiters take the
// deadline into their poll timeout.
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/failure.hpp"
#include "unique_fd.hpp"

namespace zarnik::helper {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class Context : public std::enable_shared_from_this<Context> {
 public:
  static std::shared_ptr<Context> root();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // A child that ends with this one, or when `limit` has passed.
  std::shared_ptr<Context> child(std::optional<milliseconds> limit = std::nullopt) const;
  void cancel();
  bool done() const;
  // The stop (cancelled) or the expiry; only meaningful once done().
  Failure reason() const;
  int fd() const { return efd_.get(); }
  std::optional<Clock::time_point> deadline() const { return deadline_; }
  // Milliseconds until the deadline for poll(), capped by `cap` (-1: none).
  int poll_timeout(int cap = -1) const;
  // Sleeps up to `d`; false when the context ended first.
  bool sleep_for(milliseconds d) const;

 private:
  Context();
  void mark_cancelled();

  UniqueFd efd_;
  std::atomic<bool> cancelled_{false};
  std::optional<Clock::time_point> deadline_;
  mutable std::mutex mu_;
  mutable std::vector<std::weak_ptr<Context>> children_;
};

// Waits until one of `fds` is readable (or hung up) or `ctx` is done. Returns the index of the
// ready descriptor, or -1 when the context ended.
int wait_readable(const Context& ctx, std::initializer_list<int> fds);

// A one-slot queue that can be polled: its descriptor becomes readable once a value is in or
// the queue was closed.
template <class T>
class Slot {
 public:
  Slot();
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  // Puts a value when the slot is empty and open; false otherwise (never blocks).
  bool put(T value);
  void close();
  bool ready() const;
  std::optional<T> peek() const;
  int fd() const { return efd_.get(); }

 private:
  void signal();
  UniqueFd efd_;
  mutable std::mutex mu_;
  std::optional<T> value_;
  bool closed_ = false;
};

}  // namespace zarnik::helper

#include "base/slot_impl.hpp"
