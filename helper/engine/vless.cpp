#include <array>
// VLESS: a request header (version 0, user id, no addons, command, port, address) in front of the
// payload; the response starts with version 0 and an addons length. UDP packets carry a 2-byte
// length each.
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstring>
#include <optional>
#include <utility>

#include "engine/runtime.hpp"

namespace zarnik::engine {
namespace {

// The request header alone, with no application bytes after it.
const asio::const_buffer kNoBytes;

class VlessStream final : public Stream {
 public:
  // `request`: the request header, held back to go out in one write with the first bytes; it goes
  // alone once the stream is read, waited on or shut first (a server that speaks first hears
  // nothing before the request).
  explicit VlessStream(std::unique_ptr<Stream> inner, std::vector<std::uint8_t> request = {})
      : inner_(std::move(inner)), request_(std::move(request)) {}

  asio::awaitable<std::size_t> read_some(asio::mutable_buffer buf) override {
    co_await send_request(kNoBytes);
    if (!header_done_) co_await read_header();
    if (!extra_.empty()) co_return take_extra(buf);
    co_return co_await inner_->read_some(buf);
  }
  asio::awaitable<void> write(asio::const_buffer buf) override {
    if (co_await send_request(buf)) co_return;
    co_await inner_->write(buf);
  }
  asio::awaitable<void> shutdown_send() override {
    co_await send_request(kNoBytes);
    co_await inner_->shutdown_send();
  }
  asio::awaitable<void> wait_readable() override {
    co_await send_request(kNoBytes);
    if (!extra_.empty()) co_return;
    co_await inner_->wait_readable();
  }
  std::size_t read_now(asio::mutable_buffer buf) override {
    if (!header_done_) return 0;
    return extra_.empty() ? inner_->read_now(buf) : take_extra(buf);
  }
  void close() override { inner_->close(); }
  void abort() override { inner_->abort(); }
  // The request header goes through here first and the response header has to be read through
  // here.
  tcp::socket* raw_socket(Side side) override {
    if (side == Side::write && (!request_.empty() || sending_)) return nullptr;
    if (side == Side::read && (!header_done_ || !extra_.empty())) return nullptr;
    return inner_->raw_socket(side);
  }

 private:
  // Bytes that came after the response header, in the read that took it.
  std::size_t take_extra(asio::mutable_buffer buf) {
    std::size_t n = std::min(buf.size(), extra_.size());
    std::memcpy(buf.data(), extra_.data(), n);
    extra_.erase(extra_.begin(), extra_.begin() + static_cast<long>(n));
    return n;
  }
  // Sends the held request with `more` behind it; true when `more` went with it. A caller that
  // comes while the request is on its way waits for it, so nothing overtakes the request.
  asio::awaitable<bool> send_request(asio::const_buffer more) {
    while (sending_) {
      if (!sent_) sent_.emplace(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
      boost::system::error_code ec;
      co_await sent_->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    if (request_.empty()) co_return false;
    auto out = std::exchange(request_, {});
    const auto* p = static_cast<const std::uint8_t*>(more.data());
    out.insert(out.end(), p, p + more.size());
    sending_ = true;
    struct Done {
      VlessStream& s;
      ~Done() {
        s.sending_ = false;
        if (s.sent_) s.sent_->cancel();
      }
    } done{*this};
    co_await inner_->write(asio::buffer(out));
    co_return true;
  }
  // Reads exactly `need` more bytes into extra_.
  asio::awaitable<void> fill(std::size_t need) {
    std::array<std::uint8_t, 4096> tmp;
    while (extra_.size() < need) {
      std::size_t n = co_await inner_->read_some(asio::buffer(tmp));
      if (n == 0) throw std::runtime_error("VLESS server closed before its response");
      extra_.insert(extra_.end(), tmp.begin(), tmp.begin() + static_cast<long>(n));
    }
  }
  asio::awaitable<void> read_header() {
    co_await fill(2);
    if (extra_[0] != 0) throw std::runtime_error("VLESS response has an unknown version");
    std::size_t addons = extra_[1];
    co_await fill(2 + addons);
    extra_.erase(extra_.begin(), extra_.begin() + static_cast<long>(2 + addons));
    header_done_ = true;
  }

  std::unique_ptr<Stream> inner_;
  std::vector<std::uint8_t> request_;
  bool sending_ = false;
  std::optional<asio::steady_timer> sent_;  // made for a waiter; cancelled when the request is out
  std::vector<std::uint8_t> extra_;
  bool header_done_ = false;
};

class VlessPackets final : public PacketConn {
 public:
  explicit VlessPackets(std::unique_ptr<Stream> s) : s_(std::move(s)) {}

  asio::awaitable<void> send(asio::const_buffer payload) override {
    if (payload.size() > 65535) co_return;
    std::vector<std::uint8_t> frame(2 + payload.size());
    frame[0] = static_cast<std::uint8_t>(payload.size() >> 8);
    frame[1] = static_cast<std::uint8_t>(payload.size());
    std::memcpy(frame.data() + 2, payload.data(), payload.size());
    co_await s_->write(asio::buffer(frame));
  }
  asio::awaitable<std::size_t> receive(asio::mutable_buffer buf) override {
    co_await fill(2);
    std::size_t len = static_cast<std::size_t>(in_[0] << 8 | in_[1]);
    co_await fill(2 + len);
    std::size_t n = std::min(len, buf.size());
    std::memcpy(buf.data(), in_.data() + 2, n);
    in_.erase(in_.begin(), in_.begin() + static_cast<long>(2 + len));
    co_return n;
  }
  void close() override { s_->close(); }

 private:
  asio::awaitable<void> fill(std::size_t need) {
    while (in_.size() < need) {
      std::array<std::uint8_t, 8192> tmp;
      std::size_t n = co_await s_->read_some(asio::buffer(tmp));
      if (n == 0) throw std::runtime_error("VLESS UDP stream ended");
      in_.insert(in_.end(), tmp.begin(), tmp.begin() + static_cast<long>(n));
    }
  }
  std::unique_ptr<Stream> s_;
  std::vector<std::uint8_t> in_;
};

class Vless final : public Outbound {
 public:
  Vless(Engine& e, VlessSettings s, StreamSettings st) : engine_(e), s_(std::move(s)), st_(std::move(st)) {}

  asio::awaitable<std::unique_ptr<Stream>> open_stream(const Target& t) override {
    auto h = header(t, 1);
    co_return std::make_unique<VlessStream>(co_await connect(), std::move(h));
  }
  asio::awaitable<std::unique_ptr<PacketConn>> open_packets(const Target& t) override {
    auto h = header(t, 2);
    co_return make_vless_packet_conn(std::make_unique<VlessStream>(co_await connect(), std::move(h)));
  }

 private:
  std::vector<std::uint8_t> header(const Target& t, std::uint8_t command) const {
    std::vector<std::uint8_t> h;
    h.push_back(0);
    h.insert(h.end(), s_.id.begin(), s_.id.end());
    h.push_back(0);  // no addons
    h.push_back(command);
    h.push_back(static_cast<std::uint8_t>(t.port >> 8));
    h.push_back(static_cast<std::uint8_t>(t.port));
    if (!t.domain.empty() || !t.ip) {
      if (t.domain.empty() || t.domain.size() > 255) throw std::runtime_error("VLESS: bad destination");
      h.push_back(2);
      h.push_back(static_cast<std::uint8_t>(t.domain.size()));
      h.insert(h.end(), t.domain.begin(), t.domain.end());
    } else {
      h.push_back(t.ip->v6 ? 3 : 1);
      h.insert(h.end(), t.ip->bytes.begin(), t.ip->bytes.begin() + static_cast<long>(t.ip->size()));
    }
    return h;
  }

  // The transport to the server; the request header is the stream's to send.
  asio::awaitable<std::unique_ptr<Stream>> connect() {
    auto sock = co_await engine_.dial_tcp(s_.address, s_.port);
    if (st_.network == StreamSettings::Network::ws)
      co_return co_await make_ws_stream(engine_, std::move(sock), st_.tls, st_.ws, s_.address);
    if (st_.tls) co_return co_await make_tls_stream(engine_, std::move(sock), *st_.tls, s_.address);
    co_return make_tcp_stream(std::move(sock));
  }

  Engine& engine_;
  VlessSettings s_;
  StreamSettings st_;
};

}  // namespace

std::unique_ptr<Stream> make_vless_answer_stream(std::unique_ptr<Stream> inner) {
  return std::make_unique<VlessStream>(std::move(inner));
}
std::unique_ptr<PacketConn> make_vless_packet_conn(std::unique_ptr<Stream> answer_stream) {
  return std::make_unique<VlessPackets>(std::move(answer_stream));
}

std::unique_ptr<Outbound> make_vless_outbound(Engine& engine, const OutboundConfig& cfg) {
  return std::make_unique<Vless>(engine, std::get<VlessSettings>(cfg.settings), cfg.stream);
}

}  // namespace zarnik::engine
