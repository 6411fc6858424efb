#include "engine/tun_stack.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <endian.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace zarnik::engine {

std::size_t FlowKeyHash::operator()(const FlowKey& k) const noexcept {
  std::size_t h = 1469598103934665603ull;
  auto mix = [&](const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  };
  mix(k.src.bytes.data(), 16);
  mix(k.dst.bytes.data(), 16);
  std::uint16_t ports[2] = {k.src_port, k.dst_port};
  mix(reinterpret_cast<const std::uint8_t*>(ports), sizeof ports);
  return h;
}

namespace {
constexpr std::uint32_t kFirstPort = 1024;
constexpr auto kUnacceptedLimit = std::chrono::seconds(60);
constexpr auto kClosedLinger = std::chrono::seconds(30);
}  // namespace

// Ports from kFirstPort on whose remainder by kShards is the shard's index.
std::optional<std::uint16_t> TcpNat::Shard::allocate(std::size_t index, const FlowKey& key, std::size_t loop) {
  constexpr std::uint32_t first = kFirstPort / kShards;
  constexpr std::uint32_t span = 65536 / kShards - first;
  for (std::uint32_t i = 0; i < span; ++i) {
    auto port = static_cast<std::uint16_t>((first + (cursor + i) % span) * kShards + index);
    if (ports.count(port)) continue;
    cursor = (cursor + i + 1) % span;
    ports[port] = Entry{key, std::chrono::steady_clock::now(), false, false, loop};
    forward[key] = port;
    return port;
  }
  return std::nullopt;
}

TcpNat::Translation TcpNat::translate(const PacketInfo& info, std::size_t loop) {
  Translation t;
  if (info.src == listen_ && info.dst == peer_ && is_listener_port(info.src_port)) {
    Shard& sh = shard_of_port(info.dst_port);
    std::lock_guard lock(sh.mutex);
    auto it = sh.ports.find(info.dst_port);
    if (it == sh.ports.end()) return t;
    const auto& e = it->second;
    return Translation{Way::to_app, e.key.dst, e.key.src, e.key.dst_port, e.key.src_port, e.loop};
  }
  FlowKey key{info.src, info.dst, info.src_port, info.dst_port};
  std::size_t index = FlowKeyHash{}(key) % kShards;
  Shard& sh = shards_[index];
  std::lock_guard lock(sh.mutex);
  bool syn = (info.tcp_flags & (kTcpSyn | kTcpAck)) == kTcpSyn;
  std::optional<std::uint16_t> port;
  std::size_t flow_loop = loop;  // a port allocated here belongs to the loop that read its SYN
  if (auto it = sh.forward.find(key); it != sh.forward.end()) {
    port = it->second;
    const Entry& e = sh.ports.at(*port);
    if (syn && e.closed) {
      // The same four-tuple again after a close: a new connection gets a new stand-in port.
      sh.ports.erase(*port);
      sh.forward.erase(it);
      port = sh.allocate(index, key, loop);
    } else {
      flow_loop = e.loop;
    }
  } else if (syn) {
    port = sh.allocate(index, key, loop);
  }
  if (!port) return t;
  return Translation{Way::to_listener, peer_, listen_, *port, listener_of(flow_loop), flow_loop};
}

std::optional<FlowKey> TcpNat::accepted(std::uint16_t port) {
  Shard& sh = shard_of_port(port);
  std::lock_guard lock(sh.mutex);
  auto it = sh.ports.find(port);
  if (it == sh.ports.end() || it->second.closed) return std::nullopt;
  it->second.accepted = true;
  return it->second.key;
}

std::optional<std::size_t> TcpNat::loop_of(std::uint16_t port) {
  Shard& sh = shard_of_port(port);
  std::lock_guard lock(sh.mutex);
  auto it = sh.ports.find(port);
  if (it == sh.ports.end()) return std::nullopt;
  return it->second.loop;
}

void TcpNat::released(std::uint16_t port) {
  Shard& sh = shard_of_port(port);
  std::lock_guard lock(sh.mutex);
  auto it = sh.ports.find(port);
  if (it == sh.ports.end()) return;
  it->second.closed = true;
  it->second.since = std::chrono::steady_clock::now();
}

void TcpNat::sweep() {
  auto now = std::chrono::steady_clock::now();
  for (auto& sh : shards_) {
    std::lock_guard lock(sh.mutex);
    for (auto it = sh.forward.begin(); it != sh.forward.end();) {
      const auto& e = sh.ports.at(it->second);
      bool stale =
          (e.closed && now - e.since > kClosedLinger) || (!e.accepted && !e.closed && now - e.since > kUnacceptedLimit);
      if (stale) {
        sh.ports.erase(it->second);
        it = sh.forward.erase(it);
      } else {
        ++it;
      }
    }
  }
}

std::size_t TcpNat::size() {
  std::size_t n = 0;
  for (auto& sh : shards_) {
    std::lock_guard lock(sh.mutex);
    n += sh.forward.size();
  }
  return n;
}

TunStack::TunStack(Engine& engine, const TunInboundConfig& cfg, std::vector<int> fds)
    : engine_(engine), cfg_(cfg), fds_(std::move(fds)) {}

TunStack::~TunStack() = default;

namespace {

// The stand-in peer: the gateway's neighbour inside its network (never the v4 broadcast).
Address next_address(const Prefix& p) {
  std::size_t last = p.addr.size() - 1;
  for (int delta : {1, -1}) {
    Address a = p.addr;
    int v = a.bytes[last] + delta;
    if (v < 0 || v > 255) continue;
    a.bytes[last] = static_cast<std::uint8_t>(v);
    if (!p.contains(a)) continue;
    if (!a.v6) {
      std::uint8_t host_mask = static_cast<std::uint8_t>((1u << std::min(8, 32 - p.length)) - 1);
      std::uint8_t host = a.bytes[last] & host_mask;
      if (host == 0 || host == host_mask) continue;
    }
    return a;
  }
  throw std::runtime_error("the gateway network has no room for a peer address");
}

tcp::acceptor make_listener(asio::io_context& io, const Address& a) {
  int fd = ::socket(a.v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "listener socket");
  int one = 1;
  // The gateway address may still be on its way to the device.
  ::setsockopt(fd, a.v6 ? IPPROTO_IPV6 : IPPROTO_IP, a.v6 ? IPV6_FREEBIND : IP_FREEBIND, &one, sizeof one);
  tcp::acceptor acc(io);
  acc.assign(a.v6 ? tcp::v6() : tcp::v4(), fd);
  acc.bind(tcp::endpoint(to_asio(a), 0));
  acc.listen(4096);
  return acc;
}

asio::awaitable<void> sweeper(TunStack& stack) {
  asio::steady_timer timer(stack.engine().io());
  while (true) {
    timer.expires_after(std::chrono::seconds(5));
    co_await timer.async_wait(asio::use_awaitable);
    for (bool v6 : {false, true})
      if (auto* n = stack.nat(v6)) n->sweep();
  }
}

}  // namespace

// One queue's reader state: the buffer a read lands in (the largest IP packet, an offload
// segment, behind its header) and the fragments waiting for the rest of their datagram.
struct TunStack::Queue {
  int fd;
  std::unique_ptr<std::uint8_t[]> buf;
  FragmentReassembler fragments;
  std::size_t loop;  // the loop that reads it
};

namespace {
constexpr std::size_t kFrameSize = 65536 + 256;
constexpr int kBurst = 64;  // reads before the loop's other work gets a turn
constexpr int kMaxHeader = 64;
}  // namespace

void TunStack::start() {
  int hdr = 0;
  for (int fd : fds_) {
    ifreq ifr{};
    if (::ioctl(fd, TUNGETIFF, &ifr) != 0) throw std::runtime_error("the TUN descriptor is not a TUN device");
    if (!(ifr.ifr_flags & IFF_VNET_HDR)) throw std::runtime_error("the TUN device has no virtio-net header");
    if (::ioctl(fd, TUNGETVNETHDRSZ, &hdr) != 0 || hdr < static_cast<int>(sizeof(VnetHeader)) || hdr > kMaxHeader)
      throw std::runtime_error("the TUN device's virtio-net header size is unknown");
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) throw std::runtime_error("the TUN descriptor is not open");
  }
  hdr_size_ = static_cast<std::size_t>(hdr);
  auto& io = engine_.io();
  for (const auto& g : cfg_.gateways) {
    std::vector<tcp::acceptor> acceptors;
    std::vector<std::uint16_t> ports;
    for (std::size_t i = 0; i < engine_.loop_count(); ++i) {
      acceptors.push_back(make_listener(engine_.loop(i), g.addr));
      ports.push_back(acceptors.back().local_endpoint().port());
    }
    auto nat = std::make_unique<TcpNat>(g.addr, std::move(ports), next_address(g));
    bool v6 = g.addr.v6;
    if ((v6 ? nat6_ : nat4_)) throw std::runtime_error("two gateways of one family");
    (v6 ? nat6_ : nat4_) = std::move(nat);
    for (std::size_t i = 0; i < acceptors.size(); ++i)
      asio::co_spawn(engine_.loop(i), accept_loop(*this, std::move(acceptors[i]), v6), asio::detached);
  }
  udp_ = make_udp_sessions(*this);
  asio::co_spawn(io, sweeper(*this), asio::detached);
  for (std::size_t i = 0; i < fds_.size(); ++i)
    asio::co_spawn(engine_.loop(i % engine_.loop_count()), serve_queue(i), asio::detached);
}

void TunStack::drop_sessions() {
  if (udp_) clear_udp_sessions(*udp_);
}

asio::awaitable<void> TunStack::serve_queue(std::size_t index) {
  Queue q{fds_[index], std::make_unique_for_overwrite<std::uint8_t[]>(kFrameSize), {}, index % engine_.loop_count()};
  // The descriptor stays the instance's: it is closed only once every loop is gone.
  asio::posix::stream_descriptor device(engine_.io(), q.fd);
  struct Keep {
    asio::posix::stream_descriptor& d;
    ~Keep() { d.release(); }
  } keep{device};
  while (true) {
    int burst = 0;
    for (; burst < kBurst; ++burst) {
      auto n = ::read(q.fd, q.buf.get(), kFrameSize);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      if (n <= 0) co_return;  // the device is gone
      packet(q, {q.buf.get(), static_cast<std::size_t>(n)});
    }
    if (burst == kBurst)
      co_await asio::post(engine_.io(), asio::use_awaitable);
    else
      co_await device.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
  }
}

void TunStack::packet(Queue& q, std::span<std::uint8_t> frame) {
  if (frame.size() <= hdr_size_) return;
  VnetHeader hdr;
  std::memcpy(&hdr, frame.data(), sizeof hdr);
  auto pkt = frame.subspan(hdr_size_);
  auto info = parse_packet(pkt);
  if (!info) {
    if (!udp_ || !FragmentReassembler::is_fragment(pkt)) return;
    auto whole = q.fragments.add(pkt, std::chrono::steady_clock::now());
    if (!whole) return;
    auto winfo = parse_packet(*whole);
    if (winfo && winfo->protocol == kProtoUdp) udp_payloads(VnetHeader{}, *whole, *winfo);
    return;
  }
  if (info->protocol == kProtoUdp) {
    if (udp_) udp_payloads(hdr, pkt, *info);
    return;
  }
  auto* nat = this->nat(info->src.v6);
  if (!nat) return;
  auto t = nat->translate(*info, q.loop);
  if (t.way == TcpNat::Way::drop) return;
  // The segment goes back as it came, offload and all; the device finishes its checksum. A
  // segment read by another loop goes into the queue of the flow's loop (queue i is read by loop
  // i): the device sends what comes back for a four-tuple to the queue that last wrote it, so
  // both halves of the flow, the application's and the listener's, then arrive where the flow
  // is relayed. One read by the flow's own loop goes back to its queue, so that flows stay
  // spread over all queues (a loop may read several).
  rewrite_offloaded(pkt, *info, t.src, t.src_port, t.dst, t.dst_port, hdr);
  std::memcpy(frame.data(), &hdr, sizeof hdr);
  int fd = q.loop != t.flow_loop && t.flow_loop < fds_.size() ? fds_[t.flow_loop] : q.fd;
  [[maybe_unused]] auto n = ::write(fd, frame.data(), frame.size());  // a full device drops it, as a link would
}

void TunStack::udp_payloads(const VnetHeader& hdr, std::span<const std::uint8_t> pkt, const PacketInfo& info) {
  for_each_udp_datagram(hdr, pkt, info, [&](std::span<const std::uint8_t> d) { udp_datagram(*udp_, info, d); });
}

void TunStack::write_udp(const Address& src, std::uint16_t src_port, const Address& dst, std::uint16_t dst_port,
                         std::span<const std::uint8_t> payload) {
  auto loop = engine_.current_loop().value_or(0);
  int fd = fds_[loop % fds_.size()];
  std::uint8_t head[kMaxHeader + 48] = {};
  std::size_t mtu = static_cast<std::size_t>(cfg_.mtu);
  if (payload.size() + (src.v6 ? 48 : 28) > mtu) {
    // Too large for the device as one packet: fragments, each with its checksums done and a
    // device header that asks for nothing; the kernel puts them back together.
    auto id = next_fragment_id_.fetch_add(1, std::memory_order_relaxed);
    for (const auto& f : build_udp_fragments(src, src_port, dst, dst_port, payload, mtu, id)) {
      iovec iov[2] = {{head, hdr_size_}, {const_cast<std::uint8_t*>(f.data()), f.size()}};
      [[maybe_unused]] auto w = ::writev(fd, iov, 2);
    }
    return;
  }
  VnetHeader hdr;
  std::size_t n = build_udp_headers_offloaded(head + hdr_size_, src, src_port, dst, dst_port, payload.size(), hdr);
  std::memcpy(head, &hdr, sizeof hdr);  // a longer device header has zeros after these fields
  iovec iov[2] = {{head, hdr_size_ + n}, {const_cast<std::uint8_t*>(payload.data()), payload.size()}};
  [[maybe_unused]] auto w = ::writev(fd, iov, 2);
}

}  // namespace zarnik::engine
