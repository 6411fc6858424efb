#include "engine/tun_stack.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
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

std::optional<std::uint16_t> TcpNat::allocate(const FlowKey& key) {
  constexpr std::uint32_t span = 65536 - kFirstPort;
  for (std::uint32_t i = 0; i < span; ++i) {
    std::uint32_t port = kFirstPort + (cursor_ + i) % span;
    if (ports_.count(static_cast<std::uint16_t>(port))) continue;
    cursor_ = (cursor_ + i + 1) % span;
    ports_[static_cast<std::uint16_t>(port)] = Entry{key, std::chrono::steady_clock::now(), false, false};
    forward_[key] = static_cast<std::uint16_t>(port);
    return static_cast<std::uint16_t>(port);
  }
  return std::nullopt;
}

TcpNat::Way TcpNat::translate(std::span<std::uint8_t> pkt, const PacketInfo& info) {
  std::lock_guard lock(mutex_);
  if (info.src == listen_ && info.src_port == listen_port_ && info.dst == peer_) {
    auto it = ports_.find(info.dst_port);
    if (it == ports_.end()) return Way::drop;
    const auto& e = it->second;
    rewrite_packet(pkt, info, e.key.dst, e.key.dst_port, e.key.src, e.key.src_port);
    return Way::to_app;
  }
  FlowKey key{info.src, info.dst, info.src_port, info.dst_port};
  bool syn = (info.tcp_flags & (kTcpSyn | kTcpAck)) == kTcpSyn;
  std::optional<std::uint16_t> port;
  if (auto it = forward_.find(key); it != forward_.end()) {
    port = it->second;
    if (syn && ports_.at(*port).closed) {
      // The same four-tuple again after a close: a new connection gets a new stand-in port.
      ports_.erase(*port);
      forward_.erase(it);
      port = allocate(key);
    }
  } else if (syn) {
    port = allocate(key);
  }
  if (!port) return Way::drop;
  rewrite_packet(pkt, info, peer_, *port, listen_, listen_port_);
  return Way::to_listener;
}

std::optional<FlowKey> TcpNat::accepted(std::uint16_t port) {
  std::lock_guard lock(mutex_);
  auto it = ports_.find(port);
  if (it == ports_.end() || it->second.closed) return std::nullopt;
  it->second.accepted = true;
  return it->second.key;
}

void TcpNat::released(std::uint16_t port) {
  std::lock_guard lock(mutex_);
  auto it = ports_.find(port);
  if (it == ports_.end()) return;
  it->second.closed = true;
  it->second.since = std::chrono::steady_clock::now();
}

void TcpNat::sweep() {
  std::lock_guard lock(mutex_);
  auto now = std::chrono::steady_clock::now();
  for (auto it = forward_.begin(); it != forward_.end();) {
    const auto& e = ports_.at(it->second);
    bool stale = (e.closed && now - e.since > kClosedLinger) || (!e.accepted && !e.closed && now - e.since > kUnacceptedLimit);
    if (stale) {
      ports_.erase(it->second);
      it = forward_.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t TcpNat::size() {
  std::lock_guard lock(mutex_);
  return forward_.size();
}

namespace {
constexpr std::size_t kWriterQueue = 128;  // packets waiting per writer (8 MiB at most)
constexpr std::size_t kSpareBuffers = 64;  // 4 MiB kept for reads at most
}  // namespace

TunWriters::TunWriters(std::size_t threads, Handler handle) : handle_(std::move(handle)) {
  for (std::size_t i = 0; i < threads; ++i) workers_.push_back(std::make_unique<Worker>());
  for (auto& w : workers_) {
    Worker* worker = w.get();
    w->thread = std::thread([this, worker] {
      pthread_setname_np(pthread_self(), "zarnik-tunw");
      run(*worker);
    });
  }
}

TunWriters::~TunWriters() {
  stopping_ = true;
  for (auto& w : workers_) {
    {
      std::lock_guard lock(w->mutex);
    }
    w->wake.notify_all();
    w->thread.join();
  }
}

std::unique_ptr<std::uint8_t[]> TunWriters::take() {
  {
    std::lock_guard lock(spare_mutex_);
    if (!spare_.empty()) {
      auto b = std::move(spare_.back());
      spare_.pop_back();
      return b;
    }
  }
  return std::make_unique_for_overwrite<std::uint8_t[]>(kSize);
}

void TunWriters::give_back(std::unique_ptr<std::uint8_t[]> buf) {
  std::lock_guard lock(spare_mutex_);
  if (spare_.size() < kSpareBuffers) spare_.push_back(std::move(buf));
}

void TunWriters::submit(std::size_t hash, std::unique_ptr<std::uint8_t[]> buf, std::size_t len, const PacketInfo& info) {
  Worker& w = *workers_[hash % workers_.size()];
  bool wake = false;
  {
    std::lock_guard lock(w.mutex);
    if (w.queue.size() >= kWriterQueue) {
      give_back(std::move(buf));
      return;
    }
    w.queue.push_back(Packet{std::move(buf), len, info});
    wake = w.waiting;
    w.waiting = false;
  }
  // Only a writer that went to sleep needs the system call; a busy one finds the packet anyway.
  if (wake) w.wake.notify_one();
}

void TunWriters::run(Worker& w) {
  std::vector<Packet> batch;
  while (true) {
    {
      std::unique_lock lock(w.mutex);
      while (w.queue.empty() && !stopping_) {
        w.waiting = true;
        w.wake.wait(lock);
      }
      if (stopping_) return;
      batch.swap(w.queue);
    }
    for (auto& p : batch) {
      handle_({p.buf.get(), p.len}, p.info);
      give_back(std::move(p.buf));
    }
    batch.clear();
  }
}

TunStack::TunStack(Engine& engine, const TunInboundConfig& cfg, int fd) : engine_(engine), cfg_(cfg), fd_(fd) {}

TunStack::~TunStack() {
  stop();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void TunStack::write_packet(std::span<const std::uint8_t> pkt) {
  // A full queue drops the packet, as a link would.
  [[maybe_unused]] auto n = ::write(fd_, pkt.data(), pkt.size());
}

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

void TunStack::start() {
  int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0) throw std::runtime_error("the TUN descriptor is not open");
  ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) throw std::runtime_error("eventfd failed");
  auto& io = engine_.io();
  for (const auto& g : cfg_.gateways) {
    auto acc = make_listener(io, g.addr);
    auto port = acc.local_endpoint().port();
    auto nat = std::make_unique<TcpNat>(g.addr, port, next_address(g));
    bool v6 = g.addr.v6;
    if ((v6 ? nat6_ : nat4_)) throw std::runtime_error("two gateways of one family");
    (v6 ? nat6_ : nat4_) = std::move(nat);
    asio::co_spawn(io, accept_loop(*this, std::move(acc), v6), asio::detached);
  }
  udp_ = make_udp_sessions(*this);
  // Segmentation offload lets the kernel hand over (and take back) TCP segments of up to 64 KiB
  // instead of one packet per MTU, which takes most of the system calls off the data path. The
  // device then leaves TCP and UDP checksums partial, so rewritten packets get a full checksum.
  offload_ = ::ioctl(fd_, TUNSETOFFLOAD, TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6) == 0;
  asio::co_spawn(io, sweeper(*this), asio::detached);
  // About one writer for every four loops: enough to keep the kernel's receive work off the
  // reader, few enough that wake-ups stay rare.
  std::size_t writers = std::clamp<std::size_t>(engine_.loop_count() / 4, 1, 4);
  writers_ = std::make_unique<TunWriters>(writers, [this](std::span<std::uint8_t> pkt, const PacketInfo& info) {
    auto* nat = this->nat(info.src.v6);
    auto way = nat ? nat->translate(pkt, info) : TcpNat::Way::drop;
    if (way == TcpNat::Way::drop) return;
    if (offload_) set_l4_checksum(pkt, info);
    write_packet(pkt);
  });
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "zarnik-tun");
    reader();
  });
}

void TunStack::stop() {
  if (stopping_.exchange(true)) return;
  if (wake_fd_ >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  writers_.reset();
}

void TunStack::drop_sessions() {
  if (udp_) clear_udp_sessions(*udp_);
}

void TunStack::reader() {
  Ipv4Reassembler fragments;
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  // TCP packets are translated and written back by the writers, so that the kernel's receive
  // work for many flows runs on several cores while this thread only reads. Each read lands in a buffer of the largest IP packet (offload segment or not) that a TCP
  // packet then takes along to its writer.
  auto buf = writers_->take();
  while (!stopping_.load(std::memory_order_relaxed)) {
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
    for (int burst = 0; burst < 256; ++burst) {
      auto n = ::read(fd_, buf.get(), TunWriters::kSize);
      if (n <= 0) break;
      std::span<std::uint8_t> pkt(buf.get(), static_cast<std::size_t>(n));
      auto info = parse_packet(pkt);
      if (!info && udp_ && Ipv4Reassembler::is_fragment(pkt)) {
        auto whole = fragments.add(pkt, std::chrono::steady_clock::now());
        if (!whole) continue;
        auto winfo = parse_packet(*whole);
        if (winfo && winfo->protocol == kProtoUdp) udp_packet(*udp_, *winfo, std::move(*whole));
        continue;
      }
      if (!info) continue;
      if (info->protocol == kProtoTcp) {
        FlowKey key{info->src, info->dst, info->src_port, info->dst_port};
        writers_->submit(FlowKeyHash{}(key), std::move(buf), pkt.size(), *info);
        buf = writers_->take();
      } else if (udp_) {
        udp_packet(*udp_, *info, std::vector<std::uint8_t>(pkt.begin(), pkt.end()));
      }
    }
  }
}

}  // namespace zarnik::engine
