/*
 * Runs Hysteria 2 connections: QUIC through ngtcp2 on one UDP socket, TLS through GnuTLS, and an
 * HTTP/3 request that must be accepted before flows start. Connections take no locks and belong to
 * one event loop each; only the client's table of them is under a mutex. Flows append to stream or
 * datagram queues and post a flush, which turns the queues into packets. The read and timer loops
 * drive ngtcp2, whose callbacks fill receive buffers and wake waiting coroutines. Whatever ends a
 * connection goes through fail(), which wakes all its waiters.
 */
#include "engine/hysteria/connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gnutls/gnutls.h>
#include <nghttp3/nghttp3.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "engine/hysteria/wire.hpp"
#include "engine/resolver.hpp"

namespace zarnik::engine::hysteria {

// The line is built first and written with one call, so that lines from several loops' threads do
// not mix.
void journal(std::string_view what) {
  std::string line = "hysteria: " + std::string(what) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

namespace {

constexpr std::size_t kPacketSize = 1350;              // UDP payload; fits links down to 1400 bytes
constexpr std::size_t kSendBuffer = 4 * 1024 * 1024;   // unacknowledged bytes a stream may hold
constexpr std::size_t kUdpQueue = 128;                 // datagrams waiting per UDP flow
constexpr std::size_t kDatagramQueue = 2048;           // datagrams waiting to go out
constexpr std::uint64_t kH3NoError = 0x100, kH3RequestCancelled = 0x10c;
constexpr std::uint32_t kAuthOk = 233;

// ngtcp2 gets its time from the same steady clock that asio::steady_timer uses, so arm_timer() can
// turn an expiry into a wait by plain subtraction.
ngtcp2_tstamp now_ns() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// Wakes coroutines of the same event loop that wait for a change; they re-check their condition.
class Signal {
 public:
  explicit Signal(const asio::any_io_executor& ex) : ex_(ex) {}
  // The timer never expires by itself; cancelling it is the wake-up, and as_tuple turns the
  // resulting error into a value instead of an exception. No wake-up is lost between a caller's
  // check and this wait, because both run on one loop with no suspension in between.
  asio::awaitable<void> wait() {
    auto t = std::make_shared<asio::steady_timer>(ex_, asio::steady_timer::time_point::max());
    waiters_.push_back(t);
    co_await t->async_wait(asio::as_tuple(asio::use_awaitable));
  }
  void notify() {
    // The list is emptied before the timers are cancelled, so a coroutine that waits again lands
    // in a new list. Cancelling only queues the waiters: none of them runs inside notify(), which
    // matters because it is called from library callbacks.
    auto w = std::move(waiters_);
    waiters_.clear();
    for (auto& t : w) t->cancel();
  }

 private:
  asio::any_io_executor ex_;
  std::vector<std::shared_ptr<asio::steady_timer>> waiters_;
};

std::string random_text(std::size_t lo, std::size_t hi) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uint8_t r[2];
  random_bytes(r, 2);
  // Both bounds are included: for 256 to 2047 there are 1792 lengths, so a draw of 1792 wraps to 0
  // and gives 256. Two random bytes cover spans of up to 65536 values.
  std::size_t n = lo + (static_cast<std::size_t>(r[0] << 8 | r[1]) % (hi - lo + 1));
  std::string out(n, 'a');
  std::vector<std::uint8_t> b(n);
  random_bytes(b.data(), n);
  // The subtracted one leaves out the string's closing zero byte, so the index runs over the 62
  // letters and digits only.
  for (std::size_t i = 0; i < n; ++i) out[i] = kChars[b[i] % (sizeof kChars - 1)];
  return out;
}

std::size_t random_below(std::size_t lo, std::size_t hi) {
  std::uint8_t r[2];
  random_bytes(r, 2);
  return lo + static_cast<std::size_t>(r[0] << 8 | r[1]) % (hi - lo + 1);
}

}  // namespace

// Shared by the connections of a client. GnuTLS keeps only a pointer to the credentials in a
// session, so each Connection holds a reference for as long as its session exists.
struct Credentials {
  gnutls_certificate_credentials_t cred = nullptr;
  ~Credentials() {
    if (cred) gnutls_certificate_free_credentials(cred);
  }
};

namespace {

// The system roots, or the bundle named by SSL_CERT_FILE as OpenSSL reads it for the other outbounds.
std::shared_ptr<Credentials> load_credentials() {
  // The owner exists before anything is loaded into it, so the throws below free what was
  // allocated.
  auto c = std::make_shared<Credentials>();
  if (gnutls_certificate_allocate_credentials(&c->cred) != 0) throw std::runtime_error("TLS credentials");
  int n;
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file)
    n = gnutls_certificate_set_x509_trust_file(c->cred, file, GNUTLS_X509_FMT_PEM);
  else
    n = gnutls_certificate_set_x509_system_trust(c->cred);
  // The result is the number of certificates loaded. Zero is refused like an error: without a
  // root, no server certificate could be verified.
  if (n <= 0) throw std::runtime_error("no trusted certificate authorities");
  return c;
}

}  // namespace

// One flow's stream, shared by the flow, the stream table and the send queue. Received bytes wait
// in `in` from `in_pos` on; sent bytes stay in `out` until acknowledged, because ngtcp2 refers to
// them again when it has to resend.
struct StreamState {
  explicit StreamState(const asio::any_io_executor& ex) : readable(ex), writable(ex) {}
  std::int64_t id = -1;
  std::vector<std::uint8_t> in;
  std::size_t in_pos = 0;
  bool fin = false;      // the server finished its side
  bool reset = false;    // the server reset it, or it can no longer be written
  bool closed = false;   // ngtcp2 has let go of it
  bool detached = false; // our side is done with it
  std::deque<std::vector<std::uint8_t>> out;  // not yet acknowledged; out.front() starts at out_base
  // Stream offsets, with out_base <= sent <= end: the first byte still kept, the next byte to send
  // and the end of what was written. With 1000, 1200 and 1800, 200 bytes await acknowledgement,
  // 600 are to be sent, and unacked() is 800.
  std::uint64_t out_base = 0, sent = 0, end = 0;
  bool fin_wanted = false, fin_sent = false;
  // `blocked` means that flow control stops the stream until on_extend_stream_data(); `queued`
  // means it is in sendq_. enqueue() relies on `queued` to keep a stream from being in the queue
  // twice.
  bool blocked = false, queued = false;
  Signal readable, writable;
  std::uint64_t unacked() const { return end - out_base; }
  bool pending() const { return sent < end || (fin_wanted && !fin_sent); }
};

// One UDP flow. `in` holds whole datagrams after reassembly, and once `closed` is set, `why` is
// the text its reader and writer get.
struct UdpSession {
  explicit UdpSession(const asio::any_io_executor& ex) : sig(ex) {}
  std::uint32_t id = 0;
  std::string address;
  std::deque<std::vector<std::uint8_t>> in;
  Defragmenter defrag;
  std::uint16_t next_packet = 1;
  bool closed = false;
  std::string why;
  Signal sig;
};

// Must be owned by a shared_ptr: its tasks, posted handlers and waiting coroutines each hold a
// reference, so it is destroyed only after the last of them has ended.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Engine& engine, const HysteriaSettings& s, std::shared_ptr<Credentials> cred)
      : engine_(engine), io_(engine.io()), s_(s), cred_(std::move(cred)), sock_(engine.io()), timer_(engine.io()),
        state_sig_(engine.io().get_executor()), streams_sig_(engine.io().get_executor()) {
    if (s_.salamander) obfs_.emplace(*s_.salamander);
    // The crypto helpers find the connection through this callback at the time of use, which lets
    // the TLS session be set up before conn_ exists.
    ref_.get_conn = [](ngtcp2_crypto_conn_ref* r) { return static_cast<Connection*>(r->user_data)->conn_; };
    ref_.user_data = this;
  }
  ~Connection() {
    // Users go before what they use: the HTTP/3 state sits on the QUIC connection, which in turn
    // works with the TLS session. Each pointer may still be null when the setup failed half way.
    if (h3_) nghttp3_conn_del(h3_);
    if (conn_) ngtcp2_conn_del(conn_);
    if (tls_) gnutls_deinit(tls_);
  }

  bool dead() const { return state_ == State::dead; }

  // Separate from the constructor because shared_from_this() works only once a shared_ptr owns the
  // object.
  void start() { asio::co_spawn(io_, establish(shared_from_this()), asio::detached); }

  // Waits until the server accepted the password; throws when the connection failed.
  asio::awaitable<void> ready() {
    // Holds the connection while suspended, in case the caller's own reference goes away.
    auto self = shared_from_this();
    while (state_ == State::connecting) co_await state_sig_.wait();
    if (state_ == State::dead) throw std::runtime_error("hysteria: " + reason_);
  }

  // Ends the connection for everyone, telling the server.
  void shutdown(std::string why) { fail(std::move(why), true); }

  asio::awaitable<std::shared_ptr<StreamState>> open_stream() {
    auto self = shared_from_this();
    while (true) {
      if (dead()) throw std::runtime_error("hysteria: " + reason_);
      std::int64_t id = -1;
      // Being out of stream ids is not an error: the flow sleeps until the server raises its
      // limit. That wakes all the waiters, and those that find no id left sleep again. fail()
      // wakes them too, and the check at the top of the loop then throws.
      int rv = ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr);
      if (rv == 0) {
        auto st = std::make_shared<StreamState>(io_.get_executor());
        st->id = id;
        streams_[id] = st;
        update_keep_alive();
        co_return st;
      }
      if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED) throw std::runtime_error("hysteria: cannot open a stream");
      co_await streams_sig_.wait();
    }
  }

  asio::awaitable<std::size_t> read(StreamState& st, asio::mutable_buffer buf) {
    auto self = shared_from_this();
    co_await wait_readable(st);
    // Bytes that arrived are handed out before the end, a reset or a lost connection is reported,
    // so a flow loses nothing received earlier. Zero means that the server finished its side
    // properly.
    if (st.in_pos < st.in.size()) {
      std::size_t n = std::min(buf.size(), st.in.size() - st.in_pos);
      std::memcpy(buf.data(), st.in.data() + st.in_pos, n);
      consume(st, n);
      co_return n;
    }
    if (st.fin) co_return 0;
    throw std::runtime_error(st.reset ? "hysteria: stream reset by the server" : "hysteria: " + reason_);
  }

  // Waits until more than `seen` bytes are there (or the stream ends).
  asio::awaitable<void> wait_more(StreamState& st, std::size_t seen) {
    while (st.in.size() - st.in_pos == seen && !st.fin && !st.reset && !dead()) co_await st.readable.wait();
  }

  asio::awaitable<void> wait_readable(StreamState& st) {
    while (st.in_pos == st.in.size() && !st.fin && !st.reset && !dead()) co_await st.readable.wait();
  }

  // Takes `n` bytes off the front of what arrived and lets the server send as much more.
  void consume(StreamState& st, std::size_t n) {
    st.in_pos += n;
    // An emptied buffer is rewound for free, and a large one gives its memory back so that idle
    // flows stay small.
    if (st.in_pos == st.in.size()) {
      st.in.clear();
      st.in_pos = 0;
      if (st.in.capacity() > 256 * 1024) st.in.shrink_to_fit();
    } else if (st.in_pos > 65536 && st.in_pos * 2 > st.in.size()) {
      // Moves the unread rest to the front only when more than 64 KiB and over half the buffer was
      // read: at 70000 of 100000 bytes, 30000 are moved. So no more is copied than was consumed
      // since the last move.
      st.in.erase(st.in.begin(), st.in.begin() + static_cast<long>(st.in_pos));
      st.in_pos = 0;
    }
    // Credit is given back as the flow reads, not as data arrives: a slow reader lets the window
    // run out and thereby holds the server back. Both the stream's and the connection's window
    // must grow, or the smaller would stall the transfer.
    if (!st.closed && !dead()) {
      ngtcp2_conn_extend_max_stream_offset(conn_, st.id, n);
      ngtcp2_conn_extend_max_offset(conn_, n);
      schedule_flush();
    }
  }

  asio::awaitable<void> write(std::shared_ptr<StreamState> st, asio::const_buffer buf) {
    auto self = shared_from_this();
    while (true) {
      if (dead()) throw std::runtime_error("hysteria: " + reason_);
      if (st->reset || st->closed || st->fin_wanted) throw std::runtime_error("hysteria: stream closed");
      // The limit is tested before the append, so a stream may exceed it by one buffer. on_acked()
      // wakes the writer when the amount falls below it again, and the state is checked anew
      // because the stream may have ended meanwhile.
      if (st->unacked() < kSendBuffer) break;
      co_await st->writable.wait();
    }
    if (buf.size() == 0) co_return;
    auto p = static_cast<const std::uint8_t*>(buf.data());
    // The bytes are copied, so the caller's buffer is free as soon as this returns. Each write is
    // its own chunk, whose memory stays in place while others are added or removed.
    st->out.emplace_back(p, p + buf.size());
    st->end += buf.size();
    enqueue(st);
    schedule_flush();
  }

  void finish(const std::shared_ptr<StreamState>& st) {
    if (st->fin_wanted || st->closed || dead()) return;
    // Only a mark: flush() sets the FIN on the packet that carries the last written byte, so data
    // still queued goes out first.
    st->fin_wanted = true;
    enqueue(st);
    schedule_flush();
  }

  // Our side is done: a stream that ended both ways is left to finish its acknowledgements; any
  // other is reset.
  void detach(const std::shared_ptr<StreamState>& st) {
    if (st->detached) return;
    st->detached = true;
    // on_stream_close() has already run or will not come any more, so the table entry is dropped
    // here. In the other cases the entry stays until that callback finds `detached` set.
    if (st->closed || dead()) {
      streams_.erase(st->id);
      update_keep_alive();
      return;
    }
    // Without a FIN from both sides the server could go on sending or waiting, so the stream is
    // cancelled in both directions. The buffers go at once, and equal offsets leave no data to
    // send.
    if (!(st->fin && st->fin_wanted)) {
      st->reset = true;
      ngtcp2_conn_shutdown_stream(conn_, st->id, kH3RequestCancelled);
      st->out.clear();
      st->out_base = st->sent = st->end;
      schedule_flush();
    }
  }

  bool udp_allowed() const { return udp_ok_; }

  std::shared_ptr<UdpSession> open_session(std::string address) {
    if (dead()) throw std::runtime_error("hysteria: " + reason_);
    auto s = std::make_shared<UdpSession>(io_.get_executor());
    s->id = next_session_++;
    s->address = std::move(address);
    sessions_[s->id] = s;
    update_keep_alive();
    return s;
  }

  void send_udp(UdpSession& s, asio::const_buffer payload) {
    if (s.closed) throw std::runtime_error("hysteria: " + s.why);
    if (dead()) throw std::runtime_error("hysteria: " + reason_);
    // The room is worked out anew for each payload, as it depends on the server's transport
    // parameters. When the queue is full the oldest datagrams make way, since for UDP traffic
    // fresh data is worth more than late data.
    std::size_t room = max_datagram();
    auto frags = fragment_udp(s.id, s.next_packet++, s.address,
                              {static_cast<const std::uint8_t*>(payload.data()), payload.size()}, room);
    // The 16-bit counter skips zero when it wraps: packet 65535 is followed by 1.
    if (s.next_packet == 0) s.next_packet = 1;
    if (frags.empty()) return;  // too large for 255 fragments: dropped like an oversized datagram
    while (dgrams_.size() + frags.size() > kDatagramQueue && !dgrams_.empty()) dgrams_.pop_front();
    for (auto& f : frags) dgrams_.push_back(std::move(f));
    schedule_flush();
  }

  asio::awaitable<std::size_t> receive_udp(std::shared_ptr<UdpSession> s, asio::mutable_buffer buf) {
    auto self = shared_from_this();
    while (s->in.empty() && !s->closed && !dead()) co_await s->sig.wait();
    // Queued datagrams are still delivered after the session closed or the connection was lost;
    // the error comes only once the queue is empty.
    if (s->in.empty()) throw std::runtime_error("hysteria: " + (s->closed ? s->why : reason_));
    auto d = std::move(s->in.front());
    s->in.pop_front();
    // A datagram larger than the buffer is cut and its rest is lost, as with a UDP socket. A
    // result of zero is an empty datagram, not the end of the flow.
    std::size_t n = std::min(buf.size(), d.size());
    std::memcpy(buf.data(), d.data(), n);
    co_return n;
  }

  void close_session(UdpSession& s) {
    // A session that the connection already ended keeps its first reason.
    if (!s.closed) {
      s.closed = true;
      s.why = "closed";
    }
    sessions_.erase(s.id);
    update_keep_alive();
  }

 private:
  enum class State { connecting, ready, dead };

  // Takes a shared_ptr by value because a coroutine keeps its parameters for as long as it runs.
  // Errors of the setup end here: the task is detached, so nobody else would see them, and ready()
  // learns of them through fail().
  static asio::awaitable<void> establish(std::shared_ptr<Connection> self) {
    try {
      co_await self->connect();
    } catch (const std::exception& e) {
      journal(self->fmt_reason(e.what()));
      self->fail(e.what(), true);
    }
  }

  asio::awaitable<void> connect() {
    Address ip;
    if (auto a = Address::parse(s_.address)) {
      ip = *a;
    } else {
      auto addrs = co_await engine_.resolver().resolve(s_.address);
      ip = addrs.front();
    }
    // The connection may have been shut down while the name was being resolved. The handler that
    // closes the socket has then had its turn, so none may be opened now.
    if (dead()) co_return;
    sock_ = engine_.open_udp(ip, s_.port);
    // Needed by the direct receive and send calls in read_loop() and send_packet(), which must
    // return at once instead of stopping the loop's thread.
    sock_.non_blocking(true);
    int big = 4 * 1024 * 1024;
    ::setsockopt(sock_.native_handle(), SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    ::setsockopt(sock_.native_handle(), SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    auto local = sock_.local_endpoint();
    auto remote = sock_.remote_endpoint();
    std::memcpy(&local_, local.data(), local.size());
    std::memcpy(&remote_, remote.data(), remote.size());
    ngtcp2_path_storage_init(&path_, reinterpret_cast<sockaddr*>(&local_), static_cast<ngtcp2_socklen>(local.size()),
                             reinterpret_cast<sockaddr*>(&remote_), static_cast<ngtcp2_socklen>(remote.size()), nullptr);
    setup_tls();
    setup_quic();
    // The tasks start only when the socket, TLS and QUIC state all exist, as they use them without
    // checks. The flush then sends the first handshake packet; nothing else would, since the
    // server waits for it.
    asio::co_spawn(io_, read_loop(shared_from_this()), asio::detached);
    asio::co_spawn(io_, timer_loop(shared_from_this()), asio::detached);
    asio::co_spawn(io_, watchdog(shared_from_this()), asio::detached);
    flush();
  }

  void setup_tls() {
    if (gnutls_init(&tls_, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA) != 0) throw std::runtime_error("TLS setup");
    if (gnutls_priority_set_direct(tls_,
                                   "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:"
                                   "+CHACHA20-POLY1305:+AES-128-CCM",
                                   nullptr) != 0)
      throw std::runtime_error("TLS priorities");
    if (ngtcp2_crypto_gnutls_configure_client_session(tls_) != 0) throw std::runtime_error("QUIC TLS setup");
    // Links the session to ref_, through which the ngtcp2 helpers get back to this connection.
    gnutls_session_set_ptr(tls_, &ref_);
    gnutls_credentials_set(tls_, GNUTLS_CRD_CERTIFICATE, cred_->cred);
    std::vector<gnutls_datum_t> alpn;
    for (const auto& a : s_.alpn)
      alpn.push_back({reinterpret_cast<unsigned char*>(const_cast<char*>(a.data())), static_cast<unsigned>(a.size())});
    // Mandatory: the handshake fails when the server agrees to none of the listed protocols.
    gnutls_alpn_set_protocols(tls_, alpn.data(), static_cast<unsigned>(alpn.size()), GNUTLS_ALPN_MANDATORY);
    // Kept in a member because GnuTLS stores only the pointer given to the certificate check and
    // reads it during the handshake.
    name_ = s_.server_name.empty() ? s_.address : s_.server_name;
    // Server name indication carries DNS names only, so an IP address is left out here but still
    // checked against the certificate.
    if (!Address::parse(name_)) gnutls_server_name_set(tls_, GNUTLS_NAME_DNS, name_.data(), name_.size());
    // Chain against the roots and the name (DNS or IP) checked inside the handshake.
    gnutls_session_set_verify_cert(tls_, name_.c_str(), 0);
  }

  void setup_quic() {
    ngtcp2_callbacks cb{};
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.rand = [](std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) { random_bytes(dest, len); };
    cb.get_new_connection_id = [](ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t len, void*) {
      random_bytes(cid->data, len);
      cid->datalen = len;
      random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
      return 0;
    };
    cb.recv_stream_data = on_stream_data;
    cb.acked_stream_data_offset = on_acked;
    cb.stream_close = on_stream_close;
    cb.stream_reset = on_stream_reset;
    cb.stream_stop_sending = on_stop_sending;
    cb.extend_max_local_streams_bidi = [](ngtcp2_conn*, std::uint64_t, void* ud) {
      static_cast<Connection*>(ud)->streams_sig_.notify();
      return 0;
    };
    cb.extend_max_stream_data = on_extend_stream_data;
    cb.recv_datagram = on_datagram;
    cb.handshake_completed = [](ngtcp2_conn*, void* ud) {
      auto* c = static_cast<Connection*>(ud);
      // Posted so that it runs after ngtcp2 has returned from the packet it is processing: opening
      // streams and flushing do not belong inside its callback. The captured pointer keeps the
      // connection alive, and it may have failed before the handler runs.
      asio::post(c->io_, [self = c->shared_from_this()] {
        if (self->dead()) return;
        if (self->start_http3() != 0) {
          journal(self->fmt_reason("HTTP/3 setup failed"));
          self->fail("HTTP/3 setup failed", true);
          return;
        }
        self->flush();
      });
      return 0;
    };

    ngtcp2_cid dcid, scid;
    dcid.datalen = 16;
    random_bytes(dcid.data, dcid.datalen);
    scid.datalen = 16;
    random_bytes(scid.data, scid.datalen);

    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.initial_ts = now_ns();
    settings.cc_algo = s_.congestion == HysteriaSettings::Congestion::reno    ? NGTCP2_CC_ALGO_RENO
                       : s_.congestion == HysteriaSettings::Congestion::cubic ? NGTCP2_CC_ALGO_CUBIC
                                                                              : NGTCP2_CC_ALGO_BBR;
    settings.max_tx_udp_payload_size = packet_size();
    settings.no_pmtud = 1;
    // Full-size packets from the start: without this ngtcp2 keeps to 1200 bytes until path MTU
    // discovery, and datagrams the server allows would not fit.
    settings.no_tx_udp_payload_size_shaping = 1;
    settings.max_window = s_.max_conn_window;
    settings.max_stream_window = s_.max_stream_window;
    // Covers the QUIC handshake only; the wait for the authentication answer after it is limited
    // by watchdog().
    settings.handshake_timeout = static_cast<ngtcp2_duration>(engine_.handshake_limit().count()) * NGTCP2_SECONDS;

    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.initial_max_streams_uni = 3;  // the server's HTTP/3 control and QPACK streams
    // The server may open no bidirectional streams, so each of those is either the authentication
    // stream or one from open_stream().
    params.initial_max_streams_bidi = 0;
    // "Local" refers to who opened the stream, not to who sends: this is how much the server may
    // send at first on streams opened here.
    params.initial_max_stream_data_bidi_local = s_.stream_window;
    params.initial_max_stream_data_uni = 1024 * 1024;
    params.initial_max_data = s_.conn_window;
    params.max_idle_timeout = s_.max_idle_timeout * NGTCP2_SECONDS;
    // Announces that datagrams are accepted at all; without it the server could not send UDP
    // messages.
    params.max_datagram_frame_size = 65535;

    int rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path_.path, NGTCP2_PROTO_VER_V1, &cb, &settings, &params,
                                    nullptr, this);
    if (rv != 0) throw std::runtime_error("QUIC setup");
    ngtcp2_conn_set_tls_native_handle(conn_, tls_);
  }

  // The salt travels inside the same UDP payload, so QUIC packets are made smaller by its size and
  // the total stays at 1350 bytes.
  std::size_t packet_size() const { return kPacketSize - (obfs_ ? Salamander::kSaltSize : 0); }

  std::size_t max_datagram() const {
    // Short header, packet number, AEAD tag and the DATAGRAM frame's own type and length.
    std::size_t room = packet_size() - 1 - NGTCP2_MAX_CIDLEN - 4 - 16 - 1 - 2;
    if (conn_) {
      auto* rp = ngtcp2_conn_get_remote_transport_params(conn_);
      // The server's limit counts the whole frame, so its type and length bytes are taken off: a
      // limit of 1200 leaves 1197 bytes. Limits of 3 or less are passed over, which also keeps the
      // subtraction from wrapping.
      if (rp && rp->max_datagram_frame_size > 3) room = std::min<std::size_t>(room, rp->max_datagram_frame_size - 3);
    }
    return room;
  }

  // After the QUIC handshake: the HTTP/3 control streams and the authentication request.
  int start_http3() {
    nghttp3_callbacks cb{};
    cb.recv_header = [](nghttp3_conn*, std::int64_t sid, std::int32_t, nghttp3_rcbuf* name, nghttp3_rcbuf* value,
                        std::uint8_t, void* ud, void*) {
      auto* c = static_cast<Connection*>(ud);
      if (sid != c->auth_stream_) return 0;
      auto n = nghttp3_rcbuf_get_buf(name);
      auto v = nghttp3_rcbuf_get_buf(value);
      std::string_view nv(reinterpret_cast<const char*>(n.base), n.len);
      std::string_view vv(reinterpret_cast<const char*>(v.base), v.len);
      if (nv == ":status") {
        unsigned status = 0;
        for (char ch : vv) status = status * 10 + static_cast<unsigned>(ch - '0');
        // "233" is built up as 2, 23, 233. A value that is not three characters long becomes 0,
        // which is never accepted.
        c->auth_status_ = vv.size() == 3 ? status : 0;
      } else if (nv == "hysteria-udp") {
        // Header callbacks come before end_headers, so this is settled by the time a flow leaves
        // ready() and asks udp_allowed().
        c->udp_ok_ = vv == "true";
      }
      return 0;
    };
    cb.end_headers = [](nghttp3_conn*, std::int64_t sid, int, void* ud, void*) {
      auto* c = static_cast<Connection*>(ud);
      if (sid == c->auth_stream_) c->auth_answered();
      return 0;
    };
    cb.deferred_consume = [](nghttp3_conn*, std::int64_t sid, std::size_t n, void* ud, void*) {
      auto* c = static_cast<Connection*>(ud);
      ngtcp2_conn_extend_max_stream_offset(c->conn_, sid, n);
      ngtcp2_conn_extend_max_offset(c->conn_, n);
      return 0;
    };
    // The body is ignored, but its bytes used up window. nghttp3_conn_read_stream() leaves them
    // out of its result, so on_stream_data() does not credit them and it has to happen here.
    cb.recv_data = [](nghttp3_conn*, std::int64_t sid, const std::uint8_t*, std::size_t n, void* ud, void*) {
      auto* c = static_cast<Connection*>(ud);
      ngtcp2_conn_extend_max_stream_offset(c->conn_, sid, n);
      ngtcp2_conn_extend_max_offset(c->conn_, n);
      return 0;
    };
    cb.acked_stream_data = [](nghttp3_conn*, std::int64_t, std::uint64_t, void*, void*) { return 0; };
    nghttp3_settings hs;
    nghttp3_settings_default(&hs);
    if (nghttp3_conn_client_new(&h3_, &cb, &hs, nghttp3_mem_default(), this) != 0) return -1;
    std::int64_t ctrl, enc, dec;
    // HTTP/3 needs the control and the two QPACK streams bound before a request can be submitted.
    // No flow can open a stream before the state is ready, so the authentication stream is the
    // first bidirectional one.
    if (ngtcp2_conn_open_uni_stream(conn_, &ctrl, nullptr) != 0 || ngtcp2_conn_open_uni_stream(conn_, &enc, nullptr) != 0 ||
        ngtcp2_conn_open_uni_stream(conn_, &dec, nullptr) != 0 || nghttp3_conn_bind_control_stream(h3_, ctrl) != 0 ||
        nghttp3_conn_bind_qpack_streams(h3_, enc, dec) != 0 ||
        ngtcp2_conn_open_bidi_stream(conn_, &auth_stream_, nullptr) != 0)
      return -1;
    h3_streams_ = {ctrl, enc, dec};
    // The rate is set in bits and sent in bytes per second: 100000000 becomes "12500000".
    std::string rx = std::to_string(s_.down_bps / 8);
    // A random length makes the request's size differ from one connection to the next. nghttp3
    // copies names and values under these flags, so the local strings may go when this returns.
    std::string pad = random_text(256, 2047);
    auto nv = [](std::string_view n, std::string_view v) {
      return nghttp3_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(n.data())),
                        reinterpret_cast<std::uint8_t*>(const_cast<char*>(v.data())), n.size(), v.size(),
                        NGHTTP3_NV_FLAG_NONE};
    };
    std::array<nghttp3_nv, 7> headers{nv(":method", "POST"), nv(":scheme", "https"), nv(":authority", "hysteria"),
                                      nv(":path", "/auth"), nv("hysteria-auth", s_.auth),
                                      nv("hysteria-cc-rx", rx), nv("hysteria-padding", pad)};
    if (nghttp3_conn_submit_request(h3_, auth_stream_, headers.data(), headers.size(), nullptr, nullptr) != 0)
      return -1;
    return 0;
  }

  bool is_h3_stream(std::int64_t sid) const {
    // The two low bits of a stream id give its kind: 2 is unidirectional from the client, 3 from
    // the server. Bidirectional ids from here are 0, 4, 8 and so on; 0 is the authentication
    // stream, and flows get the later ones.
    return sid == auth_stream_ || (sid & 0x3) == 0x3 || (sid & 0x3) == 0x2;
  }

  void auth_answered() {
    // Only the first answer counts; a header block that comes when the connection is ready or dead
    // changes nothing.
    if (state_ != State::connecting) return;
    if (auth_status_ == kAuthOk) {
      state_ = State::ready;
      state_sig_.notify();
      return;
    }
    journal(fmt_reason("authentication refused (HTTP status " + std::to_string(auth_status_) + ")"));
    fail("authentication refused", true);
  }

  std::string fmt_reason(const std::string& r) const { return address_text(s_.address, s_.port) + ": " + r; }

  // --- ngtcp2 callbacks
  static int on_stream_data(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t sid, std::uint64_t,
                            const std::uint8_t* data, std::size_t len, void* ud, void*) {
    auto* c = static_cast<Connection*>(ud);
    bool fin = flags & NGTCP2_STREAM_DATA_FLAG_FIN;
    if (c->h3_ && c->is_h3_stream(sid)) {
      auto n = nghttp3_conn_read_stream(c->h3_, sid, data, len, fin);
      if (n < 0) {
        // Set without calling fail(): the callback error makes ngtcp2_conn_read_pkt() return, and
        // process() then picks this text up as the reason.
        c->reason_ = "malformed HTTP/3 answer";
        return NGTCP2_ERR_CALLBACK_FAILURE;
      }
      ngtcp2_conn_extend_max_stream_offset(conn, sid, static_cast<std::uint64_t>(n));
      ngtcp2_conn_extend_max_offset(conn, static_cast<std::uint64_t>(n));
      return 0;
    }
    auto it = c->streams_.find(sid);
    if (it == c->streams_.end() || it->second->detached) {
      // Nobody will read these bytes, but they still count against the windows. Without the
      // credit, abandoned streams would slowly use up the connection's window and stall all the
      // others.
      ngtcp2_conn_extend_max_stream_offset(conn, sid, len);
      ngtcp2_conn_extend_max_offset(conn, len);
      return 0;
    }
    auto& st = *it->second;
    st.in.insert(st.in.end(), data, data + len);
    if (fin) st.fin = true;
    st.readable.notify();
    return 0;
  }

  static int on_acked(ngtcp2_conn*, std::int64_t sid, std::uint64_t offset, std::uint64_t len, void* ud, void*) {
    auto* c = static_cast<Connection*>(ud);
    if (c->h3_ && c->is_h3_stream(sid)) return nghttp3_conn_add_ack_offset(c->h3_, sid, len) == 0 ? 0 : NGTCP2_ERR_CALLBACK_FAILURE;
    auto it = c->streams_.find(sid);
    if (it == c->streams_.end()) return 0;
    auto& st = *it->second;
    std::uint64_t to = offset + len;
    bool was_full = st.unacked() >= kSendBuffer;
    // Only whole chunks are freed. With out_base 0 and chunks of 500 and 300 bytes, an
    // acknowledgement up to 600 frees the first and moves out_base to 500; the second waits until
    // 800.
    while (!st.out.empty() && st.out_base + st.out.front().size() <= to) {
      st.out_base += st.out.front().size();
      st.out.pop_front();
    }
    // Writers sleep only at the limit, so they are woken just when the amount crosses it, not on
    // each acknowledgement.
    if (was_full && st.unacked() < kSendBuffer) st.writable.notify();
    return 0;
  }

  static int on_stream_close(ngtcp2_conn*, std::uint32_t, std::int64_t sid, std::uint64_t code, void* ud, void*) {
    auto* c = static_cast<Connection*>(ud);
    if (c->h3_ && c->is_h3_stream(sid)) {
      int rv = nghttp3_conn_close_stream(c->h3_, sid, code);
      if (rv != 0 && rv != NGHTTP3_ERR_STREAM_NOT_FOUND) return NGTCP2_ERR_CALLBACK_FAILURE;
      return 0;
    }
    auto it = c->streams_.find(sid);
    if (it == c->streams_.end()) return 0;
    auto st = it->second;
    st->closed = true;
    // A close without the server's FIN means the data may be cut short, so the reader gets an
    // error instead of a normal end.
    if (!st->fin) st->reset = true;
    st->readable.notify();
    st->writable.notify();
    // Our side had already let go and was only waiting for this; otherwise detach() removes the
    // entry later. `st` is a copy, so the state survives the erase.
    if (st->detached) {
      c->streams_.erase(it);
      c->update_keep_alive();
    }
    return 0;
  }

  // A reset from the server and its request to stop sending end a stream the same way.
  static int stream_ended_by_peer(Connection* c, std::int64_t sid) {
    if (c->h3_ && c->is_h3_stream(sid)) {
      nghttp3_conn_shutdown_stream_read(c->h3_, sid);
      return 0;
    }
    if (auto it = c->streams_.find(sid); it != c->streams_.end()) {
      it->second->reset = true;
      it->second->readable.notify();
      it->second->writable.notify();
    }
    return 0;
  }
  static int on_stream_reset(ngtcp2_conn*, std::int64_t sid, std::uint64_t, std::uint64_t, void* ud, void*) {
    return stream_ended_by_peer(static_cast<Connection*>(ud), sid);
  }
  static int on_stop_sending(ngtcp2_conn*, std::int64_t sid, std::uint64_t, void* ud, void*) {
    return stream_ended_by_peer(static_cast<Connection*>(ud), sid);
  }

  static int on_extend_stream_data(ngtcp2_conn*, std::int64_t sid, std::uint64_t, void* ud, void*) {
    auto* c = static_cast<Connection*>(ud);
    if (c->h3_ && c->is_h3_stream(sid)) return nghttp3_conn_unblock_stream(c->h3_, sid) == 0 ? 0 : NGTCP2_ERR_CALLBACK_FAILURE;
    if (auto it = c->streams_.find(sid); it != c->streams_.end()) {
      // The mark must go first, as enqueue() refuses blocked streams. No flush is posted here: the
      // callback runs while a packet is processed, and read_loop() flushes after that.
      it->second->blocked = false;
      c->enqueue(it->second);
    }
    return 0;
  }

  static int on_datagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t len, void* ud) {
    static_cast<Connection*>(ud)->handle_datagram({data, len});
    return 0;
  }

  void handle_datagram(std::span<const std::uint8_t> d) {
    std::string why;
    auto m = parse_udp(d, why);
    std::shared_ptr<UdpSession> s;
    // The session id is read apart from the parser, so a message that fails to parse still ends
    // the flow it names. It is big-endian: 00 00 01 02 is session 258.
    if (d.size() >= 4) {
      std::uint32_t id = static_cast<std::uint32_t>(d[0]) << 24 | static_cast<std::uint32_t>(d[1]) << 16 |
                         static_cast<std::uint32_t>(d[2]) << 8 | d[3];
      if (auto it = sessions_.find(id); it != sessions_.end()) s = it->second;
    }
    if (!s) {
      if (!m) journal(fmt_reason(why + " (datagram dropped)"));
      return;  // a late answer to a flow that is gone
    }
    std::vector<std::uint8_t> out;
    if (m && s->defrag.add(*m, out, why) != Defragmenter::Result::bad) {
      // Still waiting for the other fragments. An unfragmented message with no payload is a real
      // empty datagram and is passed on.
      if (out.empty() && m->frag_count > 1) return;
      // When the flow reads too slowly the newest datagram is dropped, so one flow cannot take up
      // memory without limit.
      if (s->in.size() < kUdpQueue) s->in.push_back(std::move(out));
      s->sig.notify();
      return;
    }
    journal(fmt_reason(why + " (UDP flow ended)"));
    s->closed = true;
    s->why = why;
    s->sig.notify();
    sessions_.erase(s->id);
  }

  // --- the socket and the timer
  static asio::awaitable<void> read_loop(std::shared_ptr<Connection> self) {
    std::vector<std::uint8_t> buf(65536);
    while (!self->dead()) {
      auto [ec, n] = co_await self->sock_.async_receive(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
      if (self->dead()) co_return;
      if (ec) {
        journal(self->fmt_reason("network: " + ec.message()));
        self->fail("network: " + ec.message(), false);
        co_return;
      }
      self->process(buf.data(), n);
      // Take what else is queued before answering, so acknowledgements and data go out together.
      for (int i = 0; i < 64 && !self->dead(); ++i) {
        // The socket does not block, so the error that ends this loop is normally just an empty
        // queue. The limit of 64 makes sure that a fast sender cannot keep acknowledgements and
        // other tasks waiting.
        boost::system::error_code ec2;
        n = self->sock_.receive(asio::buffer(buf), 0, ec2);
        if (ec2) break;
        self->process(buf.data(), n);
      }
      self->flush();
    }
  }

  void process(std::uint8_t* data, std::size_t n) {
    std::span<std::uint8_t> pkt(data, n);
    if (obfs_) {
      auto p = obfs_->deobfuscate(pkt);
      // A packet that cannot be unwrapped is ignored, not treated as an error: stray datagrams
      // must not end the connection.
      if (!p) return;
      pkt = *p;
    }
    ngtcp2_pkt_info pi{};
    int rv = ngtcp2_conn_read_pkt(conn_, &path_.path, &pi, pkt.data(), pkt.size(), now_ns());
    if (rv == 0) return;
    // The server has sent its close, and QUIC forbids an answer in this state, so fail() is told
    // to send none.
    if (rv == NGTCP2_ERR_DRAINING) {
      journal(fmt_reason("the connection was closed"));
      fail("the server closed the connection", false);
      return;
    }
    std::string why;
    // The most telling cause is looked for first: a refused certificate, then a failed handshake,
    // then a reason left by a callback, and only then the library's own text.
    if (rv == NGTCP2_ERR_CRYPTO || (tls_ && gnutls_session_get_verify_cert_status(tls_) != 0)) {
      unsigned status = tls_ ? gnutls_session_get_verify_cert_status(tls_) : 0;
      why = status != 0 ? "server certificate refused for " + name_ : "TLS handshake failed";
    } else if (!reason_.empty() && state_ != State::dead) {
      why = reason_;
    } else {
      why = std::string("QUIC: ") + ngtcp2_strerror(rv);
    }
    journal(fmt_reason(why));
    ngtcp2_connection_close_error ce;
    if (rv == NGTCP2_ERR_CRYPTO)
      ngtcp2_connection_close_error_set_transport_error_tls_alert(&ce, ngtcp2_conn_get_tls_alert(conn_), nullptr, 0);
    else
      ngtcp2_connection_close_error_set_transport_error_liberr(&ce, rv, nullptr, 0);
    // Kept for the handler that fail() posts, which writes the close packet after this function
    // has returned.
    close_error_ = ce;
    fail(why, true);
  }

  static asio::awaitable<void> timer_loop(std::shared_ptr<Connection> self) {
    while (!self->dead()) {
      auto [ec] = co_await self->timer_.async_wait(asio::as_tuple(asio::use_awaitable));
      if (self->dead()) co_return;
      if (ec) continue;  // moved
      // The timer has fired, so no expiry is armed any more; otherwise arm_timer() could take an
      // equal one for already set and leave it out.
      self->armed_ = UINT64_MAX;
      int rv = ngtcp2_conn_handle_expiry(self->conn_, now_ns());
      if (rv != 0) {
        // An idle timeout with no flows is the normal end of an unused connection and is not worth
        // a line in the journal.
        if (rv != NGTCP2_ERR_IDLE_CLOSE || !self->streams_.empty() || !self->sessions_.empty())
          journal(self->fmt_reason("no answer"));
        self->fail(rv == NGTCP2_ERR_IDLE_CLOSE ? "the connection was idle" : "the server stopped answering", false);
        co_return;
      }
      self->flush();
    }
  }

  static asio::awaitable<void> watchdog(std::shared_ptr<Connection> self) {
    // Covers everything up to the authentication answer, including a server that completes the
    // handshake and then stays silent. The task holds the connection until the limit has passed,
    // even if it was ready or lost long before.
    asio::steady_timer t(self->io_, self->engine_.handshake_limit());
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    if (self->state_ == State::connecting) {
      journal(self->fmt_reason("no answer"));
      self->fail("the server did not answer in time", false);
    }
  }

  void arm_timer() {
    auto exp = ngtcp2_conn_get_expiry(conn_);
    // Setting the timer cancels the wait in timer_loop() and makes it start over, so that is done
    // only when the expiry really moved.
    if (exp == armed_) return;
    armed_ = exp;
    if (exp == UINT64_MAX) {
      timer_.expires_at(asio::steady_timer::time_point::max());
      return;
    }
    auto now = now_ns();
    // An expiry already in the past gives zero instead of wrapping to a huge unsigned wait, so the
    // timer fires at once.
    auto wait = exp > now ? exp - now : 0;
    timer_.expires_after(std::chrono::nanoseconds(wait));
  }

  void update_keep_alive() {
    if (!conn_ || dead()) return;
    // Idle flows must outlive the idle timeout; an idle connection without flows may lapse.
    bool busy = !streams_.empty() || !sessions_.empty();
    // A setting of zero means ten seconds, not "off". UINT64_MAX turns the probes off when the
    // last flow has gone, which lets the idle timeout end the connection.
    ngtcp2_duration ka = busy ? (s_.keep_alive ? s_.keep_alive : 10) * NGTCP2_SECONDS : UINT64_MAX;
    if (ka != keep_alive_) {
      keep_alive_ = ka;
      ngtcp2_conn_set_keep_alive_timeout(conn_, ka);
    }
  }

  void enqueue(const std::shared_ptr<StreamState>& st) {
    if (st->queued || st->blocked || st->closed || !st->pending()) return;
    st->queued = true;
    sendq_.push_back(st);
  }

  void schedule_flush() {
    // Many writes in one turn of the loop share a single flush, which can then fill packets
    // better. The flag is cleared before the flush runs, so work that arises during it can post
    // another.
    if (flush_posted_ || dead()) return;
    flush_posted_ = true;
    asio::post(io_, [self = shared_from_this()] {
      self->flush_posted_ = false;
      self->flush();
    });
  }

  void send_packet(const std::uint8_t* data, std::size_t n) {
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

  void flush() {
    if (!conn_ || dead()) return;
    auto ts = now_ns();
    std::array<std::uint8_t, kPacketSize> pkt;
    std::size_t size = packet_size();
    // ngtcp2's limit for one burst, raised to at least one packet so that each flush can make
    // progress.
    std::size_t quantum = std::max<std::size_t>(ngtcp2_conn_get_send_quantum(conn_), size);
    std::size_t sent = 0;
    ngtcp2_pkt_info pi;
    // Datagrams go first because they suffer most from delay, and only once authentication has
    // succeeded.
    while (!dgrams_.empty() && sent < quantum && state_ == State::ready) {
      auto& d = dgrams_.front();
      ngtcp2_vec v{d.data(), d.size()};
      int accepted = 0;
      auto n = ngtcp2_conn_writev_datagram(conn_, &path_.path, &pi, pkt.data(), size, &accepted,
                                           NGTCP2_WRITE_DATAGRAM_FLAG_NONE, 0, &v, 1, ts);
      if (n < 0) {
        // The datagram is larger than the server allows and would never fit, so it is dropped;
        // kept at the front, it would block those behind it.
        if (n == NGTCP2_ERR_INVALID_ARGUMENT) {
          dgrams_.pop_front();
          continue;
        }
        return fatal(static_cast<int>(n));
      }
      // ngtcp2 may return a packet filled with other frames and no room for the datagram. That
      // packet is still sent, and the datagram stays first for the next one.
      if (accepted) dgrams_.pop_front();
      if (n == 0) break;
      send_packet(pkt.data(), static_cast<std::size_t>(n));
      sent += static_cast<std::size_t>(n);
    }
    while (sent < quantum) {
      std::int64_t sid = -1;
      int fin = 0;
      std::array<nghttp3_vec, 16> h3v;
      std::array<ngtcp2_vec, 16> vec;
      std::size_t cnt = 0;
      std::shared_ptr<StreamState> st;
      if (h3_) {
        // HTTP/3 streams take precedence over flows. A negative `sid` afterwards means that they
        // have nothing to send.
        auto r = nghttp3_conn_writev_stream(h3_, &sid, &fin, h3v.data(), h3v.size());
        if (r < 0) return fatal(NGTCP2_ERR_CALLBACK_FAILURE);
        cnt = static_cast<std::size_t>(r);
        for (std::size_t i = 0; i < cnt; ++i) vec[i] = {h3v[i].base, h3v[i].len};
      }
      if (sid < 0) {
        // Streams may have closed, been blocked or been reset since they were queued, so stale
        // ones are cleared from the front before one is chosen.
        while (!sendq_.empty() && (sendq_.front()->closed || sendq_.front()->blocked || !sendq_.front()->pending() ||
                                   sendq_.front()->reset)) {
          sendq_.front()->queued = false;
          sendq_.pop_front();
        }
        if (!sendq_.empty()) {
          st = sendq_.front();
          sid = st->id;
          std::uint64_t off = st->out_base;
          for (auto& chunk : st->out) {
            std::uint64_t cend = off + chunk.size();
            if (cend > st->sent && cnt < vec.size()) {
              // Skips what was sent but not yet acknowledged. With out_base 1000, chunks of 500
              // and 300 and `sent` at 1200, the first chunk gives its last 300 bytes and the
              // second all of its 300.
              std::size_t skip = st->sent > off ? static_cast<std::size_t>(st->sent - off) : 0;
              vec[cnt++] = {chunk.data() + skip, chunk.size() - skip};
            }
            off = cend;
            if (cnt == vec.size()) break;
          }
          std::uint64_t upto = st->sent;
          for (std::size_t i = 0; i < cnt; ++i) upto += vec[i].len;
          // The FIN is offered only when these pieces reach the last written byte. With more than
          // 16 chunks waiting they do not, and the FIN comes in a later round.
          fin = st->fin_wanted && upto == st->end;
        }
      }
      // Lets several streams share a packet: while there is room, ngtcp2 answers
      // NGTCP2_ERR_WRITE_MORE and the loop offers the next stream. With none left, `sid` stays -1
      // and the call completes the packet, or returns 0 if there is nothing to send.
      std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE | (fin ? NGTCP2_WRITE_STREAM_FLAG_FIN : 0);
      ngtcp2_ssize ndatalen = -1;
      auto n = ngtcp2_conn_writev_stream(conn_, &path_.path, &pi, pkt.data(), size, &ndatalen, flags, sid,
                                         cnt ? vec.data() : nullptr, cnt, ts);
      if (n < 0) {
        if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
          if (!st) {
            nghttp3_conn_block_stream(h3_, sid);
          } else {
            // The stream leaves the queue until the server grants more window, so it does not hold
            // up the others. on_extend_stream_data() brings it back.
            st->blocked = true;
            st->queued = false;
            sendq_.pop_front();
          }
          continue;
        }
        // The stream can no longer be written. That concerns only this stream: its writer is woken
        // to get an error, and the loop goes on with the next.
        if (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
          if (!st) {
            nghttp3_conn_shutdown_stream_write(h3_, sid);
          } else {
            st->reset = true;
            st->queued = false;
            sendq_.pop_front();
            st->writable.notify();
          }
          continue;
        }
        if (n == NGTCP2_ERR_WRITE_MORE) {
          account(st, sid, fin, ndatalen);
          continue;
        }
        return fatal(static_cast<int>(n));
      }
      // A finished packet may carry stream data as well, which must be counted before the loop can
      // end, or the same bytes would be offered again.
      if (ndatalen >= 0) account(st, sid, fin, ndatalen);
      if (n == 0) break;
      send_packet(pkt.data(), static_cast<std::size_t>(n));
      sent += static_cast<std::size_t>(n);
    }
    // Tells ngtcp2 when this burst was sent so that it can pace the next. It has to come before
    // arm_timer(), whose expiry takes the pacing into account.
    ngtcp2_conn_update_pkt_tx_time(conn_, ts);
    if (net_error_) {
      // Send errors are acted on only here, after the loops, so that the connection is not failed
      // while a packet is being built.
      auto ec = net_error_;
      net_error_ = {};
      journal(fmt_reason("network: " + ec.message()));
      fail("network: " + ec.message(), false);
      return;
    }
    arm_timer();
  }

  void account(const std::shared_ptr<StreamState>& st, std::int64_t sid, int fin, ngtcp2_ssize ndatalen) {
    if (ndatalen < 0) return;
    if (!st) {
      nghttp3_conn_add_write_offset(h3_, sid, static_cast<std::size_t>(ndatalen));
      return;
    }
    st->sent += static_cast<std::uint64_t>(ndatalen);
    // ngtcp2 may take fewer bytes than offered, and the FIN then was not sent with them; only
    // reaching the end proves that it was.
    if (fin && st->sent == st->end) st->fin_sent = true;
    // Round robin: a stream with more to send goes behind the others.
    sendq_.pop_front();
    if (st->pending())
      sendq_.push_back(st);
    else
      st->queued = false;
  }

  void fatal(int rv) {
    ngtcp2_connection_close_error ce;
    ngtcp2_connection_close_error_set_transport_error_liberr(&ce, rv, nullptr, 0);
    close_error_ = ce;
    journal(fmt_reason(std::string("QUIC: ") + ngtcp2_strerror(rv)));
    fail(std::string("QUIC: ") + ngtcp2_strerror(rv), true);
  }

  // Marks the connection lost for every flow on it; the close packet and the socket are dealt with
  // outside any library callback.
  void fail(std::string why, bool tell) {
    // The first cause wins: later failures change neither the reason nor the close packet.
    if (state_ == State::dead) return;
    state_ = State::dead;
    reason_ = std::move(why);
    state_sig_.notify();
    streams_sig_.notify();
    for (auto& [id, st] : streams_) {
      st->readable.notify();
      st->writable.notify();
    }
    for (auto& [id, s] : sessions_) s->sig.notify();
    asio::post(io_, [self = shared_from_this(), tell] {
      // There may be no QUIC connection yet when the setup failed early. `tell` is false where the
      // server is gone or has closed already.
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
      // Comes after the close packet, which still needs the socket. Closing ends the pending
      // receive and the cancel ends the timer wait, so both tasks finish and release the
      // connection.
      self->sock_.close(ec);
      self->timer_.cancel();
    });
  }

  Engine& engine_;
  // The loop this connection lives on: every socket, timer and task of it runs there, and only
  // flows of that loop use it.
  asio::io_context& io_;
  HysteriaSettings s_;
  std::shared_ptr<Credentials> cred_;
  udp::socket sock_;
  asio::steady_timer timer_;
  // The expiry that timer_ is set to; UINT64_MAX stands for none.
  ngtcp2_tstamp armed_ = UINT64_MAX;
  ngtcp2_duration keep_alive_ = UINT64_MAX;
  Signal state_sig_, streams_sig_;
  State state_ = State::connecting;
  std::string reason_;
  std::string name_;
  std::optional<Salamander> obfs_;
  std::array<std::uint8_t, kPacketSize + Salamander::kSaltSize> obuf_{};
  sockaddr_storage local_{}, remote_{};
  ngtcp2_path_storage path_{};
  ngtcp2_crypto_conn_ref ref_{};
  gnutls_session_t tls_ = nullptr;
  ngtcp2_conn* conn_ = nullptr;
  nghttp3_conn* h3_ = nullptr;
  std::int64_t auth_stream_ = -1;
  std::array<std::int64_t, 3> h3_streams_{-1, -1, -1};
  unsigned auth_status_ = 0;
  bool udp_ok_ = false;
  // Set where a QUIC or TLS error is to be told to the server; when empty, the close says that
  // nothing went wrong.
  std::optional<ngtcp2_connection_close_error> close_error_;
  boost::system::error_code net_error_;
  std::unordered_map<std::int64_t, std::shared_ptr<StreamState>> streams_;
  std::deque<std::shared_ptr<StreamState>> sendq_;
  std::unordered_map<std::uint32_t, std::shared_ptr<UdpSession>> sessions_;
  std::uint32_t next_session_ = 1;
  std::deque<std::vector<std::uint8_t>> dgrams_;
  bool flush_posted_ = false;
};

namespace {

// A TCP request on its own QUIC stream; the server's answer is read before the first payload.
class HyStream final : public Stream {
 public:
  HyStream(std::shared_ptr<Connection> c, std::shared_ptr<StreamState> s, std::string address)
      : c_(std::move(c)), s_(std::move(s)), address_(std::move(address)) {}
  ~HyStream() override { HyStream::close(); }

  asio::awaitable<std::size_t> read_some(asio::mutable_buffer buf) override {
    // The server's answer comes ahead of the payload on the same stream, so it is taken off once,
    // before the first bytes reach the caller.
    if (!answered_) co_await read_answer();
    co_return co_await c_->read(*s_, buf);
  }
  asio::awaitable<void> write(asio::const_buffer buf) override {
    while (buf.size() > 0) {
      // Large buffers go in pieces so that the send limit is checked between them: 600 KiB becomes
      // 256, 256 and 88. This also bounds how far a single write can exceed the limit.
      auto part = asio::buffer(buf.data(), std::min<std::size_t>(buf.size(), 256 * 1024));
      co_await c_->write(s_, part);
      buf += part.size();
    }
  }
  asio::awaitable<void> shutdown_send() override {
    c_->finish(s_);
    co_return;
  }
  asio::awaitable<void> wait_readable() override { co_await c_->wait_readable(*s_); }
  void close() override {
    if (!closed_) {
      closed_ = true;
      c_->detach(s_);
    }
  }

 private:
  asio::awaitable<void> read_answer() {
    while (true) {
      co_await c_->wait_readable(*s_);
      // Points into the receive buffer, which may move when more data arrives, so it is made anew
      // in each round and not used after a wait.
      std::span<const std::uint8_t> in(s_->in.data() + s_->in_pos, s_->in.size() - s_->in_pos);
      auto a = parse_tcp_answer(in);
      switch (a.state) {
        case TcpAnswer::State::ok:
          // Takes off the answer only; payload that came with it stays in the buffer for
          // read_some().
          c_->consume(*s_, a.consumed);
          answered_ = true;
          co_return;
        case TcpAnswer::State::refused:
          journal("request for " + address_ + " refused: " + a.message.substr(0, 200));
          throw std::runtime_error("hysteria: request refused");
        case TcpAnswer::State::malformed:
          journal("malformed answer for " + address_ + ": " + a.message);
          throw std::runtime_error("hysteria: malformed answer");
        case TcpAnswer::State::need_more:
          // No more can come, or over 16 KiB arrived without a complete answer. The bound keeps a
          // server from making the flow buffer without end.
          if (s_->fin || s_->reset || c_->dead() || in.size() > 16384) {
            journal("truncated answer for " + address_);
            throw std::runtime_error("hysteria: truncated answer");
          }
          // Only the answer's bytes are held back; ask for more once they were all seen.
          co_await c_->wait_more(*s_, in.size());
          break;
      }
    }
  }
  std::shared_ptr<Connection> c_;
  std::shared_ptr<StreamState> s_;
  std::string address_;
  bool answered_ = false;
  bool closed_ = false;
};

// A UDP flow as the rest of the engine sees it. Each send and receive is one whole datagram, and
// sending only queues, so it never waits for the network.
class HyPackets final : public PacketConn {
 public:
  HyPackets(std::shared_ptr<Connection> c, std::shared_ptr<UdpSession> s) : c_(std::move(c)), s_(std::move(s)) {}
  ~HyPackets() override { HyPackets::close(); }
  asio::awaitable<void> send(asio::const_buffer payload) override {
    c_->send_udp(*s_, payload);
    co_return;
  }
  asio::awaitable<std::size_t> receive(asio::mutable_buffer buf) override {
    co_return co_await c_->receive_udp(s_, buf);
  }
  void close() override {
    if (!closed_) {
      closed_ = true;
      // The session leaves the table, so later datagrams for its id are dropped.
      c_->close_session(*s_);
    }
  }

 private:
  std::shared_ptr<Connection> c_;
  std::shared_ptr<UdpSession> s_;
  bool closed_ = false;
};

}  // namespace

Client::Client(Engine& engine, const HysteriaSettings& settings) : engine_(engine), settings_(settings) {}

// The connection lives as long as its loops and flows; it goes with the event loop.
Client::~Client() = default;

asio::awaitable<std::shared_ptr<Connection>> Client::connection() {
  // One connection per event loop: a flow uses the one of the loop it runs on, so a connection
  // is only ever touched by its own loop's thread.
  asio::io_context* loop = &engine_.io();
  std::shared_ptr<Connection> c;
  bool fresh = false;
  {
    std::lock_guard lk(mutex_);
    auto& slot = current_[loop];
    c = slot.lock();
    // A dead connection is replaced for new flows only; those still on it keep it alive and get
    // their errors from it.
    if (!c || c->dead()) {
      // Loaded once for all loops, under the mutex. When loading throws nothing is stored, so the
      // next flow tries again.
      if (!cred_) cred_ = load_credentials();
      c = std::make_shared<Connection>(engine_, settings_, cred_);
      // The slot holds no ownership: a connection whose tasks and flows have ended is gone, and
      // lock() then returns null.
      slot = c;
      fresh = true;
    }
  }
  // Only the flow that created the connection starts it. Others on the same loop find it in the
  // slot and wait in ready() for the same result.
  if (fresh) c->start();
  co_await c->ready();
  co_return c;
}

asio::awaitable<std::unique_ptr<Stream>> Client::open_tcp(std::string address) {
  auto c = co_await connection();
  auto st = co_await c->open_stream();
  // The request is padded by a random 64 to 511, bounds included.
  auto request = tcp_request(address, random_below(64, 511));
  std::unique_ptr<Stream> s = std::make_unique<HyStream>(c, st, address);
  // Returns once the request is queued, without waiting for the answer, so the caller can send its
  // first data a round trip earlier. A refusal shows up at the first read.
  co_await s->write(asio::buffer(request));
  co_return s;
}

asio::awaitable<std::unique_ptr<PacketConn>> Client::open_udp(std::string address) {
  auto c = co_await connection();
  // The server states this in its authentication answer, so it can be checked only after
  // connection() has returned.
  if (!c->udp_allowed()) throw std::runtime_error("hysteria: the server does not relay UDP");
  co_return std::make_unique<HyPackets>(c, c->open_session(std::move(address)));
}

}  // namespace zarnik::engine::hysteria
