// freedom, blackhole, and the placeholders for outbounds that flows handle themselves.
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "engine/resolver.hpp"
#include "engine/runtime.hpp"

namespace zarnik::engine {

std::unique_ptr<Outbound> make_vless_outbound(Engine& engine, const OutboundConfig& cfg);
std::unique_ptr<Outbound> make_hysteria_outbound(Engine& engine, const OutboundConfig& cfg);

namespace {

// The socket must already be connected to its peer, since async_send and async_receive carry no
// address. Each call moves one datagram, and what does not fit the receive buffer is lost.
class UdpConn final : public PacketConn {
 public:
  explicit UdpConn(udp::socket s) : s_(std::move(s)) {}
  asio::awaitable<void> send(asio::const_buffer payload) override {
    co_await s_.async_send(payload, asio::use_awaitable);
  }
  asio::awaitable<std::size_t> receive(asio::mutable_buffer buf) override {
    co_return co_await s_.async_receive(buf, asio::use_awaitable);
  }
  void close() override {
    boost::system::error_code ec;
    // Closing also cancels a send or receive still in progress, which then ends with an error in
    // its own coroutine. The close error itself is dropped.
    s_.close(ec);
  }

 private:
  udp::socket s_;
};

class Freedom final : public Outbound {
 public:
  Freedom(Engine& e, FreedomSettings s) : engine_(e), s_(std::move(s)) {}

  asio::awaitable<std::unique_ptr<Stream>> open_stream(const Target& t) override {
    auto [ip, port] = co_await destination(t);
    co_return make_tcp_stream(co_await engine_.dial_tcp(ip, port));
  }
  asio::awaitable<std::unique_ptr<PacketConn>> open_packets(const Target& t) override {
    auto [ip, port] = co_await destination(t);
    co_return std::make_unique<UdpConn>(engine_.open_udp(ip, port));
  }

 private:
  // The original address is kept when the flow has one; a sniffed name only chooses the route.
  asio::awaitable<std::pair<Address, std::uint16_t>> destination(const Target& t) {
    std::string host = s_.redirect_host;
    // A redirect port of 0 means none was set, so the flow's own port stays. Host and port are
    // redirected independently of each other.
    std::uint16_t port = s_.redirect_port ? s_.redirect_port : t.port;
    if (host.empty()) {
      // With a strategy other than as_is, a known domain is resolved again even when the flow has
      // an address. Under as_is the name is used only when there is no address.
      bool by_name = !t.ip || (s_.strategy != FreedomSettings::Strategy::as_is && !t.domain.empty());
      if (!by_name) co_return std::pair{*t.ip, port};
      host = t.domain;
    }
    // The redirect host or the domain may itself be a literal address, which needs no lookup.
    if (auto ip = Address::parse(host)) co_return std::pair{*ip, port};
    // Each family is ruled out only by the strategy for the other one, so as_is asks for both. The
    // first address in the resolver's order is the one used.
    bool v4 = s_.strategy != FreedomSettings::Strategy::use_ipv6;
    bool v6 = s_.strategy != FreedomSettings::Strategy::use_ipv4;
    auto addrs = co_await engine_.resolver().resolve(host, v4, v6);
    co_return std::pair{addrs.front(), port};
  }
  Engine& engine_;
  FreedomSettings s_;
};

// Answers HTTP requests with 403 when asked to, then drops the flow.
class HttpRefusal final : public Stream {
 public:
  asio::awaitable<std::size_t> read_some(asio::mutable_buffer buf) override {
    // The first read delivers the response and later ones report end of stream, whatever the peer
    // has written, because write discards its data.
    if (sent_) co_return 0;
    static constexpr char kResponse[] =
        "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nCache-Control: max-age=3600, public\r\n"
        "Content-Length: 0\r\n\r\n";
    sent_ = true;
    // The array's terminating NUL is not part of the response, hence the - 1.
    std::size_t n = std::min(buf.size(), sizeof kResponse - 1);
    std::memcpy(buf.data(), kResponse, n);
    co_return n;
  }
  asio::awaitable<void> write(asio::const_buffer) override { co_return; }
  asio::awaitable<void> shutdown_send() override { co_return; }
  // Returns at once, since either the response or the end of stream is ready to be read.
  asio::awaitable<void> wait_readable() override { co_return; }
  void close() override {}

 private:
  bool sent_ = false;
};

// A null stream or packet connection tells the caller to drop the flow. Only streams can be given
// the HTTP refusal; packets are dropped whatever the setting.
class Blackhole final : public Outbound {
 public:
  explicit Blackhole(BlackholeSettings s) : s_(s) {}
  asio::awaitable<std::unique_ptr<Stream>> open_stream(const Target&) override {
    if (s_.http_response) co_return std::make_unique<HttpRefusal>();
    co_return nullptr;
  }
  asio::awaitable<std::unique_ptr<PacketConn>> open_packets(const Target&) override { co_return nullptr; }

 private:
  BlackholeSettings s_;
};

// dns and loopback outbounds are taken care of by the flows and the router.
class Handled final : public Outbound {
 public:
  asio::awaitable<std::unique_ptr<Stream>> open_stream(const Target&) override { co_return nullptr; }
  asio::awaitable<std::unique_ptr<PacketConn>> open_packets(const Target&) override { co_return nullptr; }
};

}  // namespace

std::unique_ptr<PacketConn> make_udp_conn(udp::socket socket) { return std::make_unique<UdpConn>(std::move(socket)); }

// Picks the class by the type of settings held. A type without a branch here falls through to
// Handled, whose flows open nothing, so a new kind of outbound needs its own line.
std::unique_ptr<Outbound> make_outbound(Engine& engine, const OutboundConfig& cfg) {
  if (std::holds_alternative<VlessSettings>(cfg.settings)) return make_vless_outbound(engine, cfg);
  if (std::holds_alternative<HysteriaSettings>(cfg.settings)) return make_hysteria_outbound(engine, cfg);
  if (auto* f = std::get_if<FreedomSettings>(&cfg.settings)) return std::make_unique<Freedom>(engine, *f);
  if (auto* b = std::get_if<BlackholeSettings>(&cfg.settings)) return std::make_unique<Blackhole>(*b);
  return std::make_unique<Handled>();
}

}  // namespace zarnik::engine
