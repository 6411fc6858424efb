#pragma once
// The TCP flows of a Hysteria 2 connection: one bidirectional QUIC stream each, with what came
// in and what is not yet acknowledged, and the round-robin queue of streams with data to send.
// The QUIC connection hands it the events of these streams and asks it for their data when it
// sends; the connection's side of each flow (flows.hpp) reads and writes through it.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/hysteria/link.hpp"

namespace zarnik::engine::hysteria {

struct StreamState {
  explicit StreamState(const asio::any_io_executor& ex) : readable(ex), writable(ex) {}
  std::int64_t id = -1;
  std::vector<std::uint8_t> in;
  std::size_t in_pos = 0;
  bool fin = false;      // the server finished its side
  bool reset = false;    // the server reset it, or it can no longer be written
  std::optional<std::uint64_t> reset_code;  // the server's code, when it reset it
  bool closed = false;   // ngtcp2 has let go of it
  bool detached = false; // our side is done with it
  std::deque<std::vector<std::uint8_t>> out;  // not yet acknowledged; out.front() starts at out_base
  std::uint64_t out_base = 0, sent = 0, end = 0;
  bool fin_wanted = false, fin_sent = false;
  bool blocked = false, queued = false;
  Signal readable, writable;
  std::uint64_t unacked() const { return end - out_base; }
  bool pending() const { return sent < end || (fin_wanted && !fin_sent); }
};

class TcpStreams {
 public:
  TcpStreams(Link& link, const asio::any_io_executor& ex) : link_(link), ex_(ex), more_streams_(ex) {}

  bool empty() const { return streams_.empty(); }
  // A flow still uses a stream, or one that ended cleanly still waits for its last bytes to be
  // acknowledged: the connection has work that closing it would cut.
  bool live() const;
  // A flow waits on the server: data not yet acknowledged, or a stream it cannot open yet.
  bool waiting() const;
  // Bytes held for streams our side let go of, until ngtcp2 lets go of them too.
  std::uint64_t held() const { return held_; }
  bool dead() const { return link_.dead(); }
  bool retired() const { return link_.retired(); }
  const std::string& reason() const { return link_.reason(); }
  // The server broke the protocol on a stream: its connection ends for every flow.
  void violated(const std::string& why) { link_.violated(why); }

  // For the flows. Null once the connection was replaced: the flow asks the new one.
  asio::awaitable<std::shared_ptr<StreamState>> open();
  // Waits until more than `seen` bytes are there (or the stream ends).
  asio::awaitable<void> wait_more(StreamState& st, std::size_t seen);
  asio::awaitable<void> wait_readable(StreamState& st);
  // Waits until the first bytes of the stream went to QUIC, or they no longer can on this
  // connection (it died or was replaced).
  asio::awaitable<void> wait_sent(StreamState& st);
  // Takes `n` bytes off the front of what arrived and lets the server send as much more.
  void consume(StreamState& st, std::size_t n);
  // Whether the stream's send buffer takes more now; throws when it can no longer be written.
  bool can_write(const StreamState& st) const;
  // Queues `data` for sending (after can_write said yes).
  void push(const std::shared_ptr<StreamState>& st, std::vector<std::uint8_t> data);
  // Everything that arrived and was not read, taken off the stream (its window opens as much).
  std::vector<std::uint8_t> take(StreamState& st);
  void finish(const std::shared_ptr<StreamState>& st);
  // Our side is done: a stream that ended both ways is left to finish its acknowledgements; any
  // other is reset.
  void detach(const std::shared_ptr<StreamState>& st);

  // Events from QUIC.
  void received(std::int64_t sid, const std::uint8_t* data, std::size_t len, bool fin);
  void acked(std::int64_t sid, std::uint64_t offset, std::uint64_t len);
  void closed(std::int64_t sid);
  // A reset (with the server's code) or a request to stop sending.
  void ended_by_peer(std::int64_t sid, std::optional<std::uint64_t> reset_code);
  void unblocked(std::int64_t sid);
  void more_allowed() { more_streams_.notify(); }
  // The connection died: every waiter looks again.
  void wake_all();

  // Sending: the next stream with data, its pieces in `out`; null when none is ready.
  std::shared_ptr<StreamState> next(Outgoing& out);
  // What the packet writer found for the stream `next` returned.
  void blocked(const std::shared_ptr<StreamState>& st);
  void shut(const std::shared_ptr<StreamState>& st);
  void written(const std::shared_ptr<StreamState>& st, int fin, std::size_t n);

 private:
  void enqueue(const std::shared_ptr<StreamState>& st);
  Link& link_;
  asio::any_io_executor ex_;
  Signal more_streams_;
  std::unordered_map<std::int64_t, std::shared_ptr<StreamState>> streams_;
  std::deque<std::shared_ptr<StreamState>> sendq_;
  std::uint64_t held_ = 0;
  std::size_t opening_ = 0;  // flows waiting for the server to allow another stream
};

}  // namespace zarnik::engine::hysteria
