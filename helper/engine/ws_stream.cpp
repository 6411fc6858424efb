// WebSocket for VLESS (RFC 6455, the client's side): the upgrade over HTTP/1.1, then binary
// messages carry the bytes. The framing is our own, read in a loop: frames without data are
// counted whichever kind they are (Beast answers pings and pongs out of sight), a stream cut
// inside a frame is an error rather than an end, and payload goes straight into the caller's
// buffer.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/write.hpp>

#include <sys/socket.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "engine/runtime.hpp"
#include "engine/tls_setup.hpp"

namespace zarnik::engine {
using namespace asio::experimental::awaitable_operators;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// Frames in a row that carry no bytes (empty messages and fragments, pings, pongs). A server may
// send a few as keep-alives; a flood of them would only keep the worker busy.
constexpr unsigned kMaxFramesWithoutData = 1024;
constexpr std::size_t kMaxControlPayload = 125;
constexpr std::size_t kInputSize = 2048;  // frame headers and small frames
constexpr std::size_t kUpgradeAnswerLimit = 16 * 1024;

enum Opcode : std::uint8_t { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

// One line for the operator; the flow it names ends.
[[noreturn]] void fault(const std::string& what) {
  std::string line = "websocket: " + what + " (flow ended)\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  throw std::runtime_error("WebSocket: " + what);
}

void random_bytes(void* p, std::size_t n) {
  if (RAND_bytes(static_cast<unsigned char*>(p), static_cast<int>(n)) != 1) throw std::runtime_error("no random bytes");
}

std::string base64(const std::uint8_t* p, std::size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), p, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(len));
  return out;
}

// The Sec-WebSocket-Accept value the server must answer for `key`.
std::string expected_accept(const std::string& key) {
  std::string in = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> md;
  unsigned len = 0;
  if (EVP_Digest(in.data(), in.size(), md.data(), &len, EVP_sha1(), nullptr) != 1) throw std::runtime_error("SHA-1");
  return base64(md.data(), len);
}

// XORs `n` bytes that start `offset` bytes into a frame's payload with its masking key.
void apply_mask(std::uint8_t* p, std::size_t n, const std::array<std::uint8_t, 4>& key, std::size_t offset) {
  std::array<std::uint8_t, 8> k8;
  for (std::size_t i = 0; i < 8; ++i) k8[i] = key[(offset + i) & 3];
  std::uint64_t w;
  std::memcpy(&w, k8.data(), 8);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, p + i, 8);
    x ^= w;
    std::memcpy(p + i, &x, 8);
  }
  for (; i < n; ++i) p[i] ^= k8[i & 7];
}

bool end_of_stream(const boost::system::error_code& ec) {
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

template <class Next>
class WsStream final : public Stream {
 public:
  template <class... A>
  explicit WsStream(A&&... a) : next_(std::forward<A>(a)...), in_(kInputSize) {}
  Next& raw() { return next_; }

  // The upgrade request and the server's answer; the caller bounds it in time.
  asio::awaitable<void> upgrade(const WsSettings& ws, const std::string& host) {
    std::array<std::uint8_t, 16> nonce;
    random_bytes(nonce.data(), nonce.size());
    std::string key = base64(nonce.data(), nonce.size());
    http::request<http::empty_body> req{http::verb::get, ws.path, 11};
    req.set(http::field::host, host);
    req.set(http::field::upgrade, "websocket");
    req.set(http::field::connection, "Upgrade");
    req.set(http::field::sec_websocket_key, key);
    req.set(http::field::sec_websocket_version, "13");
    for (const auto& [k, v] : ws.headers) req.set(k, v);
    co_await http::async_write(next_, req, asio::use_awaitable);
    beast::flat_buffer buf(kUpgradeAnswerLimit);
    http::response_parser<http::empty_body> parser;
    co_await http::async_read(next_, buf, parser, asio::use_awaitable);
    const auto& res = parser.get();
    if (res.result() != http::status::switching_protocols)
      throw std::runtime_error(fmt::format("WebSocket upgrade answered with HTTP {}", res.result_int()));
    if (!beast::iequals(res[http::field::upgrade], "websocket") ||
        !http::token_list{res[http::field::connection]}.exists("upgrade"))
      throw std::runtime_error("WebSocket upgrade: the server did not switch to WebSocket");
    // Exactly one header with exactly the expected value (RFC 6455, 4.1): with two, which one
    // counts is anyone's guess.
    if (res.count(http::field::sec_websocket_accept) != 1 ||
        res[http::field::sec_websocket_accept] != expected_accept(key))
      throw std::runtime_error("WebSocket upgrade: wrong Sec-WebSocket-Accept");
    // We offered no extension, so frames with compressed or otherwise changed payloads would be
    // unreadable.
    if (res.count(http::field::sec_websocket_extensions) > 0)
      throw std::runtime_error("WebSocket upgrade: the server chose an extension that was not offered");
    // Frames the server sent right behind its answer.
    auto early = buf.data();
    if (early.size() > in_.size()) in_.resize(early.size());
    std::memcpy(in_.data(), early.data(), early.size());
    in_end_ = early.size();
  }

  asio::awaitable<std::size_t> read_some(asio::mutable_buffer buf) override {
    // A loop, not a call of itself per frame: frames without data may come without end.
    while (input_ == Input::open) {
      if (remain_ > 0) co_return co_await read_payload(buf);
      co_await next_frame();
    }
    co_return 0;
  }

  asio::awaitable<void> write(asio::const_buffer buf) override {
    if (close_sent_ || input_ == Input::close_received) throw std::runtime_error("WebSocket: the stream is closed");
    if (buf.size() == 0) co_return;
    co_await acquire_writer();
    Release release{*this};
    co_await send_frame(kBinary, static_cast<const std::uint8_t*>(buf.data()), buf.size());
    // A ping that came while the message went out.
    if (pong_owed_ && !close_sent_) {
      pong_owed_ = false;
      co_await send_frame(kPong, pong_.data(), pong_size_);
    }
  }

  // WebSocket has no half-close: its close frame ends the whole connection for the server (RFC
  // 6455, 1.4: data after it is discarded), and v2ray answers it at once, dropping the answer that
  // a half-closed application still waits for. So the application's end sends nothing; the
  // flow ends with the server's close or the one-sided limit.
  asio::awaitable<void> shutdown_send() override { co_return; }

  asio::awaitable<void> wait_readable() override {
    if (in_end_ > in_pos_ || input_ != Input::open) co_return;
    if constexpr (std::is_same_v<Next, tcp::socket>) {
      co_await next_.async_wait(tcp::socket::wait_read, asio::use_awaitable);
    } else {
      if (tls_input_waiting(next_.native_handle())) co_return;
      co_await next_.next_layer().async_wait(tcp::socket::wait_read, asio::use_awaitable);
    }
  }

  // Ends the connection; when it ends on our side (a limit, an error, the relay's end) before
  // any close was exchanged, the close frame goes first if it fits into the socket at once, so
  // the server learns the flow is over. Nothing waits for its answer.
  void close() override {
    if (!closed_ && !close_sent_ && !writing_ && input_ == Input::open) send_close_now();
    closed_ = true;
    wake_writers();
    boost::system::error_code ec;
    beast::get_lowest_layer(next_).close(ec);
  }

 private:
  enum class Input { open, close_received, ended };

  struct Release {
    WsStream& s;
    ~Release() {
      s.writing_ = false;
      s.wake_writers();
    }
  };

  // One frame goes out at a time: the relay's messages and the answers to the server's pings and
  // close share the connection.
  asio::awaitable<void> acquire_writer() {
    while (writing_ && !closed_) {
      auto t = std::make_shared<asio::steady_timer>(next_.get_executor(), asio::steady_timer::time_point::max());
      writer_waits_.push_back(t);
      co_await t->async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (closed_) throw std::runtime_error("WebSocket: the stream is closed");
    writing_ = true;
  }
  void wake_writers() {
    auto w = std::move(writer_waits_);
    writer_waits_.clear();
    for (auto& t : w) t->cancel();
  }

  // The caller holds the writer. Client frames are masked (RFC 6455, 5.3), a fresh key each.
  asio::awaitable<void> send_frame(std::uint8_t opcode, const std::uint8_t* data, std::size_t n) {
    std::array<std::uint8_t, 4> key;
    random_bytes(key.data(), key.size());
    PooledBuffer buf;
    std::uint8_t* out = buf.data();
    std::size_t h = 0;
    out[h++] = static_cast<std::uint8_t>(0x80 | opcode);
    if (n < 126) {
      out[h++] = static_cast<std::uint8_t>(0x80 | n);
    } else if (n <= 0xffff) {
      out[h++] = 0x80 | 126;
      out[h++] = static_cast<std::uint8_t>(n >> 8);
      out[h++] = static_cast<std::uint8_t>(n);
    } else {
      out[h++] = 0x80 | 127;
      for (int shift = 56; shift >= 0; shift -= 8) out[h++] = static_cast<std::uint8_t>(std::uint64_t{n} >> shift);
    }
    std::memcpy(out + h, key.data(), key.size());
    h += key.size();
    std::size_t off = 0;
    do {
      std::size_t k = std::min(n - off, PooledBuffer::kSize - h);
      if (k > 0) std::memcpy(out + h, data + off, k);
      apply_mask(out + h, k, key, off);
      co_await asio::async_write(next_, asio::buffer(out, h + k), asio::use_awaitable);
      off += k;
      h = 0;
    } while (off < n);
  }

  // The close frame without waiting: a socket without room for it just goes without.
  void send_close_now() {
    auto& sock = beast::get_lowest_layer(next_);
    if (!sock.is_open()) return;
    close_sent_ = true;
    std::array<std::uint8_t, 4> key;
    try {
      random_bytes(key.data(), key.size());
    } catch (const std::exception&) {
      return;
    }
    std::array<std::uint8_t, 8> frame = {0x80 | kClose, 0x80 | 2, key[0], key[1], key[2], key[3], 0x03, 0xe8};
    apply_mask(frame.data() + 6, 2, key, 0);
    boost::system::error_code ec;
    if constexpr (std::is_same_v<Next, tcp::socket>) {
      ::send(sock.native_handle(), frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    } else {
      // TLS: the record goes out through the socket in its non-blocking mode, so a full socket
      // fails the write instead of holding the loop.
      sock.non_blocking(true, ec);
      if (!ec) asio::write(next_, asio::buffer(frame), ec);
    }
  }

  asio::awaitable<void> send_close() {
    close_sent_ = true;
    const std::array<std::uint8_t, 2> normal = {0x03, 0xe8};  // 1000, normal closure
    co_await send_frame(kClose, normal.data(), normal.size());
  }

  // Makes `n` bytes of input available from in_pos_; false when the stream ends before any.
  asio::awaitable<bool> need(std::size_t n) {
    while (in_end_ - in_pos_ < n) {
      if (in_pos_ > 0) {
        std::memmove(in_.data(), in_.data() + in_pos_, in_end_ - in_pos_);
        in_end_ -= in_pos_;
        in_pos_ = 0;
      }
      auto [ec, got] = co_await next_.async_read_some(asio::buffer(in_.data() + in_end_, in_.size() - in_end_),
                                                      asio::as_tuple(asio::use_awaitable));
      if (end_of_stream(ec)) {
        // A frame boundary does not make a stream cut inside a TLS record whole.
        if (ended_inside_record(next_)) fault("the server's stream ended inside a TLS record");
        if (in_end_ == in_pos_) co_return false;
        fault("the server's stream ended inside a frame");
      }
      if (ec) throw boost::system::system_error(ec);
      in_end_ += got;
    }
    co_return true;
  }

  asio::awaitable<std::size_t> read_payload(asio::mutable_buffer buf) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remain_, buf.size()));
    std::size_t n;
    if (in_end_ > in_pos_) {
      n = take_input(buf.data(), want);
    } else {
      // Straight into the caller's buffer: server frames are not masked.
      auto [ec, got] = co_await next_.async_read_some(asio::buffer(buf.data(), want), asio::as_tuple(asio::use_awaitable));
      if (end_of_stream(ec)) fault("the server's stream ended inside a frame");
      if (ec) throw boost::system::system_error(ec);
      n = got;
    }
    payload_taken(n);
    co_return n;
  }

  // More of the current frame's payload, as far as it is here already (the input buffer, then
  // the socket's queue or the records TLS took in); the frames after it wait for read_some.
  std::size_t read_now(asio::mutable_buffer buf) override {
    if (input_ != Input::open || remain_ == 0) return 0;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remain_, buf.size()));
    std::size_t n;
    if (in_end_ > in_pos_) {
      n = take_input(buf.data(), want);
    } else if constexpr (std::is_same_v<Next, tcp::socket>) {
      // The end of the stream or an error is left to the next read_some, which reports it.
      auto r = ::recv(next_.native_handle(), buf.data(), want, MSG_DONTWAIT);
      n = r > 0 ? static_cast<std::size_t>(r) : 0;
    } else {
      n = tls_read_now(next_.native_handle(), buf.data(), want);
    }
    payload_taken(n);
    return n;
  }

  std::size_t take_input(void* out, std::size_t want) {
    std::size_t n = std::min(want, in_end_ - in_pos_);
    std::memcpy(out, in_.data() + in_pos_, n);
    in_pos_ += n;
    return n;
  }
  void payload_taken(std::size_t n) {
    remain_ -= n;
    if (n > 0) frames_without_data_ = 0;
  }

  void count_frame_without_data() {
    if (++frames_without_data_ > kMaxFramesWithoutData)
      fault(fmt::format("the server sent {} frames in a row without data", kMaxFramesWithoutData));
  }

  // Reads one frame header; a data frame's payload is then read by read_payload, a control frame
  // is handled here.
  asio::awaitable<void> next_frame() {
    if (!co_await need(2)) {
      input_ = Input::ended;  // the TCP stream ended without a close frame
      co_return;
    }
    std::uint8_t b0 = in_[in_pos_], b1 = in_[in_pos_ + 1];
    bool fin = (b0 & 0x80) != 0;
    std::uint8_t opcode = b0 & 0x0f;
    std::size_t len7 = b1 & 0x7f;
    if ((b0 & 0x70) != 0) fault("the server set reserved bits of a frame");
    if ((b1 & 0x80) != 0) fault("the server masked a frame");
    std::size_t header = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0);
    if (!co_await need(header)) fault("the server's stream ended inside a frame");
    std::uint64_t len = len7;
    if (len7 == 126) {
      len = std::uint64_t{in_[in_pos_ + 2]} << 8 | in_[in_pos_ + 3];
    } else if (len7 == 127) {
      len = 0;
      for (std::size_t i = 0; i < 8; ++i) len = len << 8 | in_[in_pos_ + 2 + i];
      if (len >> 63) fault("the server sent a frame length with its top bit set");
    }
    in_pos_ += header;
    if (opcode & 0x08) {
      if (!fin || len > kMaxControlPayload) fault("the server sent a fragmented or oversized control frame");
      if (!co_await need(static_cast<std::size_t>(len))) fault("the server's stream ended inside a frame");
      const std::uint8_t* payload = in_.data() + in_pos_;
      in_pos_ += static_cast<std::size_t>(len);
      switch (opcode) {
        case kPing:
          count_frame_without_data();
          std::memcpy(pong_.data(), payload, static_cast<std::size_t>(len));
          pong_size_ = static_cast<std::size_t>(len);
          co_await answer_ping();
          co_return;
        case kPong:
          count_frame_without_data();
          co_return;
        case kClose:
          if (len == 1) fault("the server sent a malformed close frame");
          input_ = Input::close_received;
          co_await answer_close();
          co_return;
        default:
          fault(fmt::format("the server sent a frame of unknown type {}", opcode));
      }
    }
    if (opcode == kContinuation) {
      if (!in_message_) fault("the server continued a message it had not begun");
    } else if (opcode == kBinary || opcode == kText) {
      if (in_message_) fault("the server began a message inside another");
    } else {
      fault(fmt::format("the server sent a frame of unknown type {}", opcode));
    }
    in_message_ = !fin;
    remain_ = len;
    if (len == 0) count_frame_without_data();
  }

  // The latest ping is answered (RFC 6455, 5.5.3: earlier ones need no pong of their own). While
  // a message goes out, its writer answers when it is done.
  asio::awaitable<void> answer_ping() {
    pong_owed_ = true;
    if (writing_ || close_sent_) co_return;
    co_await acquire_writer();
    Release release{*this};
    if (!pong_owed_ || close_sent_) co_return;
    pong_owed_ = false;
    co_await send_frame(kPong, pong_.data(), pong_size_);
  }

  // The server closes: it gets our close in answer unless ours went out already. The server
  // ends the TCP connection after that; a failure to answer changes nothing.
  asio::awaitable<void> answer_close() {
    if (close_sent_) co_return;
    try {
      co_await acquire_writer();
      Release release{*this};
      if (!close_sent_) co_await send_close();
    } catch (const std::exception&) {
    }
  }

  Next next_;
  std::vector<std::uint8_t> in_;  // input not yet taken: [in_pos_, in_end_)
  std::size_t in_pos_ = 0, in_end_ = 0;
  std::uint64_t remain_ = 0;  // payload bytes of the current data frame not yet handed out
  bool in_message_ = false;   // a fragmented message has begun and not ended
  unsigned frames_without_data_ = 0;
  Input input_ = Input::open;
  bool close_sent_ = false;
  bool writing_ = false;
  bool closed_ = false;
  std::vector<std::shared_ptr<asio::steady_timer>> writer_waits_;
  bool pong_owed_ = false;
  std::array<std::uint8_t, kMaxControlPayload> pong_{};
  std::size_t pong_size_ = 0;
};

// The upgrade, bounded by `limit`: when it runs out the socket is closed, which ends whatever
// the upgrade waits for.
template <class S>
asio::awaitable<void> ws_handshake(S& s, const WsSettings& ws, const std::string& host, std::chrono::seconds limit) {
  auto done = std::make_shared<bool>(false);
  auto expired = std::make_shared<bool>(false);
  asio::steady_timer timer(s.raw().get_executor(), limit);
  auto* sock = &beast::get_lowest_layer(s.raw());
  timer.async_wait([done, expired, sock](const boost::system::error_code& ec) {
    if (ec || *done) return;
    *expired = true;
    boost::system::error_code ignored;
    sock->close(ignored);
  });
  try {
    co_await s.upgrade(ws, host);
  } catch (const std::exception&) {
    *done = true;
    if (*expired) throw std::runtime_error("WebSocket handshake timed out");
    throw;
  }
  *done = true;
}

}  // namespace

asio::awaitable<std::unique_ptr<Stream>> make_plain_ws_stream(tcp::socket socket, const WsSettings& ws,
                                                              const std::string& host, std::chrono::seconds limit) {
  auto s = std::make_unique<WsStream<tcp::socket>>(std::move(socket));
  co_await ws_handshake(*s, ws, host, limit);
  co_return s;
}

asio::awaitable<std::unique_ptr<Stream>> make_ws_stream(Engine& engine, tcp::socket socket,
                                                        const std::optional<TlsSettings>& tls, const WsSettings& ws,
                                                        const std::string& server_address) {
  std::string host = ws.host.empty() ? server_address : ws.host;
  if (!tls) co_return co_await make_plain_ws_stream(std::move(socket), ws, host, engine.handshake_limit());
  using Tls = asio::ssl::stream<tcp::socket>;
  auto s = std::make_unique<WsStream<Tls>>(std::move(socket), engine.tls());
  Tls& t = s->raw();
  // WebSocket needs HTTP/1.1 underneath, whatever the profile offers.
  TlsSettings http1 = *tls;
  http1.alpn = {"http/1.1"};
  setup_tls_connection(t.native_handle(), http1, server_address);
  asio::steady_timer timer(engine.io(), engine.handshake_limit());
  auto r = co_await (t.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable)) ||
                     timer.async_wait(asio::use_awaitable));
  if (r.index() == 1) throw std::runtime_error("TLS handshake timed out");
  auto [ec] = std::get<0>(r);
  if (ec) throw boost::system::system_error(ec, "TLS handshake");
  co_await ws_handshake(*s, ws, host, engine.handshake_limit());
  co_return s;
}

}  // namespace zarnik::engine
