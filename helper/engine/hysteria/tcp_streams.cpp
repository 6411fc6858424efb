/*
 * Carries TCP flows over QUIC streams. Outgoing chunks are queued by push(); the packet writer
 * asks next() for the front stream's unsent bytes, then reports through written(), blocked() or
 * shut(), each of which pops the queue's front and so fits only the stream just returned. ngtcp2
 * points into those chunks, so sent bytes stay until acked() or closed() releases them. Incoming
 * bytes wait until consume() or take() removes them and opens the window. A stream leaves the map
 * once its flow has detached and ngtcp2 has closed it, or the connection is lost.
 */
#include "engine/hysteria/tcp_streams.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/hysteria/wire.hpp"

namespace zarnik::engine::hysteria {
namespace {

constexpr std::size_t kSendBuffer = 4 * 1024 * 1024;  // unacknowledged bytes a stream may hold
constexpr std::uint64_t kH3RequestCancelled = 0x10c;

// A reset stream sends nothing new: only what ngtcp2 was handed may be asked for again (lost
// pieces of it), so the rest is dropped now with its memory.
void drop_unsent(StreamState& st) {
  // With chunks of 1000, 1000 and 1000 bytes from offset 0 and 1500 sent, the first stays, the
  // second is cut to 500, the third goes and end becomes 1500.
  std::uint64_t off = st.out_base;
  auto it = st.out.begin();
  while (it != st.out.end() && off + it->size() <= st.sent) off += (it++)->size();
  if (it != st.out.end() && off < st.sent) {
    it->resize(static_cast<std::size_t>(st.sent - off));  // shrinking keeps the bytes where ngtcp2 points
    ++it;
  }
  st.out.erase(it, st.out.end());
  st.end = st.sent;
}

}  // namespace

// Whether the connection is still needed. A detached stream counts while its last bytes are
// unacknowledged, unless it was reset, since then nobody needs them delivered.
bool TcpStreams::live() const {
  if (opening_ > 0) return true;
  for (const auto& [id, st] : streams_)
    if (!st->detached || (!st->reset && st->unacked() > 0)) return true;
  return false;
}

// Whether a flow waits on the server: for a stream, an acknowledgement, or room for its end mark.
// Idle streams and those whose flow has gone do not count.
bool TcpStreams::waiting() const {
  if (opening_ > 0) return true;
  for (const auto& [id, st] : streams_)
    if (!st->detached && (st->unacked() > 0 || (st->fin_wanted && !st->fin_sent))) return true;
  return false;
}

// Returns null when the connection is retired, so that the caller can turn to another one, and
// throws when it is lost. Both are checked again after each wait, as is the stream limit: another
// opener may have taken the free place.
asio::awaitable<std::shared_ptr<StreamState>> TcpStreams::open() {
  while (true) {
    if (link_.dead()) throw std::runtime_error("hysteria: " + link_.reason());
    if (link_.retired()) co_return nullptr;
    std::int64_t id = -1;
    int rv = ngtcp2_conn_open_bidi_stream(link_.quic(), &id, nullptr);
    if (rv == 0) {
      auto st = std::make_shared<StreamState>(ex_);
      st->id = id;
      streams_[id] = st;
      link_.flows_changed();
      co_return st;
    }
    if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED) throw std::runtime_error("hysteria: cannot open a stream");
    // Counted so that live() and waiting() see openers that have no stream yet.
    ++opening_;
    co_await more_streams_.wait();
    --opening_;
  }
}

// seen is the number of unread bytes the caller has already looked at: with 3 it returns once that
// number changes. It also returns without new bytes on an end, a reset or a lost connection, so
// the caller must check which it was.
asio::awaitable<void> TcpStreams::wait_more(StreamState& st, std::size_t seen) {
  while (st.in.size() - st.in_pos == seen && !st.fin && !st.reset && !link_.dead()) co_await st.readable.wait();
}

asio::awaitable<void> TcpStreams::wait_readable(StreamState& st) {
  while (st.in_pos == st.in.size() && !st.fin && !st.reset && !link_.dead()) co_await st.readable.wait();
}

// Waits until ngtcp2 has taken the first bytes; written() gives the wake-up. A retired connection
// ends the wait too, even with nothing sent.
asio::awaitable<void> TcpStreams::wait_sent(StreamState& st) {
  while (st.sent == 0 && !st.reset && !st.closed && !link_.dead() && !link_.retired()) co_await st.writable.wait();
}

void TcpStreams::consume(StreamState& st, std::size_t n) {
  // n must not exceed the unread bytes. Reading moves a position instead of shifting the buffer
  // each time.
  st.in_pos += n;
  if (st.in_pos == st.in.size()) {
    st.in.clear();
    st.in_pos = 0;
    // A burst should not leave a long-lived stream holding a large empty buffer.
    if (st.in.capacity() > 256 * 1024) st.in.shrink_to_fit();
  } else if (st.in_pos > 65536 && st.in_pos * 2 > st.in.size()) {
    // The read part is cut off when it passes 64 KiB and outweighs the rest: with 100,000 bytes
    // read of 150,000 the other 50,000 are moved, of 250,000 nothing is yet.
    st.in.erase(st.in.begin(), st.in.begin() + static_cast<long>(st.in_pos));
    st.in_pos = 0;
  }
  if (!link_.dead()) {
    extend_window(link_.quic(), st.id, n, !st.closed);
    // The server learns of the wider window from a packet, so one has to be sent.
    link_.schedule_flush();
  }
}

bool TcpStreams::can_write(const StreamState& st) const {
  if (link_.dead()) throw std::runtime_error("hysteria: " + link_.reason());
  if (st.reset || st.closed || st.fin_wanted) throw std::runtime_error("hysteria: stream closed");
  // False means full: wait on writable, which acked() notifies once there is room. push() does not
  // check the limit itself, so one large chunk can overshoot it.
  return st.unacked() < kSendBuffer;
}

void TcpStreams::push(const std::shared_ptr<StreamState>& st, std::vector<std::uint8_t> data) {
  if (data.empty()) return;
  st->end += data.size();
  st->out.push_back(std::move(data));
  enqueue(st);
  link_.schedule_flush();
}

std::vector<std::uint8_t> TcpStreams::take(StreamState& st) {
  std::size_t n = st.in.size() - st.in_pos;
  if (n == 0) return {};
  std::vector<std::uint8_t> out;
  if (st.in_pos == 0) {
    // With nothing read yet the buffer is handed over whole, without copying.
    out.swap(st.in);
  } else {
    out.assign(st.in.begin() + static_cast<long>(st.in_pos), st.in.end());
    st.in.clear();
  }
  st.in_pos = 0;
  if (!link_.dead()) {
    extend_window(link_.quic(), st.id, n, !st.closed);
    link_.schedule_flush();
  }
  return out;
}

void TcpStreams::finish(const std::shared_ptr<StreamState>& st) {
  if (st->fin_wanted || st->closed || link_.dead()) return;
  // From here can_write() throws. The end mark follows the data already queued, see next().
  st->fin_wanted = true;
  enqueue(st);
  link_.schedule_flush();
}

void TcpStreams::detach(const std::shared_ptr<StreamState>& st) {
  if (st->detached) return;
  st->detached = true;
  // Nobody reads what is left: it is dropped and the connection's window opens as much.
  if (st->in.size() > st->in_pos && !link_.dead()) {
    extend_window(link_.quic(), st->id, st->in.size() - st->in_pos, !st->closed);
    link_.schedule_flush();
  }
  st->in.clear();
  st->in_pos = 0;
  // ngtcp2 is done with the stream or the whole connection is gone, so no closed() is awaited and
  // the entry goes now.
  if (st->closed || link_.dead()) {
    streams_.erase(st->id);
    link_.flows_changed();
    return;
  }
  // When both sides have finished, the stream is left to deliver its remaining data and end mark.
  // Otherwise both directions are aborted.
  if (!(st->fin && st->fin_wanted)) {
    st->reset = true;
    ngtcp2_conn_shutdown_stream(link_.quic(), st->id, kH3RequestCancelled);
    // What was sent stays until ngtcp2 lets go of the stream (closed): it may still send lost
    // pieces of it from our memory.
    drop_unsent(*st);
    link_.schedule_flush();
  }
  // held_ sums the unacknowledged bytes of detached streams. It is added after the unsent part was
  // dropped; acked() and closed() take it off again.
  held_ += st->unacked();
  link_.flows_changed();
}

void TcpStreams::received(std::int64_t sid, const std::uint8_t* data, std::size_t len, bool fin) {
  auto it = streams_.find(sid);
  if (it == streams_.end() || it->second->detached) {
    // Nobody reads it any more: take it so that the connection's window does not close.
    extend_window(link_.quic(), sid, len);
    return;
  }
  auto& st = *it->second;
  st.in.insert(st.in.end(), data, data + len);
  if (fin) st.fin = true;
  st.readable.notify();
}

void TcpStreams::acked(std::int64_t sid, std::uint64_t offset, std::uint64_t len) {
  auto it = streams_.find(sid);
  if (it == streams_.end()) return;
  auto& st = *it->second;
  std::uint64_t to = offset + len;
  bool was_full = st.unacked() >= kSendBuffer;
  std::uint64_t before = st.unacked();
  // Only whole chunks are freed: with two of 1000 bytes and 1500 acknowledged, the second stays
  // until 2000.
  while (!st.out.empty() && st.out_base + st.out.front().size() <= to) {
    st.out_base += st.out.front().size();
    st.out.pop_front();
  }
  if (st.detached) held_ -= before - st.unacked();
  // Notifies on the step from full to not full, not on every acknowledgement.
  if (was_full && st.unacked() < kSendBuffer) st.writable.notify();
}

void TcpStreams::closed(std::int64_t sid) {
  auto it = streams_.find(sid);
  if (it == streams_.end()) return;
  // Keeps the state alive past the erase below.
  auto st = it->second;
  st->closed = true;
  // Closed without the server's end mark: readers must see a broken stream, not a normal end.
  if (!st->fin) st->reset = true;
  // Must come before the offsets are levelled, which brings unacked() to zero.
  if (st->detached) held_ -= st->unacked();
  st->out.clear();
  st->out_base = st->sent = st->end;
  st->readable.notify();
  st->writable.notify();
  // With a flow still attached the entry stays, and detach() removes it later.
  if (st->detached) {
    streams_.erase(it);
    link_.flows_changed();
  }
}

void TcpStreams::ended_by_peer(std::int64_t sid, std::optional<std::uint64_t> reset_code) {
  if (auto it = streams_.find(sid); it != streams_.end()) {
    it->second->reset = true;
    if (reset_code) it->second->reset_code = reset_code;
    it->second->readable.notify();
    it->second->writable.notify();
  }
}

void TcpStreams::unblocked(std::int64_t sid) {
  if (auto it = streams_.find(sid); it != streams_.end()) {
    it->second->blocked = false;
    enqueue(it->second);
  }
}

// Each waiter checks its condition again, so this can be called whenever the connection's state
// changes, and those with nothing new go back to waiting.
void TcpStreams::wake_all() {
  more_streams_.notify();
  for (auto& [id, st] : streams_) {
    st->readable.notify();
    st->writable.notify();
  }
}

void TcpStreams::enqueue(const std::shared_ptr<StreamState>& st) {
  // The queued flag keeps a stream in the queue at most once. A blocked stream is left out until
  // unblocked() brings it back.
  if (st->queued || st->blocked || st->closed || !st->pending()) return;
  st->queued = true;
  sendq_.push_back(st);
}

std::shared_ptr<StreamState> TcpStreams::next(Outgoing& out) {
  // Streams may have been closed, blocked or reset since they were queued; they are dropped here
  // when they reach the front.
  while (!sendq_.empty() && (sendq_.front()->closed || sendq_.front()->blocked || !sendq_.front()->pending() ||
                             sendq_.front()->reset)) {
    sendq_.front()->queued = false;
    sendq_.pop_front();
  }
  if (sendq_.empty()) return nullptr;
  auto st = sendq_.front();
  out.sid = st->id;
  // Skips what was already sent: with two chunks of 1000 bytes and sent at 1500, the one piece
  // offered is the last 500 bytes of the second. out must come in with count 0.
  std::uint64_t off = st->out_base;
  for (auto& chunk : st->out) {
    std::uint64_t cend = off + chunk.size();
    if (cend > st->sent && out.count < out.vec.size()) {
      std::size_t skip = st->sent > off ? static_cast<std::size_t>(st->sent - off) : 0;
      out.vec[out.count++] = {chunk.data() + skip, chunk.size() - skip};
    }
    off = cend;
    if (out.count == out.vec.size()) break;
  }
  std::uint64_t upto = st->sent;
  for (std::size_t i = 0; i < out.count; ++i) upto += out.vec[i].len;
  // The end mark goes along only if the pieces reach the end of the data; when the chunks
  // outnumber vec, it waits for a later call. With all data sent, it goes alone with no pieces.
  out.fin = st->fin_wanted && upto == st->end;
  return st;
}

void TcpStreams::blocked(const std::shared_ptr<StreamState>& st) {
  st->blocked = true;
  st->queued = false;
  sendq_.pop_front();
}

void TcpStreams::shut(const std::shared_ptr<StreamState>& st) {
  st->reset = true;
  st->queued = false;
  sendq_.pop_front();
  // wait_sent() may be waiting for a first byte that will not go out now.
  st->writable.notify();
}

void TcpStreams::written(const std::shared_ptr<StreamState>& st, int fin, std::size_t n) {
  if (st->sent == 0 && n > 0) st->writable.notify();  // wait_sent
  st->sent += n;
  // The packet may have taken fewer bytes than offered; then the end mark has not gone out and is
  // offered again.
  if (fin && st->sent == st->end) st->fin_sent = true;
  // Round robin: a stream with more to send goes behind the others.
  sendq_.pop_front();
  if (st->pending())
    sendq_.push_back(st);
  else
    st->queued = false;
}

}  // namespace zarnik::engine::hysteria
