/*
 * Runs an nghttp3 client over a borrowed ngtcp2 connection to send one authentication request and
 * read its answer. Starting it opens and binds the streams and queues the request; the connection
 * then feeds in stream events and pulls out data to send. Response headers are collected by
 * callbacks that run while received data is being parsed, and the final status goes to
 * `answered_`. The nghttp3 connection is owned here and freed by close.
 */
#include "engine/hysteria/http3_auth.hpp"

#include <array>
#include <string_view>
#include <vector>

#include "engine/hysteria/wire.hpp"

namespace zarnik::engine::hysteria {
namespace {

std::string random_text(std::size_t lo, std::size_t hi) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::size_t n = random_below(lo, hi);
  std::string out(n, 'a');
  std::vector<std::uint8_t> b(n);
  random_bytes(b.data(), n);
  // The modulus is 62, the array without its terminator: a byte of 200 gives index 14, the letter
  // O.
  for (std::size_t i = 0; i < n; ++i) out[i] = kChars[b[i] % (sizeof kChars - 1)];
  return out;
}

}  // namespace

void Http3Auth::close() {
  if (h3_) nghttp3_conn_del(h3_);
  h3_ = nullptr;
}

// Data of the HTTP/3 streams is taken as it comes; the window opens by as much.
bool Http3Auth::start(ngtcp2_conn* quic, const std::string& auth, std::uint64_t rx_bytes_per_second) {
  quic_ = quic;
  nghttp3_callbacks cb{};
  cb.recv_header = [](nghttp3_conn*, std::int64_t sid, std::int32_t, nghttp3_rcbuf* name, nghttp3_rcbuf* value,
                      std::uint8_t, void* ud, void*) {
    auto* a = static_cast<Http3Auth*>(ud);
    if (sid != a->auth_stream_) return 0;
    auto n = nghttp3_rcbuf_get_buf(name);
    auto v = nghttp3_rcbuf_get_buf(value);
    std::string_view nv(reinterpret_cast<const char*>(n.base), n.len);
    std::string_view vv(reinterpret_cast<const char*>(v.base), v.len);
    if (nv == ":status") {
      unsigned status = 0;
      // "233" builds up as 2, 23, 233; a value that is not three characters long counts as no
      // status.
      for (char ch : vv) status = status * 10 + static_cast<unsigned>(ch - '0');
      a->status_ = vv.size() == 3 ? status : 0;
    } else if (nv == "hysteria-udp") {
      a->udp_ok_ = vv == "true";
    }
    return 0;
  };
  cb.end_headers = [](nghttp3_conn*, std::int64_t sid, int, void* ud, void*) {
    auto* a = static_cast<Http3Auth*>(ud);
    if (sid != a->auth_stream_) return 0;
    // An interim answer (1xx) says nothing of the password: wait for the final one.
    if (a->status_ >= 100 && a->status_ < 200) {
      // Both are cleared so that nothing from the interim answer is left over if the final one
      // lacks a field.
      a->status_ = 0;
      a->udp_ok_ = false;
      return 0;
    }
    // This runs inside nghttp3's read call, so the handler must not call close, which would free
    // `h3_` while it is in use.
    a->answered_(a->status_);
    return 0;
  };
  cb.deferred_consume = [](nghttp3_conn*, std::int64_t sid, std::size_t n, void* ud, void*) {
    extend_window(static_cast<Http3Auth*>(ud)->quic_, sid, n);
    return 0;
  };
  cb.recv_data = [](nghttp3_conn*, std::int64_t sid, const std::uint8_t*, std::size_t n, void* ud, void*) {
    // nghttp3 leaves body bytes out of the count its read call returns, so they are credited here
    // and not a second time in received.
    extend_window(static_cast<Http3Auth*>(ud)->quic_, sid, n);
    return 0;
  };
  cb.acked_stream_data = [](nghttp3_conn*, std::int64_t, std::uint64_t, void*, void*) { return 0; };
  nghttp3_settings hs;
  nghttp3_settings_default(&hs);
  // `this` becomes the callbacks' user data, so the object has to stay at its address. If a later
  // step fails, `h3_` stays set and close frees it.
  if (nghttp3_conn_client_new(&h3_, &cb, &hs, nghttp3_mem_default(), this) != 0) return false;
  std::int64_t ctrl, enc, dec;
  if (ngtcp2_conn_open_uni_stream(quic_, &ctrl, nullptr) != 0 || ngtcp2_conn_open_uni_stream(quic_, &enc, nullptr) != 0 ||
      ngtcp2_conn_open_uni_stream(quic_, &dec, nullptr) != 0 || nghttp3_conn_bind_control_stream(h3_, ctrl) != 0 ||
      nghttp3_conn_bind_qpack_streams(h3_, enc, dec) != 0 ||
      ngtcp2_conn_open_bidi_stream(quic_, &auth_stream_, nullptr) != 0)
    return false;
  std::string rx = std::to_string(rx_bytes_per_second);
  // The header entries only point at their text, so `rx` and `pad` are locals that live until the
  // request is submitted.
  std::string pad = random_text(256, 2047);
  auto nv = [](std::string_view n, std::string_view v) {
    return nghttp3_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(n.data())),
                      reinterpret_cast<std::uint8_t*>(const_cast<char*>(v.data())), n.size(), v.size(),
                      NGHTTP3_NV_FLAG_NONE};
  };
  std::array<nghttp3_nv, 7> headers{nv(":method", "POST"), nv(":scheme", "https"), nv(":authority", "hysteria"),
                                    nv(":path", "/auth"), nv("hysteria-auth", auth),
                                    nv("hysteria-cc-rx", rx), nv("hysteria-padding", pad)};
  // Without a data reader the request has no body and ends with its headers.
  return nghttp3_conn_submit_request(h3_, auth_stream_, headers.data(), headers.size(), nullptr, nullptr) == 0;
}

// The low two bits give the stream's kind: 2 and 6 are the client's unidirectional streams, 3 and
// 7 the server's, while 4 is a bidirectional one and belongs here only if it is the request's.
bool Http3Auth::owns(std::int64_t sid) const {
  // Every unidirectional stream is HTTP/3's; of the bidirectional ones only the request's.
  return h3_ && (sid == auth_stream_ || (sid & 0x3) == 0x3 || (sid & 0x3) == 0x2);
}

nghttp3_ssize Http3Auth::received(std::int64_t sid, const std::uint8_t* data, std::size_t len, bool fin) {
  auto n = nghttp3_conn_read_stream(h3_, sid, data, len, fin);
  if (n >= 0) extend_window(quic_, sid, static_cast<std::uint64_t>(n));
  return n;
}

bool Http3Auth::acked(std::int64_t sid, std::uint64_t len) { return nghttp3_conn_add_ack_offset(h3_, sid, len) == 0; }

bool Http3Auth::closed(std::int64_t sid, std::uint64_t code) {
  int rv = nghttp3_conn_close_stream(h3_, sid, code);
  // A stream nghttp3 does not know has nothing to clean up, so that counts as success.
  return rv == 0 || rv == NGHTTP3_ERR_STREAM_NOT_FOUND;
}

void Http3Auth::ended_by_peer(std::int64_t sid) { nghttp3_conn_shutdown_stream_read(h3_, sid); }

bool Http3Auth::unblocked(std::int64_t sid) { return nghttp3_conn_unblock_stream(h3_, sid) == 0; }

bool Http3Auth::next(Outgoing& out) {
  if (!h3_) return true;
  std::array<nghttp3_vec, 16> h3v;
  // Equal sizes keep the copy below within `out.vec`.
  static_assert(h3v.size() == std::tuple_size_v<decltype(out.vec)>);
  auto r = nghttp3_conn_writev_stream(h3_, &out.sid, &out.fin, h3v.data(), h3v.size());
  if (r < 0) return false;
  out.count = static_cast<std::size_t>(r);
  for (std::size_t i = 0; i < out.count; ++i) out.vec[i] = {h3v[i].base, h3v[i].len};
  return true;
}

void Http3Auth::blocked(std::int64_t sid) { nghttp3_conn_block_stream(h3_, sid); }

void Http3Auth::shut(std::int64_t sid) { nghttp3_conn_shutdown_stream_write(h3_, sid); }

// Moves nghttp3 past the `n` bytes QUIC accepted; without it, next would offer the same bytes
// again.
void Http3Auth::written(std::int64_t sid, std::size_t n) { nghttp3_conn_add_write_offset(h3_, sid, n); }

}  // namespace zarnik::engine::hysteria
