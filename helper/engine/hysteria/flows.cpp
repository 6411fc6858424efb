/*
 * Carries a TCP or UDP flow across two event loops through a pair of handoffs. The flow's loop
 * sees a Stream or PacketConn whose writes go into `up` and whose reads come from `down`. On the
 * connection's loop, one detached coroutine per direction moves the data between these queues and
 * the QUIC stream or UDP session. A finished handoff delivers what is queued before its end, while
 * a closed one stops both sides. The uplink outlasts its data, because it releases the stream or
 * session once the flow has let go.
 */
#include "engine/hysteria/flows.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/hysteria/wire.hpp"

namespace zarnik::engine::hysteria {
namespace {

// --- the flow's loop

class HyStream final : public Stream {
 public:
  explicit HyStream(const FlowHandoffs& h) : up_(h.up), down_(h.down) {}
  ~HyStream() override { HyStream::close(); }

  asio::awaitable<std::size_t> read_some(asio::mutable_buffer buf) override {
    co_await down_->wait_readable();
    co_return down_->read(buf);
  }
  asio::awaitable<void> write(asio::const_buffer buf) override { co_await up_->write(buf); }
  asio::awaitable<void> shutdown_send() override {
    // Ends one direction only: bytes already queued still go out, and `down` stays open for the
    // server's reply.
    up_->finish();
    co_return;
  }
  asio::awaitable<void> wait_readable() override { co_await down_->wait_readable(); }
  void close() override {
    up_->close("hysteria: flow closed");
    down_->close("hysteria: flow closed");
  }

 private:
  std::shared_ptr<Handoff> up_, down_;
};

class HyPackets final : public PacketConn {
 public:
  explicit HyPackets(const FlowHandoffs& h) : up_(h.up), down_(h.down) {}
  ~HyPackets() override { HyPackets::close(); }
  // A full queue drops the datagram, as a full link would.
  asio::awaitable<void> send(asio::const_buffer payload) override {
    auto p = static_cast<const std::uint8_t*>(payload.data());
    up_->offer(std::vector<std::uint8_t>(p, p + payload.size()));
    co_return;
  }
  asio::awaitable<std::size_t> receive(asio::mutable_buffer buf) override {
    co_await down_->wait_readable();
    auto d = down_->take_one();
    // An end without an error has no meaning for datagrams, and returning 0 would look like an
    // empty datagram, so it is thrown.
    if (!d) throw std::runtime_error("hysteria: session ended");
    // A datagram too long for `buf` is cut and its tail lost, since it has already left the queue:
    // 1500 bytes into a buffer of 1200 give 1200.
    std::size_t n = std::min(buf.size(), d->size());
    std::memcpy(buf.data(), d->data(), n);
    co_return n;
  }
  void close() override {
    up_->close("hysteria: flow closed");
    down_->close("hysteria: flow closed");
  }

 private:
  std::shared_ptr<Handoff> up_, down_;
};

// --- the connection's loop

// Why a stream ended that was not finished: reset by the server (with its code) or no longer
// writable.
std::string stream_end(const StreamState& st) {
  if (st.reset_code) return fmt::format("stream reset by the server (code {:#x})", *st.reset_code);
  return "stream reset by the server";
}

// The server's answer comes before the first payload byte; only its bytes are taken.
asio::awaitable<void> read_answer(TcpStreams& t, StreamState& st, const std::string& address) {
  while (true) {
    co_await t.wait_readable(st);
    std::span<const std::uint8_t> in(st.in.data() + st.in_pos, st.in.size() - st.in_pos);
    auto a = parse_tcp_answer(in);
    switch (a.state) {
      case TcpAnswer::State::ok:
        // Payload may follow the answer in the same bytes; it stays in `st.in` for the downlink to
        // take.
        t.consume(st, a.consumed);
        co_return;
      case TcpAnswer::State::refused:
        journal("request for " + address + " refused: " + a.message.substr(0, 200));
        throw std::runtime_error("hysteria: request refused");
      case TcpAnswer::State::malformed:
        journal("malformed answer for " + address + ": " + a.message);
        t.violated("malformed answer: " + a.message);
        throw std::runtime_error("hysteria: malformed answer");
      case TcpAnswer::State::need_more:
        // The ends are looked at after parsing, so a complete answer still counts when the stream
        // or connection ended right behind it.
        if (t.dead()) {
          journal("no answer for " + address + ": " + t.reason());
          throw std::runtime_error("hysteria: " + t.reason());
        }
        if (st.reset) {
          journal("no answer for " + address + ": " + stream_end(st));
          throw std::runtime_error("hysteria: " + stream_end(st));
        }
        // Bounds what an unfinished answer may pile up: 16384 bytes still wait for more, 16385
        // give up.
        if (st.fin || in.size() > 16384) {
          journal("truncated answer for " + address);
          throw std::runtime_error("hysteria: truncated answer");
        }
        co_await t.wait_more(st, in.size());
        break;
    }
  }
}

// The server's bytes into the flow's handoff; the stream's window opens as they are handed on,
// and a full handoff stops that until the flow took them.
asio::awaitable<void> tcp_downlink(std::shared_ptr<TcpStreams> t, std::shared_ptr<StreamState> st,
                                   std::shared_ptr<Handoff> down, std::string address) {
  try {
    co_await read_answer(*t, *st, address);
    while (!down->closed()) {
      co_await t->wait_readable(*st);
      // Data is taken before the end is looked at, so bytes the stream still holds reach the flow
      // ahead of its end or error.
      auto data = t->take(*st);
      if (!data.empty()) {
        co_await down->write(std::move(data));
        continue;
      }
      if (st->fin) {
        down->finish();
        co_return;
      }
      if (st->detached) co_return;
      // A dead connection first: ngtcp2 closes its streams as it goes.
      if (t->dead()) throw std::runtime_error("hysteria: " + t->reason());
      journal("flow to " + address + " ended: " + stream_end(*st));
      throw std::runtime_error("hysteria: " + stream_end(*st));
    }
  } catch (const std::exception& e) {
    // The coroutine is detached, so an exception leaving it would reach nobody; as the handoff's
    // error it is thrown to the flow after the queued bytes.
    down->finish(e.what());
  }
}

// The flow's bytes onto the stream, as much as the stream's send buffer holds; then its end,
// and once the flow let go the stream is detached (reset unless it ended both ways).
asio::awaitable<void> tcp_uplink(std::shared_ptr<TcpStreams> t, std::shared_ptr<StreamState> st,
                                 std::shared_ptr<Handoff> up) {
  try {
    while (true) {
      co_await up->wait_readable();
      auto chunks = up->take_all();
      if (chunks.empty()) break;
      for (auto& c : chunks) {
        // The wait also returns when the flow queues more data, so the condition is checked again
        // each time.
        while (!t->can_write(*st)) {
          co_await up->wait_closed_or(st->writable);
          if (up->closed()) throw std::runtime_error("hysteria: flow closed");
        }
        t->push(st, std::move(c));
      }
    }
    t->finish(st);
    // The flow may go on reading after its last write, so the stream is kept until the handoff is
    // closed.
    co_await up->wait_closed();
  } catch (const std::exception& e) {
    up->close(e.what());
  }
  t->detach(st);
  st->readable.notify();  // the downlink, should it still wait, ends too
}

// Sends datagrams in the order queued. If `send` throws, closing `up` makes the flow's next send
// throw the same text; the session is closed on either way out.
asio::awaitable<void> udp_uplink(std::shared_ptr<UdpSessions> u, std::shared_ptr<UdpSession> s,
                                 std::shared_ptr<Handoff> up) {
  try {
    while (true) {
      co_await up->wait_readable();
      auto datagrams = up->take_all();
      if (datagrams.empty()) break;
      for (auto& d : datagrams) u->send(*s, asio::buffer(d));
    }
    co_await up->wait_closed();
  } catch (const std::exception& e) {
    up->close(e.what());
  }
  u->close(*s);
  s->sig.notify();
}

// Runs until `receive` or `offer` throws, the latter once the flow has closed `down`. The buffer
// of 65536 bytes exceeds the largest UDP payload, and each datagram is copied out at its own
// length because the buffer is used again.
asio::awaitable<void> udp_downlink(std::shared_ptr<UdpSessions> u, std::shared_ptr<UdpSession> s,
                                   std::shared_ptr<Handoff> down) {
  std::vector<std::uint8_t> buf(65536);
  try {
    while (true) {
      std::size_t n = co_await u->receive(s, asio::buffer(buf));
      down->offer(std::vector<std::uint8_t>(buf.begin(), buf.begin() + static_cast<long>(n)));
    }
  } catch (const std::exception& e) {
    down->finish(e.what());
  }
}

}  // namespace

std::unique_ptr<Stream> make_tcp_flow(const FlowHandoffs& h) { return std::make_unique<HyStream>(h); }
std::unique_ptr<PacketConn> make_udp_flow(const FlowHandoffs& h) { return std::make_unique<HyPackets>(h); }

// `h` is needed only during the call, as the coroutines hold their own shared pointers. The uplink
// gets copies first; moving into it would leave the downlink with null pointers.
void run_tcp_flow(asio::io_context& quic, std::shared_ptr<TcpStreams> streams, std::shared_ptr<StreamState> st,
                  const FlowHandoffs& h, std::string address) {
  asio::co_spawn(quic, tcp_uplink(streams, st, h.up), asio::detached);
  asio::co_spawn(quic, tcp_downlink(std::move(streams), std::move(st), h.down, std::move(address)), asio::detached);
}

void run_udp_flow(asio::io_context& quic, std::shared_ptr<UdpSessions> sessions, std::shared_ptr<UdpSession> s,
                  const FlowHandoffs& h) {
  asio::co_spawn(quic, udp_uplink(sessions, s, h.up), asio::detached);
  asio::co_spawn(quic, udp_downlink(std::move(sessions), std::move(s), h.down), asio::detached);
}

}  // namespace zarnik::engine::hysteria
