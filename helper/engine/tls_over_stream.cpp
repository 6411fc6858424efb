/*
 * Runs a TLS client over a carrier that is itself a Stream, so OpenSSL touches no socket. The
 * connection owns one end of a BIO pair and the class holds the other: feed() puts the carrier's
 * bytes in, flush() takes sealed bytes out to the carrier. The handshake and reads call OpenSSL,
 * flush, then feed and try again while it wants input; writes only seal and flush. Settings go
 * onto the connection before the handshake, and a stream is handed out only once that has
 * succeeded.
 */
#include <array>
// TLS through memory BIOs, so that it can run inside any Stream.
#include <boost/asio/use_awaitable.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "engine/runtime.hpp"
#include "engine/tls_setup.hpp"

namespace zarnik::engine {
namespace {

class BioTls final : public Stream {
 public:
  BioTls(SSL_CTX* ctx, std::unique_ptr<Stream> inner) : inner_(std::move(inner)) {
    ssl_ = SSL_new(ctx);
    if (!ssl_) throw std::runtime_error("TLS: out of memory");
    BIO* internal = nullptr;
    if (BIO_new_bio_pair(&internal, 0, &net_, 0) != 1) {
      // No destructor runs after a throwing constructor, so the connection is freed by hand.
      SSL_free(ssl_);
      throw std::runtime_error("TLS: out of memory");
    }
    // The connection takes over `internal`, which SSL_free then releases; net_ stays with this
    // class and is freed separately.
    SSL_set_bio(ssl_, internal, internal);
    SSL_set_connect_state(ssl_);
  }
  ~BioTls() override {
    SSL_free(ssl_);
    BIO_free(net_);
  }
  SSL* ssl() { return ssl_; }

  asio::awaitable<void> handshake() {
    while (true) {
      int r = SSL_do_handshake(ssl_);
      // Sent before the result is judged: the last step can leave bytes for the peer, and a failed
      // one an alert.
      co_await flush();
      if (r == 1) co_return;
      if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ || !co_await feed())
        throw std::runtime_error("TLS handshake failed");
    }
  }
  asio::awaitable<std::size_t> read_some(asio::mutable_buffer buf) override {
    while (true) {
      int r = SSL_read(ssl_, buf.data(), static_cast<int>(std::min<std::size_t>(buf.size(), 1 << 30)));
      if (r > 0) co_return static_cast<std::size_t>(r);
      // Taken before flush() suspends: SSL_get_error looks at the thread's error queue, which
      // other connections share.
      int err = SSL_get_error(ssl_, r);
      co_await flush();
      if (err == SSL_ERROR_ZERO_RETURN) co_return 0;
      if (err != SSL_ERROR_WANT_READ) throw std::runtime_error("TLS read failed");
      if (!co_await feed()) {
        // An end between records counts as the end of the stream, even without a TLS close alert.
        if (tls_input_waiting(ssl_)) throw std::runtime_error("TLS: the stream ended inside a record");
        co_return 0;
      }
    }
  }
  asio::awaitable<void> write(asio::const_buffer buf) override {
    const auto* p = static_cast<const std::uint8_t*>(buf.data());
    std::size_t left = buf.size();
    while (left > 0) {
      // One record's worth at a time, flushed before the next: 40000 bytes go as 16384, 16384 and
      // 7232. When the pair is full, the same chunk is retried after a flush.
      int r = SSL_write(ssl_, p, static_cast<int>(std::min<std::size_t>(left, 16384)));
      if (r <= 0) {
        if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_WRITE) throw std::runtime_error("TLS write failed");
        co_await flush();
        continue;
      }
      p += r;
      left -= static_cast<std::size_t>(r);
      co_await flush();
    }
  }
  asio::awaitable<void> shutdown_send() override { co_await inner_->shutdown_send(); }
  asio::awaitable<void> wait_readable() override {
    if (tls_input_waiting(ssl_)) co_return;
    co_await inner_->wait_readable();
  }
  void close() override { inner_->close(); }

 private:
  asio::awaitable<void> flush() {
    std::array<std::uint8_t, 16384> out;
    while (BIO_ctrl_pending(net_) > 0) {
      int n = BIO_read(net_, out.data(), static_cast<int>(out.size()));
      if (n <= 0) break;
      co_await inner_->write(asio::buffer(out.data(), static_cast<std::size_t>(n)));
    }
  }
  // Moves bytes from the carrier into OpenSSL; false at the carrier's end.
  asio::awaitable<bool> feed() {
    // Reads no more than the pair has room for, so that the BIO_write below takes all of it.
    std::size_t room = BIO_ctrl_get_write_guarantee(net_);
    std::array<std::uint8_t, 16384> in;
    std::size_t n = co_await inner_->read_some(asio::buffer(in.data(), std::min(room, in.size())));
    if (n == 0) co_return false;
    if (BIO_write(net_, in.data(), static_cast<int>(n)) != static_cast<int>(n)) throw std::runtime_error("TLS: BIO full");
    co_return true;
  }
  std::unique_ptr<Stream> inner_;
  SSL* ssl_ = nullptr;
  BIO* net_ = nullptr;
};

}  // namespace

asio::awaitable<std::unique_ptr<Stream>> make_tls_over_stream(Engine& engine, std::unique_ptr<Stream> inner,
                                                              const TlsSettings& tls,
                                                              const std::string& server_address) {
  auto s = std::make_unique<BioTls>(engine.tls().native_handle(), std::move(inner));
  setup_tls_connection(s->ssl(), tls, server_address);
  co_await s->handshake();
  co_return s;
}

}  // namespace zarnik::engine
