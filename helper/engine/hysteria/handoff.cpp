/*
 * Implements a bounded queue that one event loop fills and another empties, with the sleeping and
 * waking around it. A side that cannot go on sets its waiting flag under the mutex, then sleeps on
 * its own loop. Whoever changes the state clears that flag, unlocks and posts the wake to the
 * sleeper's loop, so a wake posted early still runs only after the coroutine has suspended.
 * Finishing lets the queue drain, closing empties it.
 */
#include "engine/hysteria/handoff.hpp"

#include "engine/hysteria/link.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace zarnik::engine::hysteria {
namespace {

constexpr std::size_t kMaxChunk = 256 * 1024;  // a large write is queued in pieces of this size

}  // namespace

std::shared_ptr<asio::steady_timer> Waker::arm() {
  auto t = std::make_shared<asio::steady_timer>(ex_, asio::steady_timer::time_point::max());
  sleepers_.push_back(t);
  return t;
}

asio::awaitable<void> Waker::sleep() {
  auto t = arm();
  // The sleep ends by cancelling the timer; as_tuple hands that error back as a value, so it is
  // not thrown.
  co_await t->async_wait(asio::as_tuple(asio::use_awaitable));
}

void Waker::wake() {
  auto sleepers = std::move(sleepers_);
  sleepers_.clear();
  for (auto& w : sleepers)
    if (auto t = w.lock()) t->cancel();
}

Handoff::Handoff(Engine& engine, asio::any_io_executor reader, asio::any_io_executor writer, std::size_t bound)
    : engine_(engine), bound_(bound), reader_(std::move(reader)), writer_(std::move(writer)) {}

void Handoff::post(bool reader) {
  // While the engine stops, a loop may already be gone; nobody waits any more then.
  if (engine_.stopping()) return;
  asio::post(reader ? reader_.executor() : writer_.executor(), [self = shared_from_this(), reader] {
    (reader ? self->reader_ : self->writer_).wake();
  });
}

// Clearing the flag under the lock keeps it to one post per sleep. The lock may be released on
// return, so callers touch no guarded member afterwards.
void Handoff::wake_reader(std::unique_lock<std::mutex>& lock) {
  if (!reader_waiting_) return;
  reader_waiting_ = false;
  lock.unlock();
  post(true);
}

void Handoff::wake_writer(std::unique_lock<std::mutex>& lock) {
  if (!writer_waiting_) return;
  writer_waiting_ = false;
  lock.unlock();
  post(false);
}

// The writer goes on once the reader took the queue below half the bound, so that it is woken
// once per half a bound of bytes rather than once per chunk.
void Handoff::taken(std::unique_lock<std::mutex>& lock) {
  // With a bound of 1048576, the writer is woken at 524287 bytes left but not at 524288.
  if (bytes_ * 2 < bound_) wake_writer(lock);
}

[[noreturn]] void Handoff::fail_closed() const { throw std::runtime_error(error_.empty() ? "hysteria: flow closed" : error_); }

asio::awaitable<void> Handoff::write(asio::const_buffer data) {
  auto p = static_cast<const std::uint8_t*>(data.data());
  std::size_t left = data.size();
  while (left > 0) {
    std::size_t n = std::min(left, kMaxChunk);
    std::vector<std::uint8_t> chunk(p, p + n);
    // The next piece is copied only after this wait, so the caller's buffer has to stay valid
    // until the whole write is done. 600 KiB go as 256, 256 and 88 KiB.
    co_await write(std::move(chunk));
    p += n;
    left -= n;
  }
}

asio::awaitable<void> Handoff::write(std::vector<std::uint8_t> chunk) {
  auto self = shared_from_this();
  while (true) {
    {
      std::unique_lock lock(mutex_);
      if (closed_) fail_closed();
      if (finished_) throw std::runtime_error("hysteria: write after the end");
      // Room is judged before the chunk is added, so the queue may pass the bound by less than one
      // chunk.
      if (bytes_ < bound_) {
        // An empty chunk in the queue could make read return 0, which means the end.
        if (chunk.empty()) co_return;
        bytes_ += chunk.size();
        chunks_.push_back(std::move(chunk));
        wake_reader(lock);
        co_return;
      }
      writer_waiting_ = true;
    }
    co_await writer_.sleep();
  }
}

bool Handoff::offer(std::vector<std::uint8_t> datagram) {
  std::unique_lock lock(mutex_);
  if (closed_) fail_closed();
  if (finished_) throw std::runtime_error("hysteria: write after the end");
  if (bytes_ >= bound_) return false;
  bytes_ += datagram.size();
  chunks_.push_back(std::move(datagram));
  wake_reader(lock);
  return true;
}

void Handoff::finish(std::string error) {
  std::unique_lock lock(mutex_);
  if (closed_ || finished_) return;
  finished_ = true;
  error_ = std::move(error);
  wake_reader(lock);
}

asio::awaitable<void> Handoff::wait_readable() {
  auto self = shared_from_this();
  while (true) {
    {
      std::unique_lock lock(mutex_);
      if (!chunks_.empty() || finished_ || closed_) co_return;
      reader_waiting_ = true;
    }
    co_await reader_.sleep();
  }
}

asio::awaitable<void> Handoff::wait_closed() {
  auto self = shared_from_this();
  while (true) {
    {
      std::unique_lock lock(mutex_);
      if (closed_) co_return;
      reader_waiting_ = true;
    }
    co_await reader_.sleep();
  }
}

asio::awaitable<void> Handoff::wait_closed_or(Signal& other) {
  auto self = shared_from_this();
  {
    std::unique_lock lock(mutex_);
    if (closed_) co_return;
    reader_waiting_ = true;
  }
  // One timer stands in both lists, so whichever is woken first ends the sleep; the coroutine does
  // not sleep again here.
  auto t = reader_.arm();
  other.add(t);
  co_await t->async_wait(asio::as_tuple(asio::use_awaitable));
}

// The order matters: a close overrides queued data, and queued data comes before the writer's
// error.
bool Handoff::at_end() const {
  if (closed_) fail_closed();
  if (!chunks_.empty()) return false;
  if (!error_.empty()) throw std::runtime_error(error_);
  return true;
}

std::size_t Handoff::read(asio::mutable_buffer buf) {
  std::unique_lock lock(mutex_);
  if (at_end()) return 0;
  auto out = static_cast<std::uint8_t*>(buf.data());
  std::size_t n = 0;
  while (n < buf.size() && !chunks_.empty()) {
    auto& front = chunks_.front();
    // With chunks of 5 and 10 bytes and a buffer of 8, this copies 5, then 3; front_pos_ becomes 3
    // and bytes_ 7.
    std::size_t k = std::min(buf.size() - n, front.size() - front_pos_);
    std::memcpy(out + n, front.data() + front_pos_, k);
    n += k;
    front_pos_ += k;
    if (front_pos_ == front.size()) {
      chunks_.pop_front();
      front_pos_ = 0;
    }
  }
  bytes_ -= n;
  taken(lock);
  return n;
}

std::deque<std::vector<std::uint8_t>> Handoff::take_all() {
  std::unique_lock lock(mutex_);
  if (at_end()) return {};
  auto out = std::move(chunks_);
  chunks_.clear();
  if (front_pos_ > 0) {
    out.front().erase(out.front().begin(), out.front().begin() + static_cast<long>(front_pos_));
    front_pos_ = 0;
  }
  bytes_ = 0;
  taken(lock);
  return out;
}

std::optional<std::vector<std::uint8_t>> Handoff::take_one() {
  std::unique_lock lock(mutex_);
  if (at_end()) return std::nullopt;
  auto out = std::move(chunks_.front());
  chunks_.pop_front();
  if (front_pos_ > 0) {
    out.erase(out.begin(), out.begin() + static_cast<long>(front_pos_));
    front_pos_ = 0;
  }
  // `out` has already lost the part that read consumed and subtracted, so just the remainder is
  // taken off.
  bytes_ -= out.size();
  taken(lock);
  return out;
}

void Handoff::close(const std::string& why) {
  std::unique_lock lock(mutex_);
  if (closed_) return;
  closed_ = true;
  // An error given to finish earlier is kept, so the first cause is the one reported.
  if (error_.empty()) error_ = why;
  chunks_.clear();
  front_pos_ = bytes_ = 0;
  // Both flags are taken before unlocking; wake_reader would release the lock with writer_waiting_
  // still unread.
  bool reader = std::exchange(reader_waiting_, false);
  bool writer = std::exchange(writer_waiting_, false);
  lock.unlock();
  if (reader) post(true);
  if (writer) post(false);
}

bool Handoff::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace zarnik::engine::hysteria
