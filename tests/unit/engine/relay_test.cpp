// The relay between two streams, over real loopback TCP sockets and a real event loop: plain
// sockets on both ends are spliced, anything else is copied.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "engine/config.hpp"
#include "engine/routing.hpp"
#include "engine/runtime.hpp"
#include "test_authority.hpp"
#include "unique_fd.hpp"
#include "ws_accept.hpp"

namespace zarnik::engine {
namespace {

using namespace std::chrono_literals;

constexpr std::array<std::uint8_t, 16> kId = {0x6f, 0x1b, 0x3c, 0x2e, 0x58, 0xa1, 0x4d, 0x2c,
                                              0x9b, 0x7e, 0x3f, 0x0a, 0x1c, 0x2d, 0x4e, 0x5f};

// An engine with its loop on a thread of its own; one VLESS outbound to `vless_port`.
class Lab {
 public:
  // `one_sided`: the limit for either direction once the other has ended (the defaults if none).
  explicit Lab(std::chrono::seconds idle = 300s, std::uint16_t vless_port = 9, std::size_t loops = 0,
               std::optional<std::chrono::seconds> one_sided = {}, std::optional<TlsSettings> tls = {},
               bool ws = false) {
    auto cfg = std::make_shared<Config>();
    cfg->conn_idle = idle;
    if (one_sided) cfg->uplink_only = cfg->downlink_only = *one_sided;
    OutboundConfig out;
    out.tag = "proxy";
    out.settings = VlessSettings{"127.0.0.1", vless_port, kId};
    out.stream.tls = std::move(tls);
    if (ws) out.stream.network = StreamSettings::Network::ws;
    cfg->outbounds.push_back(out);
    auto router = Router::build(*cfg, "/nonexistent-assets");
    engine_ = std::make_unique<Engine>(cfg, std::move(std::get<std::unique_ptr<Router>>(router)), "/nonexistent-assets",
                                       loops);
    loop_ = std::thread([this] { engine_->run(); });
  }
  ~Lab() { close(); }
  void close() {
    if (!engine_) return;
    engine_->stop();
    loop_.join();
    engine_.reset();
  }
  Engine& engine() { return *engine_; }

 private:
  std::unique_ptr<Engine> engine_;
  std::thread loop_;
};

// Hides the socket, so the relay has to copy.
class Copying final : public Stream {
 public:
  explicit Copying(std::unique_ptr<Stream> inner) : inner_(std::move(inner)) {}
  asio::awaitable<std::size_t> read_some(asio::mutable_buffer buf) override { co_return co_await inner_->read_some(buf); }
  asio::awaitable<void> write(asio::const_buffer buf) override { co_await inner_->write(buf); }
  asio::awaitable<void> shutdown_send() override { co_await inner_->shutdown_send(); }
  asio::awaitable<void> wait_readable() override { co_await inner_->wait_readable(); }
  void close() override { inner_->close(); }
  void abort() override { inner_->abort(); }

 private:
  std::unique_ptr<Stream> inner_;
};

void set_timeouts(int fd) {
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

int listener(std::uint16_t& port) {
  int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::listen(l, 64), 0);
  socklen_t len = sizeof a;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return l;
}

// A connected pair: the test's end (blocking, with timeouts) and the engine's accepted end.
struct Pair {
  UniqueFd test;
  int engine = -1;  // the engine's socket takes it
};
Pair loopback_pair(int rcvbuf = 0) {
  std::uint16_t port;
  const UniqueFd l(listener(port));
  int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (rcvbuf) ::setsockopt(c, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  EXPECT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  int s = ::accept4(l.get(), nullptr, nullptr, SOCK_CLOEXEC);
  set_timeouts(c);
  return {UniqueFd(c), s};
}

int open_fds() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (::readdir(d)) ++n;
  ::closedir(d);
  return n;
}

struct Tally {
  std::size_t bytes = 0;
  std::uint64_t sum = 14695981039346656037ull;
  bool clean = true;  // ended as asked (EOF or limit), not by an error or a timeout
  void add(const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) sum = (sum ^ p[i]) * 1099511628211ull;
    bytes += n;
  }
};

// Sends `total` pseudo-random bytes, then ends the send side unless told not to. The tally goes
// on from `t` (bytes already sent).
Tally send_stream(int fd, std::size_t total, std::uint64_t seed, bool finish = true,
                  std::chrono::milliseconds pause = 0ms, std::size_t chunk = 256 * 1024, Tally t = {}) {
  std::vector<std::uint8_t> buf(chunk);
  std::uint64_t x = seed * 2654435761u + 1;
  for (std::size_t sent = 0; sent < total; sent += buf.size()) {
    std::size_t n = std::min(chunk, total - sent);
    buf.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      buf[i] = static_cast<std::uint8_t>(x);
    }
    std::size_t off = 0;
    while (off < n) {
      auto w = ::send(fd, buf.data() + off, n - off, MSG_NOSIGNAL);
      if (w <= 0) {
        t.clean = false;
        return t;
      }
      off += static_cast<std::size_t>(w);
    }
    t.add(buf.data(), n);
    if (pause > 0ms) std::this_thread::sleep_for(pause);
  }
  if (finish) ::shutdown(fd, SHUT_WR);
  return t;
}

// Reads until the end of the stream (or `limit` bytes).
Tally recv_stream(int fd, std::size_t limit = SIZE_MAX, std::chrono::milliseconds pause = 0ms,
                  std::size_t chunk = 256 * 1024) {
  Tally t;
  std::vector<std::uint8_t> buf(chunk);
  while (t.bytes < limit) {
    auto n = ::recv(fd, buf.data(), std::min(chunk, limit - t.bytes), 0);
    if (n == 0) return t;
    if (n < 0) {
      t.clean = false;
      return t;
    }
    t.add(buf.data(), static_cast<std::size_t>(n));
    if (pause > 0ms) std::this_thread::sleep_for(pause);
  }
  return t;
}

void expect_same(const Tally& sent, const Tally& got) {
  EXPECT_TRUE(sent.clean);
  EXPECT_TRUE(got.clean);
  EXPECT_EQ(sent.bytes, got.bytes);
  EXPECT_EQ(sent.sum, got.sum);
}

tcp::socket adopt(Engine& e, int fd) {
  tcp::socket s(e.io());
  s.assign(tcp::v4(), fd);
  return s;
}

asio::awaitable<void> run_relay(Engine& e, int app_fd, int server_fd, bool copy) {
  std::unique_ptr<Stream> a = make_tcp_stream(adopt(e, app_fd));
  std::unique_ptr<Stream> b = make_tcp_stream(adopt(e, server_fd));
  if (copy) {
    a = std::make_unique<Copying>(std::move(a));
    b = std::make_unique<Copying>(std::move(b));
  }
  co_await relay(e, *a, *b);
}

// The app and the server end of one relay.
struct Flow {
  Pair app, server;
  std::future<void> done;
};

std::unique_ptr<Flow> start(Lab& lab, bool copy, int app_rcvbuf = 0) {
  auto f = std::make_unique<Flow>();
  f->app = loopback_pair(app_rcvbuf);
  f->server = loopback_pair();
  f->done = asio::co_spawn(lab.engine().io(), run_relay(lab.engine(), f->app.engine, f->server.engine, copy),
                           asio::use_future);
  return f;
}

bool ends_within(std::future<void>& f, std::chrono::milliseconds limit) {
  return f.wait_for(limit) == std::future_status::ready;
}

// Each flow on a loop of its own: four relays at once, on four threads, every byte checked.
asio::awaitable<void> relay_on_loop(Engine& e, std::size_t loop, int app_fd, int server_fd,
                                    std::thread::id* thread, bool* own_loop) {
  *thread = std::this_thread::get_id();
  *own_loop = &e.io() == &e.loop(loop);  // sockets and timers of the flow land on its loop
  co_await run_relay(e, app_fd, server_fd, false);
}

TEST(EngineLoops, FlowsOnSeveralLoopsRunOnSeveralThreads) {
  constexpr std::size_t kLoops = 4;
  Lab lab(300s, 9, kLoops);
  ASSERT_EQ(lab.engine().loop_count(), kLoops);
  std::vector<std::unique_ptr<Flow>> flows;
  std::vector<std::thread::id> threads(kLoops);
  bool own[kLoops] = {};
  for (std::size_t i = 0; i < kLoops; ++i) {
    auto f = std::make_unique<Flow>();
    f->app = loopback_pair();
    f->server = loopback_pair();
    f->done = asio::co_spawn(lab.engine().loop(i),
                             relay_on_loop(lab.engine(), i, f->app.engine, f->server.engine, &threads[i], &own[i]),
                             asio::use_future);
    flows.push_back(std::move(f));
  }
  constexpr std::size_t kSize = 16u << 20;
  std::vector<std::future<Tally>> sent, got;
  for (std::size_t i = 0; i < kLoops; ++i) {
    int up = flows[i]->app.test.get(), down = flows[i]->server.test.get();
    sent.push_back(std::async(std::launch::async, [up, i] { return send_stream(up, kSize, 10 + i); }));
    sent.push_back(std::async(std::launch::async, [down, i] { return send_stream(down, kSize, 20 + i); }));
    got.push_back(std::async(std::launch::async, [down] { return recv_stream(down); }));
    got.push_back(std::async(std::launch::async, [up] { return recv_stream(up); }));
  }
  for (std::size_t i = 0; i < sent.size(); ++i) expect_same(sent[i].get(), got[i].get());
  for (auto& f : flows) EXPECT_TRUE(ends_within(f->done, 5000ms));
  std::sort(threads.begin(), threads.end());
  EXPECT_EQ(std::unique(threads.begin(), threads.end()) - threads.begin(), static_cast<long>(kLoops));
  for (bool o : own) EXPECT_TRUE(o);
}

TEST(EngineLoops, NewFlowsGoToTheLeastBusyLoopAndTheLoopCountIsBounded) {
  Lab lab(300s, 9, 3);
  Engine& e = lab.engine();
  std::vector<std::unique_ptr<Engine::FlowSlot>> slots;
  for (int i = 0; i < 7; ++i) slots.push_back(std::make_unique<Engine::FlowSlot>(e, e.pick_loop()));
  auto counts = e.flow_counts();
  ASSERT_EQ(counts.size(), 3u);
  EXPECT_EQ(*std::max_element(counts.begin(), counts.end()) - *std::min_element(counts.begin(), counts.end()), 1u);
  slots.erase(slots.begin(), slots.begin() + 3);  // the first three were one on each loop
  counts = e.flow_counts();
  EXPECT_EQ(counts[0] + counts[1] + counts[2], 4u);
  slots.clear();
  counts = e.flow_counts();
  EXPECT_EQ(counts, std::vector<std::size_t>(3, 0));

  Lab many(300s, 9, 1000);
  EXPECT_EQ(many.engine().loop_count(), Engine::kMaxLoops);
  Lab automatic;
  EXPECT_GE(automatic.engine().loop_count(), 1u);
  EXPECT_LE(automatic.engine().loop_count(), Engine::kMaxLoops);
}

// One flow that moves bytes and ends, so that the loop's pool holds its spare pipes, if any.
void warm_pipes(Lab& lab, bool copy) {
  auto warm = start(lab, copy);
  auto got = std::async(std::launch::async, [&] { return recv_stream(warm->server.test.get()); });
  auto sent = send_stream(warm->app.test.get(), 4u << 20, 7);
  expect_same(sent, got.get());
  ::shutdown(warm->server.test.get(), SHUT_WR);
  EXPECT_TRUE(ends_within(warm->done, 5000ms));
}

class RelayTest : public testing::TestWithParam<bool> {};  // true: hide the sockets so it copies
INSTANTIATE_TEST_SUITE_P(Paths, RelayTest, testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Copied" : "Spliced"; });

TEST_P(RelayTest, LargeTransfersBothWaysArriveWhole) {
  Lab lab;
  auto f = start(lab, GetParam());
  constexpr std::size_t kSize = 48u << 20;
  auto up_sent = std::async(std::launch::async, [&] { return send_stream(f->app.test.get(), kSize, 1); });
  auto down_sent = std::async(std::launch::async, [&] { return send_stream(f->server.test.get(), kSize, 2); });
  auto up_got = std::async(std::launch::async, [&] { return recv_stream(f->server.test.get()); });
  auto down_got = recv_stream(f->app.test.get());
  expect_same(up_sent.get(), up_got.get());
  expect_same(down_sent.get(), down_got);
  EXPECT_TRUE(ends_within(f->done, 5000ms));
}

TEST_P(RelayTest, HalfCloseLeavesTheOtherDirectionFlowing) {
  for (bool app_first : {true, false}) {
    SCOPED_TRACE(app_first ? "app ends first" : "server ends first");
    Lab lab;
    auto f = start(lab, GetParam());
    int first = app_first ? f->app.test.get() : f->server.test.get();
    int second = app_first ? f->server.test.get() : f->app.test.get();
    auto short_sent = send_stream(first, 1u << 20, 3);
    auto short_got = recv_stream(second);  // sees the end while its own direction is still open
    expect_same(short_sent, short_got);
    EXPECT_EQ(f->done.wait_for(100ms), std::future_status::timeout);
    auto long_got = std::async(std::launch::async, [&] { return recv_stream(first); });
    auto long_sent = send_stream(second, 16u << 20, 4);
    expect_same(long_sent, long_got.get());
    EXPECT_TRUE(ends_within(f->done, 5000ms));
  }
}

TEST_P(RelayTest, PeerResetEndsTheRelayAndClosesTheOtherSide) {
  Lab lab;
  auto f = start(lab, GetParam());
  auto sending = std::async(std::launch::async, [&] { return send_stream(f->app.test.get(), 1u << 30, 5, false); });
  auto got = recv_stream(f->server.test.get(), 1u << 20);
  EXPECT_EQ(got.bytes, 1u << 20);
  linger lg{1, 0};
  ::setsockopt(f->server.test.get(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  f->server.test.reset();
  EXPECT_TRUE(ends_within(f->done, 5000ms));
  EXPECT_FALSE(sending.get().clean);  // the app's sends fail once the relay closed its side
  std::uint8_t b;
  errno = 0;
  auto n = ::recv(f->app.test.get(), &b, 1, 0);
  EXPECT_TRUE(n == 0 || (n < 0 && errno != EAGAIN)) << n << " " << std::strerror(errno);
}

// Reads to the end: the errno of a failed read, 0 for a clean end (FIN).
int end_of(int fd) {
  std::vector<std::uint8_t> buf(65536);
  while (true) {
    auto n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n == 0) return 0;
    if (n < 0) return errno;
  }
}

// A server that resets its connection in the middle of a download: the application sees a
// reset, not a clean end that would pass for the whole download.
TEST_P(RelayTest, AServersResetReachesTheApplicationAsAReset) {
  Lab lab;
  auto f = start(lab, GetParam());
  EXPECT_TRUE(send_stream(f->server.test.get(), 1u << 20, 5, false).clean);
  linger lg{1, 0};
  ::setsockopt(f->server.test.get(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  f->server.test.reset();
  int err = end_of(f->app.test.get());
  EXPECT_EQ(err, ECONNRESET) << std::strerror(err);
  EXPECT_TRUE(ends_within(f->done, 5000ms));
}

// The application resets its connection while its upload waits on a server that reads nothing
// (both directions then wait on the outbound): the relay ends at once, its descriptors with it,
// and the server's side is reset. The application's side is a plain socket, as from the TUN;
// the outbound's is one too (spliced) or hidden (copied, as for a Hysteria 2 or TLS flow).
asio::awaitable<void> run_app_relay(Engine& e, int app_fd, int server_fd, bool copy_outbound) {
  std::unique_ptr<Stream> a = make_tcp_stream(adopt(e, app_fd));
  std::unique_ptr<Stream> b = make_tcp_stream(adopt(e, server_fd));
  if (copy_outbound) b = std::make_unique<Copying>(std::move(b));
  co_await relay(e, *a, *b);
}

TEST(RelayReset, AnApplicationsResetEndsAFlowWhoseUploadWaits) {
  for (bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "copied" : "spliced");
    Lab lab;
    Flow f;
    f.app = loopback_pair();
    f.server = loopback_pair();
    f.done = asio::co_spawn(lab.engine().io(), run_app_relay(lab.engine(), f.app.engine, f.server.engine, copy),
                            asio::use_future);
    // Fills every buffer on the way until nothing more is taken.
    int app = f.app.test.get();
    std::vector<std::uint8_t> chunk(256 * 1024, 7);
    for (int still = 0; still < 3;) {
      std::size_t taken = 0;
      ssize_t n;
      while ((n = ::send(app, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL)) > 0)
        taken += static_cast<std::size_t>(n);
      still = taken == 0 ? still + 1 : 0;
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(f.done.wait_for(0ms), std::future_status::timeout);
    linger lg{1, 0};
    ::setsockopt(app, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    f.app.test.reset();
    EXPECT_TRUE(ends_within(f.done, 5000ms));
    int err = end_of(f.server.test.get());
    EXPECT_EQ(err, ECONNRESET) << std::strerror(err);
  }
}

TEST_P(RelayTest, SlowReaderLosesNothing) {
  Lab lab;
  auto f = start(lab, GetParam(), 4096);
  auto sent = std::async(std::launch::async, [&] { return send_stream(f->server.test.get(), 4u << 20, 6); });
  std::this_thread::sleep_for(300ms);  // the relay's output is blocked meanwhile
  auto got = recv_stream(f->app.test.get(), SIZE_MAX, 1ms, 64 * 1024);
  expect_same(sent.get(), got);
  ::shutdown(f->app.test.get(), SHUT_WR);
  EXPECT_TRUE(ends_within(f->done, 5000ms));
}

TEST_P(RelayTest, IdleRelaysEndAtTheLimitWithoutHoldingPipes) {
  Lab lab(1s);
  warm_pipes(lab, GetParam());
  int before = open_fds();
  auto began = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<Flow>> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(start(lab, GetParam()));
  auto busy = start(lab, GetParam());
  // A trickle keeps its flow alive past the limit.
  auto trickle = std::async(std::launch::async, [&] { return send_stream(busy->app.test.get(), 8, 8, true, 300ms, 1); });
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(open_fds() - before, 4 * 21);  // sockets only
  for (auto& f : idle) {
    EXPECT_TRUE(ends_within(f->done, 3000ms));
    std::uint8_t b;
    EXPECT_EQ(::recv(f->app.test.get(), &b, 1, 0), 0);
    EXPECT_EQ(::recv(f->server.test.get(), &b, 1, 0), 0);
  }
  auto idle_for = std::chrono::steady_clock::now() - began;
  EXPECT_GE(idle_for, 900ms);
  EXPECT_EQ(busy->done.wait_for(0ms), std::future_status::timeout);
  auto trickled = recv_stream(busy->server.test.get(), 8);
  expect_same(trickle.get(), trickled);
}

// A peer that ends its side, the other keeping its socket open without a word (an application
// gone, or a server that never answers): the flow ends once the remaining direction has been
// idle for the one-sided limit, not the whole idle limit, and its descriptors come back. Bytes
// still moving keep it going.
TEST_P(RelayTest, AnEndedSideLeavesTheOtherTheOneSidedLimit) {
  for (bool app_ends : {true, false}) {
    SCOPED_TRACE(app_ends ? "the application ends" : "the server ends");
    Lab lab(300s, 9, 0, 1s);
    warm_pipes(lab, GetParam());
    int before = open_fds();
    std::vector<std::unique_ptr<Flow>> flows;
    for (int i = 0; i < 20; ++i) flows.push_back(start(lab, GetParam()));
    auto ender = [&](const Flow& f) { return app_ends ? f.app.test.get() : f.server.test.get(); };
    auto mute = [&](const Flow& f) { return app_ends ? f.server.test.get() : f.app.test.get(); };
    // The last flow's ending side only ends its sending and reads on; its mute side trickles for
    // longer than the limit.
    std::unique_ptr<Flow> kept = std::move(flows.back());
    flows.pop_back();
    Flow& busy = *kept;
    for (auto& f : flows) (app_ends ? f->app.test : f->server.test).reset();
    ::shutdown(ender(busy), SHUT_WR);
    auto trickle = std::async(std::launch::async, [&] { return send_stream(mute(busy), 8, 11, true, 300ms, 1); });
    auto deadline = std::chrono::steady_clock::now() + 30s;  // far below the idle limit
    for (auto& f : flows) {
      EXPECT_EQ(f->done.wait_until(deadline), std::future_status::ready);
      std::uint8_t b;
      EXPECT_EQ(::recv(mute(*f), &b, 1, 0), 0);  // the relay closed its end
    }
    auto trickled = recv_stream(ender(busy));
    expect_same(trickle.get(), trickled);
    EXPECT_TRUE(ends_within(busy.done, 5000ms));
    flows.clear();
    kept.reset();
    EXPECT_EQ(open_fds(), before);
  }
}

TEST_P(RelayTest, EngineCloseWithABlockedFlowFreesEverything) {
  int before = open_fds();
  {
    Lab lab;
    auto f = start(lab, GetParam(), 4096);
    auto sending = std::async(std::launch::async, [&] { return send_stream(f->server.test.get(), 1u << 30, 9, false); });
    std::this_thread::sleep_for(300ms);  // bytes are stuck on the way to the app
    lab.close();
    EXPECT_FALSE(sending.get().clean);
  }
  EXPECT_EQ(open_fds(), before);
}

// A VLESS server that checks the request and answers with `response` glued to the first payload.
struct FakeVless {
  std::uint16_t port = 0;
  UniqueFd listen_fd;
  std::vector<std::uint8_t> response;
  bool header_alone = false;
  Tally up, down;
  bool request_ok = false;
  std::thread thread;

  void start(std::size_t down_size) {
    listen_fd.reset(listener(port));
    thread = std::thread([this, down_size] {
      UniqueFd conn(::accept4(listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
      const int c = conn.get();
      set_timeouts(c);
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::array<std::uint8_t, 26> req{};
      std::size_t have = 0;
      while (have < req.size()) {
        auto n = ::recv(c, req.data() + have, req.size() - have, 0);
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
      }
      const std::array<std::uint8_t, 8> tail = {0, 1, 0x01, 0xbb, 1, 10, 1, 2};
      request_ok = have == req.size() && req[0] == 0 && std::equal(kId.begin(), kId.end(), req.begin() + 1) &&
                   std::equal(tail.begin(), tail.end(), req.begin() + 17) && req[25] == 3;
      auto reader = std::async(std::launch::async, [c] { return recv_stream(c); });
      // The first payload bytes travel with the response header unless told otherwise.
      std::vector<std::uint8_t> first = response;
      Tally lead;
      std::uint64_t x = 77;
      for (int i = 0; i < 1000; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        first.push_back(static_cast<std::uint8_t>(x >> 56));
      }
      lead.add(first.data() + response.size(), 1000);
      if (header_alone) {
        ::send(c, response.data(), response.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(50ms);
        ::send(c, first.data() + response.size(), 1000, MSG_NOSIGNAL);
      } else {
        ::send(c, first.data(), first.size(), MSG_NOSIGNAL);
      }
      down = send_stream(c, down_size, 10, true, 0ms, 256 * 1024, lead);
      up = reader.get();
      conn.reset();
    });
  }
  ~FakeVless() {
    if (thread.joinable()) thread.join();
  }
};

asio::awaitable<bool> run_vless_relay(Engine& e, int app_fd) {
  Target t{Address::parse("10.1.2.3"), {}, 443, false, "t"};  // named: g++ 12 mishandles temporaries in co_await
  auto out = co_await e.outbound(0).open_stream(t);
  auto app = make_tcp_stream(adopt(e, app_fd));
  co_await relay(e, *app, *out);
  co_return out->raw_socket(Stream::Side::read) != nullptr;  // the response header is behind it
}

TEST(VlessRelayTest, SwitchesToSplicingAfterTheResponseHeaderWithoutLosingItsPayload) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> response;
    bool alone;
  };
  for (const auto& c : {Case{"glued", {0, 0}, false}, Case{"glued with addons", {0, 3, 7, 7, 7}, false},
                        Case{"header alone", {0, 0}, true}}) {
    SCOPED_TRACE(c.name);
    FakeVless server;
    server.response = c.response;
    server.header_alone = c.alone;
    server.start(16u << 20);
    Lab lab(300s, server.port);
    auto app = loopback_pair();
    auto done = asio::co_spawn(lab.engine().io(), run_vless_relay(lab.engine(), app.engine), asio::use_future);
    auto up_sent = std::async(std::launch::async, [&] { return send_stream(app.test.get(), 16u << 20, 11); });
    auto down_got = recv_stream(app.test.get());
    auto up = up_sent.get();
    server.thread.join();
    EXPECT_TRUE(server.request_ok);
    expect_same(up, server.up);
    expect_same(server.down, down_got);
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(done.get());
    app.test.reset();
  }
}

// A VLESS server over TLS that answers with short records in one TCP segment (the first with the
// response header), then waits for the client's next word, as a request-and-answer protocol does.
struct TwoRecordServer {
  std::vector<std::string> records = {std::string("\0\0first ", 8), "second"};
  // Set: after the records the server ends TCP at once, without a close_notify, `cut` bytes short
  // of one more record (0: at a record's end).
  std::optional<std::size_t> cut;
  // WebSocket over the TLS: the upgrade answered, each record one binary frame.
  bool ws = false;
  std::uint16_t port = 0;
  UniqueFd listen_fd;
  test::TestAuthority ca = test::make_test_authority({}, {"127.0.0.1"});
  std::thread thread;

  void start() {
    listen_fd.reset(listener(port));
    thread = std::thread([this] {
      SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
      BIO* cert = BIO_new_mem_buf(ca.server_cert_pem.data(), static_cast<int>(ca.server_cert_pem.size()));
      BIO* key = BIO_new_mem_buf(ca.server_key_pem.data(), static_cast<int>(ca.server_key_pem.size()));
      X509* x = PEM_read_bio_X509(cert, nullptr, nullptr, nullptr);
      EVP_PKEY* k = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
      SSL_CTX_use_certificate(ctx, x);
      SSL_CTX_use_PrivateKey(ctx, k);
      UniqueFd conn(::accept4(listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
      const int c = conn.get();
      set_timeouts(c);
      SSL* ssl = SSL_new(ctx);
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) == 1 && (!ws || upgrade(ssl))) {
        // The request: in one masked frame (2 + 4 bytes in front) over WebSocket.
        std::array<std::uint8_t, 32> req{};
        std::size_t have = 0, want = ws ? 32 : 26;
        while (have < want) {
          int n = SSL_read(ssl, req.data() + have, static_cast<int>(want - have));
          if (n <= 0) break;
          have += static_cast<std::size_t>(n);
        }
        int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_CORK, &one, sizeof one);
        for (auto r : records) {
          if (ws) r.insert(0, {'\x82', static_cast<char>(r.size())});
          SSL_write(ssl, r.data(), static_cast<int>(r.size()));
        }
        if (cut) {
          // The last record is written to memory, and only part of it to the wire.
          BIO* mem = BIO_new(BIO_s_mem());
          SSL_set0_wbio(ssl, mem);
          std::string last(2000, 'x');
          SSL_write(ssl, last.data(), static_cast<int>(last.size()));
          char* wire = nullptr;
          long n = BIO_get_mem_data(mem, &wire);
          if (*cut == 0) n = 0;  // nothing of it: the stream ends at a record's end
          ::send(c, wire, static_cast<std::size_t>(n) - std::min<std::size_t>(*cut, static_cast<std::size_t>(n)),
                 MSG_NOSIGNAL);
        }
        int zero = 0;
        ::setsockopt(c, IPPROTO_TCP, TCP_CORK, &zero, sizeof zero);
        timeval longer{30, 0};  // past the application's own wait
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &longer, sizeof longer);
        char b;
        while (!cut && SSL_read(ssl, &b, 1) > 0) {
        }
      }
      SSL_free(ssl);
      conn.reset();
      X509_free(x);
      EVP_PKEY_free(k);
      BIO_free(cert);
      BIO_free(key);
      SSL_CTX_free(ctx);
    });
  }
  ~TwoRecordServer() {
    if (thread.joinable()) thread.join();
  }
  // Reads the upgrade request and switches to WebSocket.
  static bool upgrade(SSL* ssl) {
    std::string req;
    char ch;
    while (req.find("\r\n\r\n") == std::string::npos && SSL_read(ssl, &ch, 1) == 1) req += ch;
    auto at = req.find("Sec-WebSocket-Key: ");
    if (at == std::string::npos) return false;
    auto key = req.substr(at + 19, req.find("\r\n", at) - at - 19);
    std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: " + websocket_accept_of(key) + "\r\n\r\n";
    return SSL_write(ssl, answer.data(), static_cast<int>(answer.size())) > 0;
  }
};

// The server's test authority as the engine's trust (SSL_CERT_FILE), in a folder of its own that
// goes with it.
struct TrustedCa {
  std::filesystem::path dir;
  TrustedCa(const test::TestAuthority& ca, const std::string& name)
      : dir(std::filesystem::path(testing::TempDir()) / (name + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir);
    test::write_private_file(dir / "ca.pem", ca.ca_pem);
    ::setenv("SSL_CERT_FILE", (dir / "ca.pem").c_str(), 1);
  }
  ~TrustedCa() { std::filesystem::remove_all(dir); }
};

// Both records reach the application although the second came in with the first and nothing
// follows it on the wire.
TEST(TlsRelayTest, RecordsThatArriveTogetherAllReachTheApplication) {
  TwoRecordServer server;
  server.start();
  const TrustedCa trust(server.ca, "tls-relay");
  Lab lab(300s, server.port, 0, {}, TlsSettings{});
  auto app = loopback_pair();
  auto done = asio::co_spawn(lab.engine().io(), run_vless_relay(lab.engine(), app.engine), asio::use_future);
  std::string got(12, '\0');
  std::size_t have = 0;
  while (have < got.size()) {
    auto n = ::recv(app.test.get(), got.data() + have, got.size() - have, 0);  // at most 10 s each
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(got.substr(0, have), "first second");
  app.test.reset();
  server.thread.join();
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
}

// A TLS stream cut inside a record is an error, and the application sees a reset; one that ends
// at a record's end without a close_notify has still ended, and the application sees a clean end.
// The same under WebSocket, where the cut comes at a frame's end.
TEST(TlsRelayTest, AStreamCutInsideARecordResetsTheApplication) {
  struct Case {
    const char* what;
    std::size_t cut;
    int end;
  };
  for (bool ws : {false, true})
  for (const Case& c : {Case{"cut inside a record", 100, ECONNRESET}, Case{"ended at a record's end", 0, 0}}) {
    SCOPED_TRACE(std::string(c.what) + (ws ? " (WebSocket)" : ""));
    TwoRecordServer server;
    server.cut = c.cut;
    server.ws = ws;
    server.start();
    const TrustedCa trust(server.ca, "tls-cut");
    Lab lab(300s, server.port, 0, {}, TlsSettings{}, ws);
    auto app = loopback_pair();
    auto done = asio::co_spawn(lab.engine().io(), run_vless_relay(lab.engine(), app.engine), asio::use_future);
    int err = end_of(app.test.get());
    EXPECT_EQ(err, c.end) << std::strerror(err);
    app.test.reset();
    server.thread.join();
    EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
  }
}

// The first read, then what a read hands out at once; the server waits for the client meanwhile.
asio::awaitable<std::pair<std::string, std::string>> read_then_read_now(Engine& e) {
  Target t{Address::parse("10.1.2.3"), {}, 443, false, "t"};
  auto out = co_await e.outbound(0).open_stream(t);
  std::array<char, 4096> buf{};
  std::size_t n = co_await out->read_some(asio::buffer(buf));
  std::string first(buf.data(), n), rest;
  while (std::size_t m = out->read_now(asio::buffer(buf))) rest.append(buf.data(), m);
  out->close();
  co_return std::pair{first, rest};
}

// Records that came in with the first are handed out without waiting for the network, so that the
// relay writes them to the application together instead of a write (and a segment) a record.
TEST(TlsRelayTest, RecordsThatCameWithTheFirstAreReadWithoutWaiting) {
  TwoRecordServer server;
  server.records = {std::string("\0\0first ", 8), "second ", "third"};
  server.start();
  const TrustedCa trust(server.ca, "tls-read-now");
  Lab lab(300s, server.port, 0, {}, TlsSettings{});
  auto [first, rest] = asio::co_spawn(lab.engine().io(), read_then_read_now(lab.engine()), asio::use_future).get();
  EXPECT_EQ(first, "first ");
  EXPECT_EQ(rest, "second third");
  server.thread.join();
}

}  // namespace
}  // namespace zarnik::engine
