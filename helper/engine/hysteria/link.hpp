#pragma once
// What the parts of one Hysteria 2 connection share: the journal, the Signal their waiters sleep
// on, the Link each part asks of the connection it belongs to, and the stream data of one packet.
// All parts of a connection run on its one event loop, so none of them locks.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <ngtcp2/ngtcp2.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/runtime.hpp"

namespace zarnik::engine::hysteria {

// Writes one line for the operator ("hysteria: <what>"); the flow or connection it names ends.
void journal(std::string_view what);

// Wakes coroutines of the same event loop that wait for a change; they re-check their condition.
class Signal {
 public:
  explicit Signal(const asio::any_io_executor& ex) : ex_(ex) {}
  asio::awaitable<void> wait() {
    auto t = std::make_shared<asio::steady_timer>(ex_, asio::steady_timer::time_point::max());
    waiters_.push_back(t);
    co_await t->async_wait(asio::as_tuple(asio::use_awaitable));
  }
  // A timer that notify() ends; its owner waits on it.
  void add(std::shared_ptr<asio::steady_timer> t) { waiters_.push_back(std::move(t)); }
  void notify() {
    auto w = std::move(waiters_);
    waiters_.clear();
    for (auto& t : w) t->cancel();
  }

 private:
  asio::any_io_executor ex_;
  std::vector<std::shared_ptr<asio::steady_timer>> waiters_;
};

// What the stream and datagram parts need of their connection.
class Link {
 public:
  virtual bool dead() const = 0;
  // Replaced by a new connection for new flows; the flows on it go on.
  virtual bool retired() const = 0;
  virtual const std::string& reason() const = 0;  // why it died
  virtual ngtcp2_conn* quic() const = 0;           // null until the QUIC set-up
  // Sends what became ready, once the current handler is done.
  virtual void schedule_flush() = 0;
  // A flow came or went (the keep-alive follows whether any are left).
  virtual void flows_changed() = 0;
  // Bytes of one UDP message that fit a DATAGRAM frame of a full packet.
  virtual std::size_t max_datagram() const = 0;
  // "server:port: what", for the journal.
  virtual std::string tagged(const std::string& what) const = 0;
  // The server broke the protocol (`why`): the connection ends at once for every flow on it.
  virtual void violated(const std::string& why) = 0;

 protected:
  ~Link() = default;
};

// Lets the server send `n` more bytes on stream `sid` (while ngtcp2 still has it) and on the
// connection: data it sent was taken. The connection's share is owed even for a stream that has
// closed meanwhile, or every byte it left unread would be lost to all other streams for good.
inline void extend_window(ngtcp2_conn* quic, std::int64_t sid, std::uint64_t n, bool stream_open = true) {
  if (stream_open) ngtcp2_conn_extend_max_stream_offset(quic, sid, n);
  ngtcp2_conn_extend_max_offset(quic, n);
}

// Stream data picked for the next packet: the stream (-1: none), its pieces, and whether they end it.
struct Outgoing {
  std::int64_t sid = -1;
  int fin = 0;
  std::size_t count = 0;
  std::array<ngtcp2_vec, 16> vec{};
};

}  // namespace zarnik::engine::hysteria
