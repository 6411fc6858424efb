#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstring>

#include "engine/resolver.hpp"
#include "engine/sniff.hpp"
#include "engine/tun_stack.hpp"

namespace zarnik::engine {
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kSniffLimit = std::chrono::milliseconds(300);

// Peeks at the first bytes for a domain name, without taking them off the socket.
asio::awaitable<SniffResult> sniff_stream(Engine& engine, tcp::socket& s, const TunInboundConfig& cfg) {
  asio::steady_timer timer(engine.io(), kSniffLimit);
  std::vector<std::uint8_t> buf;  // only once there is something to look at: idle flows hold none
  SniffResult last;
  while (true) {
    // The limit counts even while bytes keep waiting: an expired timer need not win the race
    // against a socket that is readable at once.
    if (timer.expiry() <= asio::steady_timer::clock_type::now()) co_return last;
    auto r = co_await (s.async_wait(tcp::socket::wait_read, asio::as_tuple(asio::use_awaitable)) ||
                       timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (r.index() == 1) co_return last;
    buf.resize(16384);
    auto n = ::recv(s.native_handle(), buf.data(), buf.size(), MSG_PEEK);
    if (n <= 0) co_return last;
    std::span<const std::uint8_t> data(buf.data(), static_cast<std::size_t>(n));
    bool more = false;
    auto bt = sniff_bittorrent(data);
    if (bt.status == SniffStatus::found) co_return bt;
    more = bt.status == SniffStatus::need_more;
    if (cfg.sniff_tls) {
      last = sniff_tls(data);
      if (last.status == SniffStatus::found) co_return last;
      more = more || last.status == SniffStatus::need_more;
    }
    if (cfg.sniff_http) {
      auto h = sniff_http(data);
      if (h.status == SniffStatus::found || (h.status == SniffStatus::no && !h.protocol.empty())) co_return h;
      more = more || h.status == SniffStatus::need_more;
    }
    if (!more || static_cast<std::size_t>(n) == buf.size()) co_return SniffResult{};
    // Wait for the next segment: the peek still sees everything so far.
    asio::steady_timer pause(engine.io(), std::chrono::milliseconds(2));
    co_await pause.async_wait(asio::use_awaitable);
  }
}

bool excluded(const TunInboundConfig& cfg, const std::string& domain) {
  for (const auto& d : cfg.sniff_excluded) {
    DomainMatcher m;
    m.add(d.find(':') == std::string::npos ? "full:" + d : d);
    if (m.matches(domain)) return true;
  }
  return false;
}

// DNS over TCP to the DNS outbound: 2-byte length prefixed messages.
asio::awaitable<void> serve_dns_tcp(Engine& engine, tcp::socket& s) {
  while (true) {
    std::array<std::uint8_t, 2> len;
    co_await asio::async_read(s, asio::buffer(len), asio::use_awaitable);
    std::vector<std::uint8_t> q(static_cast<std::size_t>(len[0] << 8 | len[1]));
    co_await asio::async_read(s, asio::buffer(q), asio::use_awaitable);
    auto reply = co_await engine.dns().answer(std::move(q), DnsModule::Via::stream);
    if (reply.empty() || reply.size() > 65535) co_return;
    std::array<std::uint8_t, 2> rl = {static_cast<std::uint8_t>(reply.size() >> 8), static_cast<std::uint8_t>(reply.size())};
    std::array<asio::const_buffer, 2> bufs{asio::buffer(rl), asio::buffer(reply)};
    co_await asio::async_write(s, bufs, asio::use_awaitable);
  }
}

asio::awaitable<void> handle(TunStack& stack, tcp::socket s, bool v6,
                             [[maybe_unused]] std::unique_ptr<Engine::FlowSlot> slot) {
  Engine& engine = stack.engine();
  boost::system::error_code ec;
  auto peer = s.remote_endpoint(ec);
  if (ec) co_return;
  TcpNat& nat = *stack.nat(v6);
  std::uint16_t port = peer.port();
  if (from_asio(peer.address()) != nat.peer_addr()) co_return;  // not one of ours
  auto key = nat.accepted(port);
  if (!key) {
    abort_socket(s);
    co_return;
  }
  struct Release {
    TcpNat& nat;
    std::uint16_t port;
    ~Release() { nat.released(port); }
  } release{nat, port};
  int one = 1;
  ::setsockopt(s.native_handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const auto& cfg = stack.config();
  try {
    SniffResult sniffed;
    if (cfg.sniff) sniffed = co_await sniff_stream(engine, s, cfg);
    if (sniffed.status == SniffStatus::found && (Address::parse(sniffed.domain) || excluded(cfg, sniffed.domain)))
      sniffed.domain.clear();
    RouteQuery q;
    q.inbound_tag = cfg.tag;
    q.dst_ip = key->dst;
    q.dst_port = key->dst_port;
    q.src_ip = key->src;
    q.src_port = key->src_port;
    q.domain = sniffed.domain;
    q.protocol = sniffed.protocol;
    auto index = engine.route(q);
    if (engine.is_dns_outbound(index)) {
      co_await serve_dns_tcp(engine, s);
      co_return;
    }
    // The sniffed name chooses the route; the flow still goes to the address the application
    // resolved, so a name the server cannot resolve (or a made-up Host header) breaks nothing.
    Target t{key->dst, {}, key->dst_port, false, cfg.tag};
    std::unique_ptr<Stream> out;
    try {
      out = co_await engine.outbound(index).open_stream(t);
    } catch (const std::exception&) {
    }
    if (!out) {
      abort_socket(s);
      co_return;
    }
    // What the application has sent already goes out at once, in one write with what the
    // outbound puts in front of it (a VLESS request): one segment to the server, not two.
    {
      PooledBuffer first;
      auto n = ::recv(s.native_handle(), first.data(), PooledBuffer::kSize, MSG_DONTWAIT);
      if (n > 0) co_await out->write(asio::buffer(first.data(), static_cast<std::size_t>(n)));
    }
    auto client = make_tcp_stream(std::move(s));
    co_await relay(engine, *client, *out);
  } catch (const std::exception&) {
    abort_socket(s);
  }
}

}  // namespace

asio::awaitable<void> accept_loop(TunStack& stack, tcp::acceptor acceptor, bool v6) {
  Engine& engine = stack.engine();
  TcpNat& nat = *stack.nat(v6);
  acceptor.non_blocking(true);
  // One line for a run of failed accepts, not one per try or per listener.
  std::atomic<bool>& failing = stack.accepts_failing();
  while (true) {
    auto [wait_ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
    if (wait_ec == asio::error::operation_aborted) co_return;
    bool back_off = static_cast<bool>(wait_ec);
    while (!back_off) {
      sockaddr_storage from{};
      socklen_t len = sizeof from;
      int fd = ::accept4(acceptor.native_handle(), reinterpret_cast<sockaddr*>(&from), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        int err = errno;
        if (!acceptor.is_open()) co_return;
        if (!failing.exchange(true, std::memory_order_relaxed)) {
          std::string line = fmt::format("engine: new flows wait: accept failed: {}\n", std::strerror(err));
          std::fwrite(line.data(), 1, line.size(), stderr);
          std::fflush(stderr);
        }
        back_off = true;  // out of descriptors and the like
        break;
      }
      if (failing.load(std::memory_order_relaxed)) failing.store(false, std::memory_order_relaxed);
      std::uint16_t port = from.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&from)->sin6_port)
                                                      : ntohs(reinterpret_cast<sockaddr_in*>(&from)->sin_port);
      // The flow runs on the loop that reads its TUN queue: a segment the loop writes into the
      // kernel is relayed by the same thread, with no wake-up of another one. Each loop's listener
      // gets that loop's flows, so this is the calling loop but for a flow the table has lost.
      std::size_t loop = nat.loop_of(port).value_or(engine.pick_loop());
      if (loop >= engine.loop_count()) loop = engine.pick_loop();
      tcp::socket s(engine.loop(loop));
      boost::system::error_code ec;
      s.assign(v6 ? tcp::v6() : tcp::v4(), fd, ec);
      if (ec) {
        ::close(fd);
        continue;
      }
      // Counted at once, so that a burst of connections spreads before any of them starts.
      auto slot = std::make_unique<Engine::FlowSlot>(engine, loop);
      asio::co_spawn(engine.loop(loop), handle(stack, std::move(s), v6, std::move(slot)), asio::detached);
    }
    if (back_off) {
      // Back off a little instead of spinning.
      asio::steady_timer t(engine.io(), std::chrono::milliseconds(50));
      co_await t.async_wait(asio::use_awaitable);
    }
  }
}

}  // namespace zarnik::engine
