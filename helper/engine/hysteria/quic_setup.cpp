// Setting a connection up: the server's address, the socket, the TLS session, the ngtcp2
// connection with its callbacks (each hands its event to the part that owns the stream), and the
// HTTP/3 authentication once the handshake is done.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <netinet/in.h>
#include <netinet/udp.h>

#include <cstring>

#include "engine/hysteria/quic_connection.hpp"
#include "engine/resolver.hpp"

namespace zarnik::engine::hysteria {

// The socket is not opened here; that waits for connect(). The callback given to h3_ captures a
// bare this, which holds because h3_ is a member and goes with the connection.
Connection::Connection(Engine& engine, const HysteriaSettings& s, std::shared_ptr<Credentials> cred)
    : engine_(engine), io_(engine.io()), s_(s), cred_(std::move(cred)), sock_(engine.io()), timer_(engine.io()),
      state_sig_(engine.io().get_executor()), retry_(engine.io()), keep_alive_timer_(engine.io()),
      progress_timer_(engine.io()),
      h3_([this](unsigned status) { auth_answered(status); }),
      streams_(*this, engine.io().get_executor()), sessions_(*this, engine.io().get_executor()) {
  if (s_.salamander) obfs_.emplace(*s_.salamander);
  // The crypto helper reaches the QUIC connection through ref_ whenever TLS calls it. conn_ is
  // looked up at that moment and not stored, because tls_.setup gets &ref_ while conn_ is still
  // null.
  ref_.get_conn = [](ngtcp2_crypto_conn_ref* r) { return static_cast<Connection*>(r->user_data)->conn_; };
  ref_.user_data = this;
}

Connection::~Connection() {
  // HTTP/3 before QUIC before TLS: each refers to the next.
  h3_.close();
  // tls_ is a member, so it is freed after this body, once the ngtcp2 connection using its handle
  // is gone. conn_ is still null when set-up ended before setup_quic.
  if (conn_) ngtcp2_conn_del(conn_);
}

// The object must already be owned by a shared_ptr, or shared_from_this throws. The coroutine
// keeps its own reference for as long as set-up runs.
void Connection::start() { asio::co_spawn(io_, establish(shared_from_this()), asio::detached); }

asio::awaitable<void> Connection::ready() {
  // The caller may let go of the connection while this waits; self keeps the members valid across
  // the suspension.
  auto self = shared_from_this();
  while (state_ == State::connecting) co_await state_sig_.wait();
  // reason_ is what fail() was given, so a failed address lookup or a refused password reaches
  // each waiting flow as this exception.
  if (state_ == State::dead) throw std::runtime_error("hysteria: " + reason_);
}

std::string Connection::tagged(const std::string& what) const { return address_text(s_.address, s_.port) + ": " + what; }

std::size_t Connection::max_datagram() const {
  // Short header, packet number, AEAD tag and the DATAGRAM frame's own type and length.
  std::size_t room = packet_size() - 1 - NGTCP2_MAX_CIDLEN - 4 - 16 - 1 - 2;
  // The server's limit counts the whole frame, so type and length (3 bytes) come off: a limit of
  // 1200 leaves 1197. Without salamander the estimate above is 1350 - 44 = 1306, so 1197 wins.
  // Before the server's parameters arrive the estimate stands alone.
  if (conn_) {
    auto* rp = ngtcp2_conn_get_remote_transport_params(conn_);
    if (rp && rp->max_datagram_frame_size > 3) room = std::min<std::size_t>(room, rp->max_datagram_frame_size - 3);
  }
  return room;
}

asio::awaitable<void> Connection::establish(std::shared_ptr<Connection> self) {
  // The coroutine is spawned detached, which drops exceptions. Catching them here turns each into
  // a failed connection, so that ready() ends instead of waiting on.
  try {
    co_await self->connect();
  } catch (const std::exception& e) {
    journal(self->tagged(e.what()));
    self->fail(e.what(), true);
  }
}

asio::awaitable<void> Connection::connect() {
  Address ip;
  if (auto a = Address::parse(s_.address)) {
    ip = *a;
  } else {
    auto addrs = co_await engine_.resolver().resolve(s_.address);
    // Only the first resolved address is tried; if it does not answer, the connection fails as a
    // whole.
    ip = addrs.front();
  }
  // The lookup suspends, and the connection may have been shut down meanwhile; then no socket is
  // opened.
  if (dead()) co_return;
  sock_ = engine_.open_udp(ip, s_.port);
  // A read or send that cannot proceed must return at once, or it would stall everything else on
  // this loop.
  sock_.non_blocking(true);
  // The results of these calls are not checked: the kernel may grant smaller buffers or lack
  // UDP_GRO, and the connection works without them.
  int big = 4 * 1024 * 1024;
  ::setsockopt(sock_.native_handle(), SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  ::setsockopt(sock_.native_handle(), SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  // The kernel may hand a run of the server's packets over at once (split again on reading).
  int one = 1;
  ::setsockopt(sock_.native_handle(), SOL_UDP, UDP_GRO, &one, sizeof one);
  // Both ends are needed for the ngtcp2 path. remote_endpoint() throws on an unconnected socket,
  // so open_udp has to return one tied to the server.
  auto local = sock_.local_endpoint();
  auto remote = sock_.remote_endpoint();
  std::memcpy(&local_, local.data(), local.size());
  std::memcpy(&remote_, remote.data(), remote.size());
  ngtcp2_path_storage_init(&path_, reinterpret_cast<sockaddr*>(&local_), static_cast<ngtcp2_socklen>(local.size()),
                           reinterpret_cast<sockaddr*>(&remote_), static_cast<ngtcp2_socklen>(remote.size()), nullptr);
  // TLS comes before QUIC, since setup_quic hands the session's native handle to ngtcp2.
  tls_.setup(*cred_, &ref_, s_.alpn, s_.server_name.empty() ? s_.address : s_.server_name);
  setup_quic();
  // The loops work on the socket and conn_, so they start once both exist. Each takes its own
  // reference to the connection.
  asio::co_spawn(io_, read_loop(shared_from_this()), asio::detached);
  asio::co_spawn(io_, timer_loop(shared_from_this()), asio::detached);
  asio::co_spawn(io_, watchdog(shared_from_this()), asio::detached);
  // In QUIC the client speaks first: this sends the opening handshake packet, without which the
  // server has nothing to answer.
  flush();
}

// Builds conn_ and throws when ngtcp2 refuses. The callbacks run inside ngtcp2 calls and get this
// as their user data; a callback that returns NGTCP2_ERR_CALLBACK_FAILURE makes the surrounding
// ngtcp2 call fail.
void Connection::setup_quic() {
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
  // No window is opened here for flow data: TcpStreams does that as the flow takes the bytes, so a
  // slow reader slows the server down. HTTP/3 streams are sorted out first and do not count as
  // progress.
  cb.recv_stream_data = [](ngtcp2_conn*, std::uint32_t flags, std::int64_t sid, std::uint64_t,
                           const std::uint8_t* data, std::size_t len, void* ud, void*) {
    auto* c = static_cast<Connection*>(ud);
    bool fin = flags & NGTCP2_STREAM_DATA_FLAG_FIN;
    if (c->h3_.owns(sid)) {
      if (c->h3_.received(sid, data, len, fin) < 0) {
        // Noted here because the error code tells the caller no more than that some callback
        // failed.
        c->reason_ = "malformed HTTP/3 answer";
        return NGTCP2_ERR_CALLBACK_FAILURE;
      }
      return 0;
    }
    c->progressed();
    c->streams_.received(sid, data, len, fin);
    return 0;
  };
  cb.acked_stream_data_offset = [](ngtcp2_conn*, std::int64_t sid, std::uint64_t offset, std::uint64_t len, void* ud,
                                   void*) {
    auto* c = static_cast<Connection*>(ud);
    if (c->h3_.owns(sid)) return c->h3_.acked(sid, len) ? 0 : NGTCP2_ERR_CALLBACK_FAILURE;
    c->progressed();
    c->streams_.acked(sid, offset, len);
    return 0;
  };
  cb.stream_close = [](ngtcp2_conn*, std::uint32_t, std::int64_t sid, std::uint64_t code, void* ud, void*) {
    auto* c = static_cast<Connection*>(ud);
    if (c->h3_.owns(sid)) return c->h3_.closed(sid, code) ? 0 : NGTCP2_ERR_CALLBACK_FAILURE;
    c->streams_.closed(sid);
    return 0;
  };
  // A reset from the server and its request to stop sending end a stream the same way.
  static constexpr auto ended_by_peer = [](Connection* c, std::int64_t sid, std::optional<std::uint64_t> code) {
    if (c->h3_.owns(sid))
      c->h3_.ended_by_peer(sid);
    else
      c->streams_.ended_by_peer(sid, code);
    return 0;
  };
  cb.stream_reset = [](ngtcp2_conn*, std::int64_t sid, std::uint64_t, std::uint64_t code, void* ud, void*) {
    return ended_by_peer(static_cast<Connection*>(ud), sid, code);
  };
  // This request concerns our sending side, so no reset code is passed on and one stored by an
  // earlier reset stays.
  cb.stream_stop_sending = [](ngtcp2_conn*, std::int64_t sid, std::uint64_t, void* ud, void*) {
    return ended_by_peer(static_cast<Connection*>(ud), sid, std::nullopt);
  };
  // Runs when the server raises its stream limit, the one that makes TcpStreams::open wait.
  cb.extend_max_local_streams_bidi = [](ngtcp2_conn*, std::uint64_t, void* ud) {
    static_cast<Connection*>(ud)->streams_.more_allowed();
    return 0;
  };
  cb.extend_max_stream_data = [](ngtcp2_conn*, std::int64_t sid, std::uint64_t, void* ud, void*) {
    auto* c = static_cast<Connection*>(ud);
    if (c->h3_.owns(sid)) return c->h3_.unblocked(sid) ? 0 : NGTCP2_ERR_CALLBACK_FAILURE;
    c->streams_.unblocked(sid);
    return 0;
  };
  cb.recv_datagram = [](ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t len, void* ud) {
    static_cast<Connection*>(ud)->sessions_.received({data, len});
    return 0;
  };
  cb.handshake_completed = [](ngtcp2_conn*, void* ud) {
    auto* c = static_cast<Connection*>(ud);
    // Posted because handshake_done writes packets, and ngtcp2 must not be asked to write from
    // inside its own callback. The captured reference keeps the connection alive until then.
    asio::post(c->io_, [self = c->shared_from_this()] { self->handshake_done(); });
    return 0;
  };

  // QUIC wants at least 8 unpredictable bytes in the client's first destination ID; both IDs use
  // 16.
  ngtcp2_cid dcid, scid;
  dcid.datalen = 16;
  random_bytes(dcid.data, dcid.datalen);
  scid.datalen = 16;
  random_bytes(scid.data, scid.datalen);

  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  // Must come from the same clock as the timestamps of later ngtcp2 calls.
  settings.initial_ts = now_ns();
  settings.cc_algo = s_.congestion == HysteriaSettings::Congestion::reno    ? NGTCP2_CC_ALGO_RENO
                     : s_.congestion == HysteriaSettings::Congestion::cubic ? NGTCP2_CC_ALGO_CUBIC
                                                                            : NGTCP2_CC_ALGO_BBR;
  // The salamander salt is already taken off, so a masked packet still fits in kPacketSize.
  settings.max_tx_udp_payload_size = packet_size();
  settings.no_pmtud = 1;
  // Full-size packets from the start: without this ngtcp2 keeps to 1200 bytes until path MTU
  // discovery, and datagrams the server allows would not fit.
  settings.no_tx_udp_payload_size_shaping = 1;
  // These are the ceilings up to which ngtcp2 may grow the windows; the starting sizes are in the
  // transport parameters below. By default both are equal (8 MiB per stream, 20 MiB per
  // connection), so nothing grows.
  settings.max_window = s_.max_conn_window;
  settings.max_stream_window = s_.max_stream_window;
  // The limit is counted in seconds and ngtcp2 wants nanoseconds: 10 becomes 10,000,000,000.
  settings.handshake_timeout = static_cast<ngtcp2_duration>(engine_.handshake_limit().count()) * NGTCP2_SECONDS;

  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.initial_max_streams_uni = 3;  // the server's HTTP/3 control and QPACK streams
  // The server may open no two-way streams; those for flows are all opened from this side, under
  // the bidi_local window.
  params.initial_max_streams_bidi = 0;
  params.initial_max_stream_data_bidi_local = s_.stream_window;
  params.initial_max_stream_data_uni = 1024 * 1024;
  params.initial_max_data = s_.conn_window;
  params.max_idle_timeout = s_.max_idle_timeout * NGTCP2_SECONDS;
  // Announces that datagrams are accepted; left at the default of 0, the server could not send UDP
  // traffic this way.
  params.max_datagram_frame_size = 65535;

  int rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path_.path, NGTCP2_PROTO_VER_V1, &cb, &settings, &params,
                                  nullptr, this);
  if (rv != 0) throw std::runtime_error("QUIC setup");
  // The crypto callbacks find the TLS session through this handle, so it has to be set before the
  // first packet is written.
  ngtcp2_conn_set_tls_native_handle(conn_, tls_.native());
}

// After the QUIC handshake: the HTTP/3 control streams and the authentication request.
void Connection::handshake_done() {
  // This was posted, so the connection may have been lost in between.
  if (dead()) return;
  // The hint is kept in bits per second and passed in bytes: 100,000,000 becomes 12,500,000, and 0
  // (unknown) stays 0.
  if (!h3_.start(conn_, s_.auth, s_.down_bps / 8)) {
    journal(tagged("HTTP/3 setup failed"));
    fail("HTTP/3 setup failed", true);
    return;
  }
  flush();
}

void Connection::auth_answered(unsigned status) {
  // An answer that comes after the connection was lost, or a second one, changes nothing.
  if (state_ != State::connecting) return;
  if (status == kAuthOk) {
    // Set before the notify, because ready() checks the state again when it wakes.
    state_ = State::ready;
    state_sig_.notify();
    return;
  }
  journal(tagged("authentication refused (HTTP status " + std::to_string(status) + ")"));
  fail("authentication refused", true);
}

}  // namespace zarnik::engine::hysteria
