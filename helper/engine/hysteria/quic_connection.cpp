// A connection at run time: the socket's reader, the QUIC timer, the packet writer that fills
// each packet from the parts, and the loss of the connection.
#include "engine/hysteria/quic_connection.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <netinet/in.h>
#include <netinet/udp.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace zarnik::engine::hysteria {
namespace {

constexpr std::uint64_t kH3NoError = 0x100;

}  // namespace

ngtcp2_tstamp now_ns() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

asio::awaitable<void> Connection::read_loop(std::shared_ptr<Connection> self) {
  self->rbuf_.resize(65536);
  while (!self->dead()) {
    auto [ec] = co_await self->sock_.async_wait(udp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
    if (self->dead()) co_return;
    if (ec) {
      journal(self->tagged("network: " + ec.message()));
      self->fail("network: " + ec.message(), false);
      co_return;
    }
    // Take what else is queued before answering, so acknowledgements and data go out together;
    // after a long run the loop's other work gets a turn first, and the socket is read on
    // without a wait (it may still hold packets, and no new arrival would wake a wait).
    int reads = 0;
    do {
      while (reads < 64 && !self->dead() && self->receive_some()) ++reads;
      self->flush();
      if (reads < 64 || self->dead()) break;
      reads = 0;
      co_await asio::post(self->io_, asio::use_awaitable);
    } while (!self->dead());
  }
}

bool Connection::receive_some() {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  iovec iov{rbuf_.data(), rbuf_.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(sock_.native_handle(), &msg, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      std::string why = "network: " + std::system_category().message(errno);
      journal(tagged(why));
      fail(why, false);
    }
    return false;
  }
  std::size_t segment = static_cast<std::size_t>(n);
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
    if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
      int size;
      std::memcpy(&size, CMSG_DATA(c), sizeof size);
      if (size > 0) segment = static_cast<std::size_t>(size);
    }
  for (std::size_t at = 0; at < static_cast<std::size_t>(n) && !dead(); at += segment)
    process(rbuf_.data() + at, std::min(segment, static_cast<std::size_t>(n) - at));
  return true;
}

void Connection::process(std::uint8_t* data, std::size_t n) {
  std::span<std::uint8_t> pkt(data, n);
  if (obfs_) {
    auto p = obfs_->deobfuscate(pkt);
    if (!p) return;
    pkt = *p;
  }
  ngtcp2_pkt_info pi{};
  int rv = ngtcp2_conn_read_pkt(conn_, &path_.path, &pi, pkt.data(), pkt.size(), now_ns());
  if (rv == 0) return;
  if (rv == NGTCP2_ERR_DRAINING) {
    journal(tagged("the connection was closed"));
    fail("the server closed the connection", false);
    return;
  }
  std::string why;
  if (rv == NGTCP2_ERR_CRYPTO || tls_.verify_status() != 0) {
    why = tls_.verify_status() != 0 ? "server certificate refused for " + tls_.name() : "TLS handshake failed";
  } else if (!reason_.empty() && state_ != State::dead) {
    why = reason_;
  } else {
    why = std::string("QUIC: ") + ngtcp2_strerror(rv);
  }
  journal(tagged(why));
  ngtcp2_connection_close_error ce;
  if (rv == NGTCP2_ERR_CRYPTO)
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&ce, ngtcp2_conn_get_tls_alert(conn_), nullptr, 0);
  else
    ngtcp2_connection_close_error_set_transport_error_liberr(&ce, rv, nullptr, 0);
  close_error_ = ce;
  fail(why, true);
}

asio::awaitable<void> Connection::timer_loop(std::shared_ptr<Connection> self) {
  while (!self->dead()) {
    auto [ec] = co_await self->timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    if (self->dead()) co_return;
    if (ec) continue;  // moved
    self->armed_ = UINT64_MAX;
    int rv = ngtcp2_conn_handle_expiry(self->conn_, now_ns());
    if (rv != 0) {
      if (rv != NGTCP2_ERR_IDLE_CLOSE || !self->streams_.empty() || !self->sessions_.empty())
        journal(self->tagged("no answer"));
      self->fail(rv == NGTCP2_ERR_IDLE_CLOSE ? "the connection was idle" : "the server stopped answering", false);
      co_return;
    }
    self->flush();
  }
}

asio::awaitable<void> Connection::watchdog(std::shared_ptr<Connection> self) {
  asio::steady_timer t(self->io_, self->engine_.handshake_limit());
  co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  if (self->state_ == State::connecting) {
    journal(self->tagged("no answer"));
    self->fail("the server did not answer in time", false);
  }
}

void Connection::arm_timer() {
  auto exp = ngtcp2_conn_get_expiry(conn_);
  if (exp == armed_) return;
  armed_ = exp;
  if (exp == UINT64_MAX) {
    timer_.expires_at(asio::steady_timer::time_point::max());
    return;
  }
  auto now = now_ns();
  auto wait = exp > now ? exp - now : 0;
  timer_.expires_after(std::chrono::nanoseconds(wait));
}

void Connection::flows_changed() {
  if (!conn_ || dead()) return;
  // Idle flows must outlive the idle timeout; an idle connection without flows may lapse.
  bool busy = !streams_.empty() || !sessions_.empty();
  ngtcp2_duration ka = busy ? (s_.keep_alive ? s_.keep_alive : 10) * NGTCP2_SECONDS : UINT64_MAX;
  if (ka != keep_alive_) {
    keep_alive_ = ka;
    ngtcp2_conn_set_keep_alive_timeout(conn_, ka);
  }
}

void Connection::schedule_flush() {
  if (flush_posted_ || dead()) return;
  flush_posted_ = true;
  asio::post(io_, [self = shared_from_this()] {
    self->flush_posted_ = false;
    self->flush();
  });
}

void Connection::send_packet(const std::uint8_t* data, std::size_t n) {
  boost::system::error_code ec;
  if (obfs_) {
    obfs_->obfuscate({data, n}, obuf_.data());
    sock_.send(asio::buffer(obuf_.data(), n + Salamander::kSaltSize), 0, ec);
  } else {
    sock_.send(asio::buffer(data, n), 0, ec);
  }
  // A full socket buffer loses the packet like the network would; QUIC sends it again.
  if (ec && ec != asio::error::would_block && ec != asio::error::no_buffer_space && ec != asio::error::try_again)
    net_error_ = ec;
}

// Datagrams first, then stream data: the HTTP/3 streams before the flows', the flows' in turn.
void Connection::flush() {
  if (!conn_ || dead()) return;
  auto ts = now_ns();
  std::array<std::uint8_t, kPacketSize> pkt;
  std::size_t size = packet_size();
  std::size_t quantum = std::max<std::size_t>(ngtcp2_conn_get_send_quantum(conn_), size);
  std::size_t sent = 0;
  ngtcp2_pkt_info pi;
  auto& dgrams = sessions_.outgoing();
  while (!dgrams.empty() && sent < quantum && state_ == State::ready) {
    auto& d = dgrams.front();
    ngtcp2_vec v{d.data(), d.size()};
    int accepted = 0;
    auto n = ngtcp2_conn_writev_datagram(conn_, &path_.path, &pi, pkt.data(), size, &accepted,
                                         NGTCP2_WRITE_DATAGRAM_FLAG_NONE, 0, &v, 1, ts);
    if (n < 0) {
      if (n == NGTCP2_ERR_INVALID_ARGUMENT) {
        dgrams.pop_front();
        continue;
      }
      // The server took no datagrams: this flow cannot be carried, the others still can.
      if (n == NGTCP2_ERR_INVALID_STATE) {
        sessions_.undeliverable(d, "the server takes no QUIC datagrams");
        dgrams.pop_front();
        continue;
      }
      return fatal(static_cast<int>(n));
    }
    if (accepted) dgrams.pop_front();
    if (n == 0) break;
    send_packet(pkt.data(), static_cast<std::size_t>(n));
    sent += static_cast<std::size_t>(n);
  }
  while (sent < quantum) {
    Outgoing out;
    if (!h3_.next(out)) return fatal(NGTCP2_ERR_CALLBACK_FAILURE);
    // Null for the HTTP/3 streams' data (or none).
    std::shared_ptr<StreamState> st;
    if (out.sid < 0) st = streams_.next(out);
    std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE | (out.fin ? NGTCP2_WRITE_STREAM_FLAG_FIN : 0);
    ngtcp2_ssize ndatalen = -1;
    auto n = ngtcp2_conn_writev_stream(conn_, &path_.path, &pi, pkt.data(), size, &ndatalen, flags, out.sid,
                                       out.count ? out.vec.data() : nullptr, out.count, ts);
    auto account = [&] {
      if (ndatalen < 0) return;
      if (st)
        streams_.written(st, out.fin, static_cast<std::size_t>(ndatalen));
      else
        h3_.written(out.sid, static_cast<std::size_t>(ndatalen));
    };
    if (n < 0) {
      if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
        if (st)
          streams_.blocked(st);
        else
          h3_.blocked(out.sid);
        continue;
      }
      if (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
        if (st)
          streams_.shut(st);
        else
          h3_.shut(out.sid);
        continue;
      }
      if (n == NGTCP2_ERR_WRITE_MORE) {
        account();
        continue;
      }
      return fatal(static_cast<int>(n));
    }
    account();
    if (n == 0) break;
    send_packet(pkt.data(), static_cast<std::size_t>(n));
    sent += static_cast<std::size_t>(n);
  }
  ngtcp2_conn_update_pkt_tx_time(conn_, ts);
  if (net_error_) {
    auto ec = net_error_;
    net_error_ = {};
    journal(tagged("network: " + ec.message()));
    fail("network: " + ec.message(), false);
    return;
  }
  arm_timer();
}

void Connection::fatal(int rv) {
  ngtcp2_connection_close_error ce;
  ngtcp2_connection_close_error_set_transport_error_liberr(&ce, rv, nullptr, 0);
  close_error_ = ce;
  journal(tagged(std::string("QUIC: ") + ngtcp2_strerror(rv)));
  fail(std::string("QUIC: ") + ngtcp2_strerror(rv), true);
}

void Connection::fail(std::string why, bool tell) {
  if (state_ == State::dead) return;
  state_ = State::dead;
  reason_ = std::move(why);
  state_sig_.notify();
  streams_.wake_all();
  sessions_.wake_all();
  asio::post(io_, [self = shared_from_this(), tell] {
    if (self->conn_ && tell && !ngtcp2_conn_is_in_closing_period(self->conn_) &&
        !ngtcp2_conn_is_in_draining_period(self->conn_)) {
      ngtcp2_connection_close_error ce;
      if (self->close_error_)
        ce = *self->close_error_;
      else
        ngtcp2_connection_close_error_set_application_error(&ce, kH3NoError, nullptr, 0);
      std::array<std::uint8_t, kPacketSize> pkt;
      ngtcp2_pkt_info pi;
      auto n = ngtcp2_conn_write_connection_close(self->conn_, &self->path_.path, &pi, pkt.data(),
                                                  self->packet_size(), &ce, now_ns());
      if (n > 0) self->send_packet(pkt.data(), static_cast<std::size_t>(n));
    }
    boost::system::error_code ec;
    self->sock_.close(ec);
    self->timer_.cancel();
  });
}

}  // namespace zarnik::engine::hysteria
