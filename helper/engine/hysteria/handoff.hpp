#pragma once
// Bytes or datagrams of one flow between two event loops: the flow's loop (TUN, TCP stack, the
// application's socket) and the loop of the QUIC connection. One direction each; the writer
// appends chunks under a lock, the reader takes them. A side is woken only while it waits, by
// one post to its loop for the whole batch that came meanwhile, never once per chunk.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/runtime.hpp"

namespace zarnik::engine::hysteria {

class Signal;

// Lets one coroutine of a loop sleep until another thread wakes it; it re-checks its condition.
// Holds no timer of its own: the sleeping coroutine's frame does, so a loop that goes away takes
// its timers with it.
class Waker {
 public:
  explicit Waker(asio::any_io_executor ex) : ex_(std::move(ex)) {}
  const asio::any_io_executor& executor() const { return ex_; }
  // On the waker's loop.
  asio::awaitable<void> sleep();
  // A timer that wake() ends, for a sleep that something else may end as well.
  std::shared_ptr<asio::steady_timer> arm();
  void wake();

 private:
  asio::any_io_executor ex_;
  std::vector<std::weak_ptr<asio::steady_timer>> sleepers_;
};

class Handoff : public std::enable_shared_from_this<Handoff> {
 public:
  // `bound`: bytes queued before a writer waits (write) or a datagram is dropped (offer).
  Handoff(Engine& engine, asio::any_io_executor reader, asio::any_io_executor writer, std::size_t bound);

  // The writer's side. write waits while `bound` bytes or more are queued and throws once the
  // handoff was closed.
  asio::awaitable<void> write(asio::const_buffer data);
  asio::awaitable<void> write(std::vector<std::uint8_t> chunk);
  // A datagram: false (and dropped) when the queue is full; throws once closed.
  bool offer(std::vector<std::uint8_t> datagram);
  // No more data: the reader gets what is queued, then the end (or `error`, thrown).
  void finish(std::string error = {});

  // The reader's side. Waits until something is queued, the writer finished or it was closed.
  asio::awaitable<void> wait_readable();
  // Waits until either side closed it (the writer's end is not enough).
  asio::awaitable<void> wait_closed();
  // Until it was closed or `other` (of the reader's loop) was notified, or data came; one sleep
  // for all, so that no second wait has to be cancelled. The caller checks what it waited for.
  asio::awaitable<void> wait_closed_or(Signal& other);
  // After wait_readable (nothing queued reads as the end): copies queued bytes, 0 at the end; throws the writer's error or the close.
  std::size_t read(asio::mutable_buffer buf);
  // After wait_readable: every queued chunk (empty at the end); throws like read.
  std::deque<std::vector<std::uint8_t>> take_all();
  // After wait_readable: the next chunk whole, nullopt at the end; throws like read.
  std::optional<std::vector<std::uint8_t>> take_one();

  // Either side, at once: queued data is dropped, both sides' waits end and every later call
  // throws `why`.
  void close(const std::string& why);
  bool closed() const;

 private:
  // With the lock held; each unlocks before it posts.
  void wake_reader(std::unique_lock<std::mutex>& lock);
  void wake_writer(std::unique_lock<std::mutex>& lock);
  void taken(std::unique_lock<std::mutex>& lock);
  // With the lock held: true at the end, throws the error or the close.
  bool at_end() const;
  [[noreturn]] void fail_closed() const;
  void post(bool reader);

  Engine& engine_;
  const std::size_t bound_;
  Waker reader_, writer_;  // each touched only on its own loop
  mutable std::mutex mutex_;
  std::deque<std::vector<std::uint8_t>> chunks_;
  std::size_t front_pos_ = 0, bytes_ = 0;
  bool finished_ = false, closed_ = false;
  std::string error_;
  bool reader_waiting_ = false, writer_waiting_ = false;
};

}  // namespace zarnik::engine::hysteria
