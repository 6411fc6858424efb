// A connection at run time: the socket's reader, the QUIC timer, the packet writer that fills
// each packet from the parts, and the loss of the connection.
#include "engine/hysteria/quic_connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/udp.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace zarnik::engine::hysteria {
namespace {

constexpr std::uint64_t kH3NoError = 0x100;
constexpr std::uint64_t kH3GeneralProtocolError = 0x101;
// Flows that wait on a server which moves none of their data: after this, new flows go to a new
// connection. Sooner when the server gives no more credit or streams at all, since every new
// flow on it would wait too.
constexpr auto kNoProgress = std::chrono::seconds(5);
constexpr auto kNoCredit = std::chrono::seconds(1);
// What streams our side let go of may hold before the connection is replaced: the server may
// never release them (it ignores our request to stop), and only the connection's end frees them.
constexpr std::uint64_t kHeldLimit = 16u << 20;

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
  last_heard_ = std::chrono::steady_clock::now();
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
      // Idle without flows is the plain end of an unused connection; with flows the server went silent.
      bool unused = rv == NGTCP2_ERR_IDLE_CLOSE && self->streams_.empty() && self->sessions_.empty();
      std::string code = std::string("QUIC: ") + ngtcp2_strerror(rv);
      if (!unused) journal(self->tagged("no answer (" + code + ")"));
      self->fail(unused ? "the connection was idle" : "the server stopped answering (" + code + ")", false);
      co_return;
    }
    self->flush();
    // While batches wait for the socket nothing new is written; the timer rests until they left
    // (the flush after them sets it again).
    if (self->writing_ && self->armed_ == UINT64_MAX) self->timer_.expires_at(asio::steady_timer::time_point::max());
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

// Idle flows must outlive the idle timeout, so while there are flows a connection that heard
// nothing for a while sends one PING. ngtcp2's own keep-alive stays off between those: left on,
// it puts a PING into every packet it can, which takes the congestion window from the flows.
void Connection::flows_changed() {
  if (!conn_ || dead()) return;
  if (retired_ && !streams_.live() && sessions_.empty()) {
    // Outside the caller, which may still be in the middle of its stream's state.
    asio::post(io_, [self = shared_from_this()] {
      if (!self->dead() && !self->streams_.live() && self->sessions_.empty()) self->shutdown("the connection was replaced");
    });
    return;
  }
  if (streams_.empty() && sessions_.empty()) return;
  if (!watching_) {
    watching_ = true;
    asio::co_spawn(io_, progress_watch(shared_from_this()), asio::detached);
  }
  if (keep_alive_on_) return;
  keep_alive_on_ = true;
  asio::co_spawn(io_, keep_alive(shared_from_this()), asio::detached);
}

bool Connection::check_progress() {
  if (dead()) return true;
  if (retired_ || state_ != State::ready) return retired_;
  if (streams_.held() > kHeldLimit) {
    retire(fmt::format("{} MB held for closed flows", streams_.held() >> 20));
    return true;
  }
  auto now = std::chrono::steady_clock::now();
  auto quiet = now - std::max(last_progress_, calm_);
  // Every new flow asks: the look at every stream is left out while nothing could be due yet.
  if (quiet < kNoCredit) return false;
  if (!streams_.waiting()) {
    calm_ = now;
    return false;
  }
  bool no_credit = ngtcp2_conn_get_max_data_left(conn_) == 0 || ngtcp2_conn_get_streams_bidi_left(conn_) == 0;
  if (quiet >= kNoProgress || (no_credit && quiet >= kNoCredit)) {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(quiet).count();
    retire(no_credit ? fmt::format("the server gave no credit for {} s", s) : fmt::format("no progress for {} s", s));
  }
  return retired_;
}

void Connection::retire(const std::string& why) {
  retired_ = true;
  journal(tagged("new flows go to a new connection: " + why));
  streams_.wake_all();  // flows waiting for a stream here ask the new one
  flows_changed();
}

// Looks at the connection's progress every second while it has flows.
asio::awaitable<void> Connection::progress_watch(std::shared_ptr<Connection> self) {
  while (!self->dead() && (!self->streams_.empty() || !self->sessions_.empty())) {
    self->progress_timer_.expires_after(std::chrono::seconds(1));
    auto [ec] = co_await self->progress_timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    if (self->retired_)
      self->flows_changed();  // closes it once its last flow is done
    else
      self->check_progress();
  }
  self->watching_ = false;
}

asio::awaitable<void> Connection::keep_alive(std::shared_ptr<Connection> self) {
  auto idle = std::chrono::seconds(std::max<std::uint32_t>(1, self->s_.max_idle_timeout / 2));
  auto every = std::min<std::chrono::seconds>(std::chrono::seconds(self->s_.keep_alive ? self->s_.keep_alive : 10), idle);
  while (!self->dead() && (!self->streams_.empty() || !self->sessions_.empty())) {
    auto quiet = std::chrono::steady_clock::now() - self->last_heard_;
    if (quiet >= every) {
      self->ping();
      quiet = {};
    }
    self->keep_alive_timer_.expires_after(every - quiet);
    auto [ec] = co_await self->keep_alive_timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) break;
  }
  self->keep_alive_on_ = false;
}

// One packet with a PING: ngtcp2 writes it while its keep-alive is due, which lasts one packet.
void Connection::ping() {
  if (!conn_ || dead() || writing_) return;
  ngtcp2_conn_set_keep_alive_timeout(conn_, 1);
  ngtcp2_pkt_info pi;
  write_packet([&](std::uint8_t* to, std::size_t room) {
    return ngtcp2_conn_write_pkt(conn_, &path_.path, &pi, to, room, now_ns());
  });
  // 0 turns it off again. UINT64_MAX does not: ngtcp2 adds it to the time of the last packet,
  // which wraps round to a keep-alive that is always due, a PING in every packet from then on.
  ngtcp2_conn_set_keep_alive_timeout(conn_, 0);
  transmit();
  arm_timer();
}

void Connection::schedule_flush() {
  if (flush_posted_ || dead()) return;
  flush_posted_ = true;
  asio::post(io_, [self = shared_from_this()] {
    self->flush_posted_ = false;
    self->flush();
  });
}

// Writes one packet into the batches through write(buffer, room) (bytes written, 0 for none, or
// a negative ngtcp2 error), masking it when salamander is on; false when nothing was written.
template <class Write>
bool Connection::write_packet(Write&& write) {
  std::size_t size = packet_size();
  std::uint8_t* to = obfs_ ? plain_.data() : out_.tail();
  auto n = write(to, size);
  if (n <= 0) return false;
  auto len = static_cast<std::size_t>(n);
  if (obfs_) {
    obfs_->obfuscate({plain_.data(), len}, out_.tail());
    len += Salamander::kSaltSize;
  }
  out_.add(len);
  return true;
}

int Connection::send_batch(const std::uint8_t* data, std::size_t n, std::size_t segment) {
  iovec iov{const_cast<std::uint8_t*>(data), n};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
  if (segment) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_UDP;
    c->cmsg_type = UDP_SEGMENT;
    c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
    auto seg = static_cast<std::uint16_t>(segment);
    std::memcpy(CMSG_DATA(c), &seg, sizeof seg);
  }
  ssize_t r;
  do {
    r = ::sendmsg(sock_.native_handle(), &msg, 0);
  } while (r < 0 && errno == EINTR);
  return r < 0 ? errno : 0;
}

void Connection::transmit() {
  if (writing_ || out_.empty() || !sock_.is_open()) return;
  int err = out_.transmit(
      [this](const std::uint8_t* d, std::size_t n, std::size_t seg) { return send_batch(d, n, seg); });
  if (err == 0) return;
  // A full socket (or device) keeps the batches until it takes them again; QUIC counted them
  // as sent, and a lost batch would be a whole burst to recover.
  if (err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS) {
    writing_ = true;
    asio::co_spawn(io_, write_wait(shared_from_this(), err), asio::detached);
    return;
  }
  net_error_ = boost::system::error_code(err, boost::system::system_category());
}

asio::awaitable<void> Connection::write_wait(std::shared_ptr<Connection> self, int why) {
  for (;;) {
    boost::system::error_code ec;
    if (why == ENOBUFS) {
      self->retry_.expires_after(std::chrono::milliseconds(1));
      auto [e] = co_await self->retry_.async_wait(asio::as_tuple(asio::use_awaitable));
      ec = e;
    } else {
      auto [e] = co_await self->sock_.async_wait(udp::socket::wait_write, asio::as_tuple(asio::use_awaitable));
      ec = e;
    }
    if (ec || !self->sock_.is_open()) break;
    why = self->out_.transmit(
        [&self](const std::uint8_t* d, std::size_t n, std::size_t seg) { return self->send_batch(d, n, seg); });
    if (why == EAGAIN || why == EWOULDBLOCK || why == ENOBUFS) continue;
    if (why != 0) self->net_error_ = boost::system::error_code(why, boost::system::system_category());
    break;
  }
  self->writing_ = false;
  if (self->closing_) {
    self->close_socket();
    co_return;
  }
  if (self->net_error_) {
    auto ec = self->net_error_;
    self->net_error_ = {};
    journal(self->tagged("network: " + ec.message()));
    self->fail("network: " + ec.message(), false);
    co_return;
  }
  self->flush();
}

void Connection::close_socket() {
  boost::system::error_code ec;
  sock_.close(ec);
  timer_.cancel();
  retry_.cancel();
  keep_alive_timer_.cancel();
  progress_timer_.cancel();
}

// Datagrams first, then stream data: the HTTP/3 streams before the flows', the flows' in turn.
void Connection::flush() {
  if (!conn_ || dead() || writing_) return;
  auto ts = now_ns();
  std::size_t size = packet_size();
  // Room for one more packet, and for the close should the connection fail meanwhile.
  const std::size_t reserve = 2 * (kPacketSize + Salamander::kSaltSize);
  std::size_t quantum = std::max<std::size_t>(ngtcp2_conn_get_send_quantum(conn_), size);
  std::size_t sent = 0;
  ngtcp2_pkt_info pi;
  auto& dgrams = sessions_.outgoing();
  while (!dgrams.empty() && sent < quantum && state_ == State::ready) {
    auto& d = dgrams.front();
    ngtcp2_vec v{d.data(), d.size()};
    int accepted = 0;
    ngtcp2_ssize n = 0;
    write_packet([&](std::uint8_t* to, std::size_t room) {
      return n = ngtcp2_conn_writev_datagram(conn_, &path_.path, &pi, to, room, &accepted,
                                             NGTCP2_WRITE_DATAGRAM_FLAG_NONE, 0, &v, 1, ts);
    });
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
    sent += static_cast<std::size_t>(n);
    if (!out_.room(reserve)) transmit();
    if (writing_) break;
  }
  while (sent < quantum && !writing_) {
    Outgoing out;
    if (!h3_.next(out)) return fatal(NGTCP2_ERR_CALLBACK_FAILURE);
    // Null for the HTTP/3 streams' data (or none).
    std::shared_ptr<StreamState> st;
    if (out.sid < 0) st = streams_.next(out);
    std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE | (out.fin ? NGTCP2_WRITE_STREAM_FLAG_FIN : 0);
    ngtcp2_ssize ndatalen = -1;
    ngtcp2_ssize n = 0;
    write_packet([&](std::uint8_t* to, std::size_t room) {
      return n = ngtcp2_conn_writev_stream(conn_, &path_.path, &pi, to, room, &ndatalen, flags, out.sid,
                                           out.count ? out.vec.data() : nullptr, out.count, ts);
    });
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
    sent += static_cast<std::size_t>(n);
    if (!out_.room(reserve)) transmit();
  }
  transmit();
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

// Nothing more the server says on this connection is trusted: it ends for every flow at once,
// telling the server, and the next flow makes a new one.
void Connection::violated(const std::string& why) {
  if (dead()) return;
  ngtcp2_connection_close_error ce;
  ngtcp2_connection_close_error_set_application_error(&ce, kH3GeneralProtocolError, nullptr, 0);
  close_error_ = ce;
  journal(tagged("connection closed: the server broke the protocol (" + why + ")"));
  fail("the server broke the protocol (" + why + ")", true);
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
      ngtcp2_pkt_info pi;
      if (self->out_.room(kPacketSize + Salamander::kSaltSize))
        self->write_packet([&](std::uint8_t* to, std::size_t room) {
          return ngtcp2_conn_write_connection_close(self->conn_, &self->path_.path, &pi, to, room, &ce, now_ns());
        });
    }
    // The close leaves behind what waits for the socket; without one to send, nothing waits.
    self->closing_ = true;
    if (!tell) {
      self->close_socket();
      return;
    }
    self->transmit();
    if (!self->writing_) self->close_socket();
  });
}

}  // namespace zarnik::engine::hysteria
