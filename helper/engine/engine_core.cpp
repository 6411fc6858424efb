/*
 * Runs the engine's event loops and opens its outgoing sockets. The constructor builds the loops
 * first and then what works on them: outbounds, resolver and DNS module. run() blocks with one
 * thread per loop until stop() is called from elsewhere, and thread-local variables tell io()
 * which loop the caller is on. TCP and UDP sockets both come from make_socket(), which shows them
 * to the dialer control before they connect. That hook and the bootstrap address are shared by the
 * whole process under one mutex.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "engine/resolver.hpp"
#include "engine/runtime.hpp"
#include "unique_fd.hpp"

namespace zarnik::engine {
using namespace asio::experimental::awaitable_operators;

namespace {
// Guards the two variables below, which any thread may set or read.
std::mutex g_mutex;
DialerControl g_control;
std::optional<Address> g_bootstrap;

// Memory freed after a burst of flows stays in the allocator's arenas, resident. A look every few
// seconds gives it back once what is resident beyond what is in use grew by more than a little
// since the last time (a trim leaves the free lists as they were, so their size says nothing).
constexpr std::size_t kTrimSlack = 16u << 20;

// Multiplies the second field of statm, the resident pages, by the page size: 5000 pages of 4096
// bytes are 20480000. Failure gives 0, which spare_bytes() turns into nothing to spare, so no trim
// follows.
std::size_t resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "re");
  if (!f) return 0;
  unsigned long size = 0, resident = 0;
  int n = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  return n == 2 ? resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

std::size_t spare_bytes() {
  auto m = mallinfo2();
  std::size_t in_use = m.uordblks + m.hblkhd, resident = resident_bytes();
  // Allocated memory that was never touched is not resident, so the use can exceed the resident
  // size; the test keeps the unsigned difference from wrapping.
  return resident > in_use ? resident - in_use : 0;
}

asio::awaitable<void> give_back_memory(asio::io_context& io) {
  asio::steady_timer t(io);
  std::size_t floor = spare_bytes();
  for (;;) {
    t.expires_after(std::chrono::seconds(5));
    co_await t.async_wait(asio::use_awaitable);
    std::size_t spare = spare_bytes();
    // With a floor of 10 MiB, a trim waits until more than 26 MiB is spare.
    if (spare > floor + kTrimSlack) {
      malloc_trim(0);
      // Not all of it can be given back. Measuring again makes the remainder the new floor; with
      // the old one, a large remainder would bring a trim every five seconds.
      floor = spare_bytes();
    } else {
      // The floor follows the spare size down, so later growth is counted from the lowest point.
      floor = std::min(floor, spare);
    }
  }
}

}  // namespace

// An IPv4 address occupies the first four entries of `bytes`, an IPv6 one all sixteen.
asio::ip::address to_asio(const Address& a) {
  if (!a.v6) {
    asio::ip::address_v4::bytes_type b;
    std::memcpy(b.data(), a.bytes.data(), 4);
    return asio::ip::address_v4(b);
  }
  asio::ip::address_v6::bytes_type b;
  std::memcpy(b.data(), a.bytes.data(), 16);
  return asio::ip::address_v6(b);
}

// An IPv6 scope id is not carried over; only the address bytes are.
Address from_asio(const asio::ip::address& a) {
  Address out;
  if (a.is_v4()) {
    auto b = a.to_v4().to_bytes();
    std::memcpy(out.bytes.data(), b.data(), 4);
  } else {
    out.v6 = true;
    auto b = a.to_v6().to_bytes();
    std::memcpy(out.bytes.data(), b.data(), 16);
  }
  return out;
}

namespace {

// The caller owns the descriptor returned. Until then UniqueFd holds it, so a refusal by the
// dialer control closes the socket.
int make_socket(const Address& ip, std::uint16_t port, int type, std::string_view network) {
  UniqueFd fd(::socket(ip.v6 ? AF_INET6 : AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) throw std::system_error(errno, std::generic_category(), "socket");
  auto r = call_dialer_control(network, ip, port, fd.get());
  if (auto* e = std::get_if<Error>(&r)) throw std::runtime_error("dialer control: " + e->message);
  return fd.release();
}
}  // namespace

void register_dialer_control(DialerControl control) {
  std::lock_guard lock(g_mutex);
  g_control = std::move(control);
}

std::variant<std::monostate, Error> set_bootstrap_dns(std::string_view address) {
  auto a = Address::parse(address);
  // The bracketed IPv6 form is refused too. On an error the address set earlier stays in force.
  if (!a || address.empty() || address.front() == '[') return Error{"bootstrap DNS address is not an IP address"};
  std::lock_guard lock(g_mutex);
  g_bootstrap = a;
  return std::monostate{};
}

std::optional<Address> bootstrap_dns() {
  std::lock_guard lock(g_mutex);
  return g_bootstrap;
}

std::variant<std::monostate, Error> call_dialer_control(std::string_view network, const Address& ip,
                                                        std::uint16_t port, int fd) {
  // The hook is copied under the lock and called without it, so a slow hook holds nobody up and
  // one that registers another hook does not deadlock.
  DialerControl control;
  {
    std::lock_guard lock(g_mutex);
    control = g_control;
  }
  if (!control) return std::monostate{};
  return control(network, endpoint_text(ip, port), fd);
}

namespace {
// Which engine's loop the calling thread runs.
thread_local const Engine* t_engine = nullptr;
// This and the index below have a meaning only while t_engine is set.
thread_local asio::io_context* t_loop = nullptr;
thread_local std::size_t t_loop_index = 0;
}  // namespace

Engine::Engine(std::shared_ptr<const Config> config, std::unique_ptr<Router> router, const std::string& asset_dir,
               std::size_t loops)
    : config_(std::move(config)), router_(std::move(router)), tls_(asio::ssl::context::tls_client) {
  // Zero asks for the machine's own count; other values are brought into 1 to kMaxLoops.
  loops = loops == 0 ? engine::loop_count() : std::clamp<std::size_t>(loops, 1, kMaxLoops);
  // Hysteria 2 connections get a loop of their own (unless there is only one): QUIC's packets
  // and timers then never wait behind the TUN's and the flows' work, which runs beside them.
  flow_loops_ = loops;
  // With four loops and a Hysteria outbound, flows get loops 0 to 2, and loop 3 is never chosen by
  // pick_loop().
  for (const auto& o : config_->outbounds)
    if (std::holds_alternative<HysteriaSettings>(o.settings) && loops > 1) flow_loops_ = loops - 1;
  for (std::size_t i = 0; i < loops; ++i) {
    auto l = std::make_unique<Loop>();
    l->io = std::make_unique<asio::io_context>(1);  // one thread runs each loop
    loops_.push_back(std::move(l));
  }
  tls_.set_default_verify_paths();
  tls_.set_verify_mode(asio::ssl::verify_peer);
  tls_.set_options(asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                   asio::ssl::context::no_tlsv1_1);
  // Lets OpenSSL free a connection's read and write buffers while it is idle, which counts with
  // many open flows.
  SSL_CTX_set_mode(tls_.native_handle(), SSL_MODE_RELEASE_BUFFERS);
  // Kept in the configuration's order, so that an index from route() fits both lists. The loops
  // must exist by now, since outbounds are given this engine and may ask for io().
  for (const auto& o : config_->outbounds) outbounds_.push_back(make_outbound(*this, o));
  resolver_ = std::make_unique<Resolver>(*this);
  dns_ = std::make_unique<DnsModule>(*this, asset_dir);
  start_observatories(*this);
}

Engine::~Engine() = default;

bool Engine::is_dns_outbound(std::size_t index) const {
  return std::holds_alternative<DnsOutboundSettings>(config_->outbounds[index].settings);
}
bool Engine::is_blackhole(std::size_t index) const {
  return std::holds_alternative<BlackholeSettings>(config_->outbounds[index].settings);
}

std::size_t Engine::route(RouteQuery q) const {
  std::size_t index = router_->pick(q);
  // A loopback outbound routes the flow again as if it came from the named inbound.
  for (int hops = 0; hops < 8; ++hops) {
    // Up to seven loopbacks in a row lead to a real outbound; an eighth ends in the exception
    // below, as a circle does.
    const auto* lb = std::get_if<LoopbackSettings>(&config_->outbounds[index].settings);
    if (!lb) return index;
    q.inbound_tag = lb->inbound_tag;
    index = router_->pick(q);
  }
  throw std::runtime_error("loopback outbounds form a loop");
}

asio::io_context& Engine::io() {
  // A thread that runs no loop of this engine, even one running another engine's, gets the first
  // loop.
  if (t_engine == this) return *t_loop;
  return *loops_.front()->io;
}

std::optional<std::size_t> Engine::current_loop() const {
  if (t_engine != this) return std::nullopt;
  return t_loop_index;
}

// Takes the flow loop with the fewest flows, the lowest index on a tie: counts 3, 1, 1 give 1. The
// counts may change while they are read, so this balances load and guarantees nothing.
std::size_t Engine::pick_loop() const {
  std::size_t best = 0, least = SIZE_MAX;
  for (std::size_t i = 0; i < flow_loops_; ++i) {
    auto n = loops_[i]->flows.load(std::memory_order_relaxed);
    if (n < least) {
      least = n;
      best = i;
    }
  }
  return best;
}

// Counts a flow for as long as the slot lives. It holds a reference into the loop, so it must not
// outlive the engine.
Engine::FlowSlot::FlowSlot(Engine& e, std::size_t loop) : count_(e.loops_[loop]->flows) {
  count_.fetch_add(1, std::memory_order_relaxed);
}
Engine::FlowSlot::~FlowSlot() { count_.fetch_sub(1, std::memory_order_relaxed); }

std::vector<std::size_t> Engine::flow_counts() const {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < flow_loops_; ++i) out.push_back(loops_[i]->flows.load(std::memory_order_relaxed));
  return out;
}

asio::awaitable<tcp::socket> Engine::dial_tcp(const Address& ip, std::uint16_t port) {
  // Owned until the socket has taken it: assign throws when the loop cannot watch it.
  UniqueFd fd(make_socket(ip, port, SOCK_STREAM, "tcp"));
  tcp::socket sock(io());
  sock.assign(ip.v6 ? tcp::v6() : tcp::v4(), fd.get());
  // From here the socket owns the descriptor; releasing it earlier would leak it if assign threw.
  const int raw = fd.release();
  int one = 1;
  ::setsockopt(raw, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  asio::steady_timer timer(io(), handshake_limit());
  // The || ends with the first side that finishes without throwing. as_tuple turns a connect error
  // into a value, so a refused connection is reported at once and not after the timer.
  auto result = co_await (sock.async_connect(tcp::endpoint(to_asio(ip), port), asio::as_tuple(asio::use_awaitable)) ||
                          timer.async_wait(asio::use_awaitable));
  if (result.index() == 1) throw std::system_error(std::make_error_code(std::errc::timed_out), "connect");
  auto [ec] = std::get<0>(result);
  if (ec) throw boost::system::system_error(ec, "connect " + endpoint_text(ip, port));
  co_return sock;
}

asio::awaitable<tcp::socket> Engine::dial_tcp(const std::string& host, std::uint16_t port) {
  if (auto ip = Address::parse(host)) co_return co_await dial_tcp(*ip, port);
  auto addrs = co_await resolver_->resolve(host);
  std::exception_ptr last;
  // Addresses are tried one after another, each with its own handshake limit; if all fail, the
  // caller sees the last one's error.
  for (const auto& a : addrs) {
    try {
      co_return co_await dial_tcp(a, port);
    } catch (...) {
      last = std::current_exception();
    }
  }
  std::rethrow_exception(last);
}

udp::socket Engine::open_udp(const Address& ip, std::uint16_t port) {
  UniqueFd fd(make_socket(ip, port, SOCK_DGRAM, "udp"));
  udp::socket sock(io());
  sock.assign(ip.v6 ? udp::v6() : udp::v4(), fd.get());
  (void)fd.release();
  // Connecting a UDP socket sends nothing; it fixes the peer, so datagrams from other addresses
  // are not delivered.
  sock.connect(udp::endpoint(to_asio(ip), port));
  return sock;
}

void Engine::run() {
  auto run_loop = [this](std::size_t i) {
    t_engine = this;
    t_loop = loops_[i]->io.get();
    t_loop_index = i;
    // The QUIC loop by its own name, so that its CPU shows apart from the flows'.
    pthread_setname_np(pthread_self(), i >= flow_loops_ ? "zarnik-quic" : "zarnik-loop");
    // Without the guard, run() would return as soon as a loop had nothing pending, and work posted
    // later would never run.
    auto guard = asio::make_work_guard(*t_loop);
    t_loop->run();
    t_engine = nullptr;
    t_loop = nullptr;
  };
  asio::co_spawn(*loops_.front()->io, give_back_memory(*loops_.front()->io), asio::detached);
  std::vector<std::thread> others;
  for (std::size_t i = 1; i < loops_.size(); ++i) others.emplace_back(run_loop, i);
  // Loop 0 runs on the calling thread, so run() returns only after stop() has ended this loop and
  // the others.
  run_loop(0);
  for (auto& t : others) t.join();
}

void Engine::stop() {
  stopping_.store(true, std::memory_order_release);
  // Does not wait for the loops; the caller joins the thread that is in run(). A context stopped
  // before its run() stays stopped, so a stop that comes early is not lost.
  for (auto& l : loops_) l->io->stop();
}

namespace {
constexpr std::size_t kPooledBuffers = 16;  // 2 MiB kept per thread at most
// The buffers go with their thread: an engine thread ends with every instance.
struct BufferPool {
  std::vector<std::uint8_t*> spare;
  ~BufferPool() {
    for (auto* b : spare) delete[] b;
  }
};
// One pool per thread, so taking and returning buffers needs no lock.
thread_local BufferPool t_pool;
}  // namespace

// The contents are not cleared: a reused buffer still holds the bytes of its last use.
PooledBuffer::PooledBuffer() {
  if (t_pool.spare.empty()) {
    data_ = new std::uint8_t[kSize];
  } else {
    data_ = t_pool.spare.back();
    t_pool.spare.pop_back();
  }
}

// The buffer joins the pool of the thread that destroys it, which need not be the one that took
// it. A full pool frees it instead.
PooledBuffer::~PooledBuffer() {
  if (t_pool.spare.size() < kPooledBuffers)
    t_pool.spare.push_back(data_);
  else
    delete[] data_;
}

}  // namespace zarnik::engine
