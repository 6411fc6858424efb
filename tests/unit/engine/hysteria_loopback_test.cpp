// The hysteria outbound against the lab's Hysteria 2 server (Debian's quic-go) on loopback: real
// QUIC, TLS, HTTP/3 authentication, streams and datagrams; bad answers end only their flow.
// Skipped where the server cannot be built (no Go toolchain or quic-go sources).
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "engine/config.hpp"
#include "engine/routing.hpp"
#include "engine/runtime.hpp"
#include "unique_fd.hpp"

namespace zarnik::engine {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
namespace fs = std::filesystem;

// Binds `fd` to a free loopback port and returns the port.
std::uint16_t bind_loopback(int fd) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

std::uint16_t free_port(int type) {
  const UniqueFd s(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  return bind_loopback(s.get());
}

// TCP and UDP echo servers on loopback, each on a thread of its own.
class Echo {
 public:
  Echo() {
    tcp_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    udp_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    int one = 1;
    ::setsockopt(tcp_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    tcp_port = bind_loopback(tcp_.get());
    ::listen(tcp_.get(), 256);
    udp_port = bind_loopback(udp_.get());
    // The threads take the numbers, not the owners, which the destructor empties while they run.
    threads_.emplace_back([listen_fd = tcp_.get()] {
      while (true) {
        int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        std::thread([conn = UniqueFd(c)] {
          std::vector<char> buf(65536);
          while (true) {
            auto n = ::read(conn.get(), buf.data(), buf.size());
            if (n <= 0) break;
            if (::write(conn.get(), buf.data(), static_cast<std::size_t>(n)) != n) break;
          }
          ::shutdown(conn.get(), SHUT_WR);
        }).detach();
      }
    });
    threads_.emplace_back([udp = udp_.get()] {
      std::vector<char> buf(65536);
      while (true) {
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        auto n = ::recvfrom(udp, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n < 0) return;
        ::sendto(udp, buf.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), fl);
      }
    });
  }
  ~Echo() {
    ::shutdown(tcp_.get(), SHUT_RDWR);
    ::shutdown(udp_.get(), SHUT_RDWR);
    // Closed before the join: that is what ends the threads' waits.
    tcp_.reset();
    udp_.reset();
    for (auto& t : threads_) t.join();
  }
  std::uint16_t tcp_port = 0, udp_port = 0;

 private:
  UniqueFd tcp_, udp_;
  std::vector<std::thread> threads_;
};

// A UDP path between the engine and a server that loses every `nth` datagram the engine sends
// once the first `spare` (the handshake's and the authentication's) went through.
class LossyPath {
 public:
  LossyPath(std::uint16_t server_port, int nth, int spare) {
    near_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    far_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    stop_.reset(::eventfd(0, EFD_CLOEXEC));
    port = bind_loopback(near_.get());
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(server_port);
    ::connect(far_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    thread_ = std::thread([this, nth, spare] { run(nth, spare); });
  }
  ~LossyPath() {
    std::uint64_t one = 1;
    (void)!::write(stop_.get(), &one, sizeof one);
    thread_.join();
  }
  std::uint16_t port = 0;

 private:
  void run(int nth, int spare) {
    std::vector<char> buf(65536);
    sockaddr_in engine{};
    socklen_t engine_len = 0;
    long from_engine = 0;
    while (true) {
      pollfd fds[3] = {{near_.get(), POLLIN, 0}, {far_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) continue;
      if (fds[2].revents) return;
      if (fds[0].revents) {
        engine_len = sizeof engine;
        auto n = ::recvfrom(near_.get(), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&engine), &engine_len);
        if (n > 0 && (++from_engine <= spare || from_engine % nth != 0))
          (void)!::send(far_.get(), buf.data(), static_cast<std::size_t>(n), 0);
      }
      if (fds[1].revents) {
        auto n = ::recv(far_.get(), buf.data(), buf.size(), 0);
        if (n > 0 && engine_len > 0)
          (void)!::sendto(near_.get(), buf.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&engine),
                          engine_len);
      }
    }
  }
  UniqueFd near_, far_, stop_;
  std::thread thread_;
};

class Server {
 public:
  // `extra`: the server's switches for answers the client must survive.
  Server(const fs::path& bin, const fs::path& dir, std::uint16_t port, const std::string& obfs,
         std::vector<std::string> extra = {})
      : port(port) {
    std::vector<std::string> args{"hysteria-server", "-listen", "127.0.0.1:" + std::to_string(port),
                                  "-cert", (dir / "hy.pem").string(), "-key", (dir / "hy.key").string(),
                                  "-password", "pw"};
    if (!obfs.empty()) extra.insert(extra.begin(), {"-obfs", obfs});
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string log = (dir / ("server-" + std::to_string(port) + ".log")).string();
    pid_ = ::fork();
    if (pid_ == 0) {
      // A test that crashes leaves no server behind.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      std::freopen(log.c_str(), "w", stderr);
      ::execv(bin.c_str(), argv.data());
      ::_exit(127);
    }
    // The server says so once its socket is bound.
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
      std::ifstream in(log);
      std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (text.find("listening") != std::string::npos) break;
      std::this_thread::sleep_for(10ms);
    }
  }
  ~Server() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  // Gone at once, as a server that crashed: it tells the client nothing.
  void kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::uint16_t port;

 private:
  pid_t pid_ = -1;
};

class HysteriaLoopback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Each test runs in a process of its own, side by side with the others.
    dir_ = new fs::path(fs::path(ZARNIK_BINARY_DIR) / ("hysteria-loopback-" + std::to_string(::getpid())));
    fs::create_directories(*dir_);
    std::string d = dir_->string();
    std::string src = std::string(ZARNIK_SOURCE_DIR) + "/tests/hysteria_server";
    std::string cmd =
        "cd '" + d + "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=CA -keyout ca.key -out ca.pem"
        " && openssl req -newkey rsa:2048 -nodes -subj /CN=hy.test -keyout hy.key -out hy.csr"
        " && printf 'subjectAltName=DNS:hy.test\\n' > ext"
        " && openssl x509 -req -in hy.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext -out hy.pem"
        " && bash '" + src + "/build.sh' '" + d + "' '" + std::string(ZARNIK_BINARY_DIR) + "/hysteria-gocache'";
    built_ = std::system(("(" + cmd + ") >'" + d + "/setup.log' 2>&1").c_str()) == 0;
    ::setenv("SSL_CERT_FILE", (*dir_ / "ca.pem").c_str(), 1);
    ::signal(SIGPIPE, SIG_IGN);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(*dir_, ec);
    delete dir_;
  }

  void SetUp() override {
    if (!built_) GTEST_SKIP() << "the lab's Hysteria 2 server cannot be built here";
    server_ = std::make_unique<Server>(*dir_ / "hysteria-server", *dir_, free_port(SOCK_DGRAM), "");
  }
  void TearDown() override {
    close_engine();
    server_.reset();
  }

  void open_engine(HysteriaSettings h, std::size_t loops = 0) {
    auto cfg = std::make_shared<Config>();
    OutboundConfig out;
    out.tag = "proxy";
    out.settings = std::move(h);
    cfg->outbounds.push_back(out);
    auto router = Router::build(*cfg, "/nonexistent-assets");
    engine_ =
        std::make_unique<Engine>(cfg, std::move(std::get<std::unique_ptr<Router>>(router)), "/nonexistent-assets", loops);
    loop_ = std::thread([this] { engine_->run(); });
  }
  void close_engine() {
    if (!engine_) return;
    engine_->stop();
    loop_.join();
    engine_.reset();
  }
  HysteriaSettings settings(std::uint16_t port, std::string auth = "pw") {
    HysteriaSettings h;
    h.address = "127.0.0.1";
    h.port = port;
    h.auth = std::move(auth);
    h.server_name = "hy.test";
    return h;
  }
  Target target(std::uint16_t port, bool udp = false) {
    Target t;
    t.ip = Address::parse("127.0.0.1");
    t.port = port;
    t.udp = udp;
    return t;
  }

  // Sends `data`, ends the sending side and reads everything back; throws on any failure.
  static asio::awaitable<std::vector<std::uint8_t>> round_trip(Outbound& out, Target t, std::vector<std::uint8_t> data) {
    auto s = co_await out.open_stream(t);
    co_await s->write(asio::buffer(data));
    co_await s->shutdown_send();
    std::vector<std::uint8_t> back;
    std::vector<std::uint8_t> buf(65536);
    while (true) {
      auto n = co_await s->read_some(asio::buffer(buf));
      if (n == 0) break;
      back.insert(back.end(), buf.begin(), buf.begin() + static_cast<long>(n));
    }
    co_return back;
  }
  static asio::awaitable<std::vector<std::uint8_t>> udp_trip(Outbound& out, Target t, std::vector<std::uint8_t> data) {
    auto p = co_await out.open_packets(t);
    std::vector<std::uint8_t> buf(65536);
    // Datagrams may be dropped even on loopback when the machine is busy: a few tries.
    for (int i = 0; i < 10; ++i) {
      co_await p->send(asio::buffer(data));
      asio::steady_timer wait(co_await asio::this_coro::executor, 1s);
      auto r = co_await (p->receive(asio::buffer(buf)) || wait.async_wait(asio::use_awaitable));
      if (r.index() == 0) {
        auto n = std::get<0>(r);
        co_return std::vector<std::uint8_t>(buf.begin(), buf.begin() + static_cast<long>(n));
      }
    }
    co_return std::vector<std::uint8_t>{};
  }

  // Writes `data` on a new stream, reads the first `until` bytes of its echo and lets the stream go
  // unfinished: our side resets it while much of what it sent is still unacknowledged.
  static asio::awaitable<std::size_t> abandon(Outbound& out, Target t, std::vector<std::uint8_t> data,
                                              std::size_t until) {
    auto s = co_await out.open_stream(t);
    for (std::size_t at = 0; at < data.size(); at += 65536)
      co_await s->write(asio::buffer(data.data() + at, std::min<std::size_t>(65536, data.size() - at)));
    std::vector<std::uint8_t> buf(65536);
    std::size_t back = 0;
    while (back < until) {
      auto n = co_await s->read_some(asio::buffer(buf));
      if (n == 0) break;
      back += n;
    }
    co_return back;
  }

  // The application's TCP connection as the engine's relay carries it to a Hysteria stream for
  // `port`: the test holds the application's end (blocking, 30 s a read at most).
  UniqueFd app_flow(std::uint16_t port) {
    const UniqueFd l(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto lport = bind_loopback(l.get());
    ::listen(l.get(), 1);
    UniqueFd app(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(lport);
    EXPECT_EQ(::connect(app.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    int engine_end = ::accept4(l.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    timeval tv{30, 0};
    ::setsockopt(app.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(app.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    asio::co_spawn(engine_->io(), carry(*engine_, engine_end, target(port)), asio::detached);
    return app;
  }
  static asio::awaitable<void> carry(Engine& e, int fd, Target t) {
    tcp::socket s(co_await asio::this_coro::executor);
    s.assign(tcp::v4(), fd);
    auto out = co_await e.outbound(0).open_stream(t);
    auto app = make_tcp_stream(std::move(s));
    co_await relay(e, *app, *out);
  }
  // How the application's stream ended after `bytes`: 0 for a clean end (FIN), else the errno.
  struct AppEnd {
    std::size_t bytes = 0;
    int error = 0;
  };
  static AppEnd read_to_end(int fd, std::size_t limit = SIZE_MAX) {
    AppEnd e;
    std::vector<char> buf(65536);
    while (e.bytes < limit) {
      auto n = ::recv(fd, buf.data(), std::min(buf.size(), limit - e.bytes), 0);
      if (n == 0) return e;
      if (n < 0) {
        e.error = errno;
        return e;
      }
      e.bytes += static_cast<std::size_t>(n);
    }
    return e;
  }
  static bool send_all(int fd, const std::vector<std::uint8_t>& data) {
    for (std::size_t at = 0; at < data.size();) {
      auto n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  }

  std::vector<std::uint8_t> tcp(std::uint16_t port, std::vector<std::uint8_t> data) {
    return asio::co_spawn(engine_->io(), round_trip(engine_->outbound(0), target(port), std::move(data)),
                          asio::use_future)
        .get();
  }
  std::vector<std::uint8_t> udp(std::uint16_t port, std::vector<std::uint8_t> data) {
    return asio::co_spawn(engine_->io(), udp_trip(engine_->outbound(0), target(port, true), std::move(data)),
                          asio::use_future)
        .get();
  }
  // Authentications the server's log records (it logs UDP sessions as well).
  static long auths(const std::string& log) {
    long n = 0;
    for (auto at = log.find("auth ok from"); at != std::string::npos; at = log.find("auth ok from", at + 1)) ++n;
    return n;
  }
  std::string server_log() { return server_log(server_->port); }
  std::string server_log(std::uint16_t port) {
    std::ifstream in(*dir_ / ("server-" + std::to_string(port) + ".log"));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(g());
    return v;
  }

  static inline fs::path* dir_ = nullptr;
  static inline bool built_ = false;
  std::unique_ptr<Server> server_;
  std::unique_ptr<Engine> engine_;
  std::thread loop_;
  Echo echo_;
};

TEST_F(HysteriaLoopback, ParallelStreamsOnOneConnectionCarryEveryByte) {
  open_engine(settings(server_->port));
  std::vector<std::future<std::vector<std::uint8_t>>> futures;
  std::vector<std::vector<std::uint8_t>> sent;
  for (unsigned i = 0; i < 20; ++i) {
    sent.push_back(random_bytes(i == 0 ? 8'000'000 : 100'000 + i * 1000, i));
    futures.push_back(asio::co_spawn(engine_->io(), round_trip(engine_->outbound(0), target(echo_.tcp_port), sent.back()),
                                     asio::use_future));
  }
  for (std::size_t i = 0; i < futures.size(); ++i) EXPECT_TRUE(futures[i].get() == sent[i]) << "stream " << i;
  auto log = server_log();
  EXPECT_EQ(auths(log), 1) << "one authentication only:\n" << log;
}

// Flows started on every flow loop reach the one connection on the QUIC loop, a loop of its own:
// every byte and datagram comes back to its flow, and the server saw one authentication.
TEST_F(HysteriaLoopback, FlowsOfEveryLoopShareTheOneConnection) {
  open_engine(settings(server_->port), 4);
  ASSERT_EQ(engine_->loop_count(), 3u);
  ASSERT_NE(&engine_->quic_loop(), &engine_->loop(2));
  std::vector<std::future<std::vector<std::uint8_t>>> streams, datagrams;
  std::vector<std::vector<std::uint8_t>> sent, sent_udp;
  for (unsigned i = 0; i < 12; ++i) {
    auto& loop = engine_->loop(i % engine_->loop_count());
    sent.push_back(random_bytes(i == 0 ? 6'000'000 : 200'000 + i * 1000, 100 + i));
    streams.push_back(
        asio::co_spawn(loop, round_trip(engine_->outbound(0), target(echo_.tcp_port), sent.back()), asio::use_future));
    sent_udp.push_back(random_bytes(i % 2 ? 3000 : 1000, 200 + i));
    datagrams.push_back(
        asio::co_spawn(loop, udp_trip(engine_->outbound(0), target(echo_.udp_port, true), sent_udp.back()),
                       asio::use_future));
  }
  for (std::size_t i = 0; i < streams.size(); ++i) EXPECT_TRUE(streams[i].get() == sent[i]) << "stream " << i;
  for (std::size_t i = 0; i < datagrams.size(); ++i) EXPECT_TRUE(datagrams[i].get() == sent_udp[i]) << "session " << i;
  auto log = server_log();
  EXPECT_EQ(auths(log), 1) << "one authentication only:\n" << log;
}

TEST_F(HysteriaLoopback, UdpWithAndWithoutFragments) {
  open_engine(settings(server_->port));
  for (std::size_t size : {1ul, 100ul, 1200ul, 3000ul, 20000ul}) {
    auto data = random_bytes(size, static_cast<unsigned>(size));
    EXPECT_TRUE(udp(echo_.udp_port, data) == data) << size;
  }
}

TEST_F(HysteriaLoopback, BadAnswersEndOnlyTheirFlow) {
  open_engine(settings(server_->port));
  for (std::uint16_t port : {9001, 9002, 9003, 9004, 9006})
    EXPECT_THROW(tcp(port, random_bytes(10, 1)), std::exception) << port;
  for (std::uint16_t port : {9101, 9102, 9103}) EXPECT_THROW(udp(port, random_bytes(10, 1)), std::exception) << port;
  auto data = random_bytes(50'000, 7);
  EXPECT_TRUE(tcp(echo_.tcp_port, data) == data);
  EXPECT_TRUE(udp(echo_.udp_port, data) == data);
}

TEST_F(HysteriaLoopback, ALostConnectionIsMadeAgainByTheNextFlow) {
  open_engine(settings(server_->port));
  EXPECT_THROW(tcp(9005, random_bytes(10, 1)), std::exception);
  auto data = random_bytes(100'000, 3);
  EXPECT_TRUE(tcp(echo_.tcp_port, data) == data);
  auto log = server_log();
  EXPECT_EQ(auths(log), 2) << log;
}

// A flow that ends for an error reaches the application as a reset, never as a clean end that
// would make a cut download look whole; the server's own end of its stream is a clean end.
TEST_F(HysteriaLoopback, AFailedFlowResetsTheApplicationsConnection) {
  open_engine(settings(server_->port));
  struct Case {
    const char* what;
    std::uint16_t port;
  };
  for (const Case& c : {Case{"stream reset by the server mid-download", 9007},
                        Case{"connection closed mid-download", 9005}, Case{"malformed answer", 9008}}) {
    auto app = app_flow(c.port);
    EXPECT_TRUE(send_all(app.get(), random_bytes(10, 1))) << c.what;
    auto end = read_to_end(app.get());
    EXPECT_EQ(end.error, ECONNRESET) << c.what << " after " << end.bytes << " bytes: " << std::strerror(end.error);
  }
  auto app = app_flow(echo_.tcp_port);
  auto data = random_bytes(300'000, 2);
  EXPECT_TRUE(send_all(app.get(), data));
  ::shutdown(app.get(), SHUT_WR);
  auto end = read_to_end(app.get());
  EXPECT_EQ(end.error, 0) << std::strerror(end.error);
  EXPECT_EQ(end.bytes, data.size());
}

// The server killed: it says nothing, and the engine learns it from the network or once the
// connection times out. A flow in the middle of a download and an idle one both end with a
// reset; what the idle one sends then is refused at once, not left unacknowledged. (The
// application sends nothing meanwhile: its send would take the reset's error in place of the read.)
TEST_F(HysteriaLoopback, AServerThatDiesResetsBusyAndIdleFlows) {
  auto h = settings(server_->port);
  h.max_idle_timeout = 4;
  open_engine(h);
  auto busy = app_flow(echo_.tcp_port), idle = app_flow(echo_.tcp_port);
  auto data = random_bytes(1'000'000, 3);
  ASSERT_TRUE(send_all(busy.get(), data));
  ASSERT_EQ(read_to_end(busy.get(), 300'000).bytes, 300'000u);
  ASSERT_TRUE(send_all(idle.get(), random_bytes(10, 4)));
  ASSERT_EQ(read_to_end(idle.get(), 10).bytes, 10u);
  server_->kill();
  auto end = read_to_end(busy.get());
  EXPECT_EQ(end.error, ECONNRESET) << "busy flow after " << end.bytes << " more bytes: " << std::strerror(end.error);
  end = read_to_end(idle.get());
  EXPECT_EQ(end.error, ECONNRESET) << "idle flow: " << std::strerror(end.error);
  EXPECT_FALSE(send_all(idle.get(), random_bytes(1'000'000, 6)));
}

// A malformed answer is the server breaking the protocol: its connection is closed at once, and
// the next flow gets a new one (a new authentication each time).
TEST_F(HysteriaLoopback, AProtocolViolationClosesTheConnectionAndTheNextFlowGetsANewOne) {
  open_engine(settings(server_->port));
  auto data = random_bytes(50'000, 12);
  long expected = 1;
  for (std::uint16_t port : {9008, 9009}) {
    EXPECT_THROW(tcp(port, random_bytes(10, 1)), std::exception) << port;
    EXPECT_TRUE(tcp(echo_.tcp_port, data) == data) << "after " << port;
    ++expected;
  }
  auto log = server_log();
  EXPECT_EQ(auths(log), expected) << log;
}

// A server that answers uploads and never reads them spends the connection's credit: new flows
// go to a new connection instead of waiting on that one, also a flow that came while the credit
// was gone. The stuck flows' applications then reset them: their memory and descriptors go, and
// so does the old connection once no flow is left on it.
TEST_F(HysteriaLoopback, AServerThatGivesNoCreditGetsNewFlowsOnANewConnection) {
  open_engine(settings(server_->port));
  // Three uploads spend the server's 20 MB window for the connection (8 MB for each stream) and
  // then stop moving.
  std::vector<UniqueFd> stuck;
  std::atomic<bool> stop{false};
  std::atomic<int> blocked{0};
  std::vector<std::thread> senders;
  struct Join {  // also when an assertion ends the test early
    std::atomic<bool>& stop;
    std::vector<std::thread>& threads;
    ~Join() {
      stop = true;
      for (auto& t : threads)
        if (t.joinable()) t.join();
    }
  } join{stop, senders};
  for (int i = 0; i < 3; ++i) {
    stuck.push_back(app_flow(9010));
    senders.emplace_back([fd = stuck.back().get(), &stop, &blocked] {
      std::vector<std::uint8_t> chunk(65536, 1);
      bool counted = false;
      for (int still = 0; !stop;) {
        auto n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          still = 0;
          continue;
        }
        if (n < 0 && errno != EAGAIN) return;
        if (++still == 5 && !counted) {
          counted = true;
          ++blocked;
        }
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
      }
    });
  }
  for (auto until = std::chrono::steady_clock::now() + 60s; blocked < 3 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(50ms);
  ASSERT_EQ(blocked, 3) << "the uploads never stopped moving";
  auto data = random_bytes(200'000, 21);
  for (int i = 0; i < 3; ++i) {
    auto f = asio::co_spawn(engine_->io(), round_trip(engine_->outbound(0), target(echo_.tcp_port), data),
                            asio::use_future);
    ASSERT_EQ(f.wait_for(30s), std::future_status::ready) << "flow " << i << " waits on the spent connection";
    EXPECT_TRUE(f.get() == data) << i;
  }
  auto log = server_log();
  EXPECT_EQ(auths(log), 2) << log;
  stop = true;
  for (auto& t : senders) t.join();
  linger lg{1, 0};
  for (auto& fd : stuck) {
    ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    fd.reset();
  }
  EXPECT_TRUE(tcp(echo_.tcp_port, data) == data);
}

TEST_F(HysteriaLoopback, Refusals) {
  struct Case {
    const char* what;
    HysteriaSettings h;
  };
  auto wrong_name = settings(server_->port);
  wrong_name.server_name = "other.test";
  auto obfuscated_client = settings(server_->port);
  obfuscated_client.salamander = "not-expected";
  std::vector<Case> cases{{"wrong password", settings(server_->port, "wrong")},
                          {"certificate for another name", wrong_name},
                          {"server gone", settings(free_port(SOCK_DGRAM))},
                          {"obfuscation the server does not speak", obfuscated_client}};
  for (auto& c : cases) {
    open_engine(c.h);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(tcp(echo_.tcp_port, random_bytes(10, 1)), std::exception) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 6s) << c.what;
    close_engine();
  }
}

// A server that promises UDP relaying but takes no QUIC datagrams: the UDP flow ends, the
// connection and its streams go on (one authentication only).
TEST_F(HysteriaLoopback, UdpWithoutDatagramsEndsOnlyThatFlow) {
  Server plain(*dir_ / "hysteria-server", *dir_, free_port(SOCK_DGRAM), "", {"-no-datagrams"});
  open_engine(settings(plain.port));
  auto data = random_bytes(50'000, 8);
  EXPECT_TRUE(tcp(echo_.tcp_port, data) == data);
  auto big = random_bytes(4'000'000, 9);
  auto download = asio::co_spawn(engine_->io(), round_trip(engine_->outbound(0), target(echo_.tcp_port), big),
                                 asio::use_future);
  EXPECT_THROW(udp(echo_.udp_port, random_bytes(100, 1)), std::exception);
  EXPECT_TRUE(download.get() == big);
  EXPECT_TRUE(tcp(echo_.tcp_port, data) == data);
  auto log = server_log(plain.port);
  EXPECT_EQ(auths(log), 1) << "one authentication only:\n" << log;
}

// Streams reset in the middle of an upload over a path that loses packets: what QUIC still sends
// again of them after the reset is read from memory the stream keeps until QUIC lets go of it
// (the sanitizer tree catches a read of freed memory), and the connection carries on.
TEST_F(HysteriaLoopback, StreamsResetMidUploadOverALossyPath) {
  LossyPath path(server_->port, 5, 40);
  open_engine(settings(path.port));
  for (unsigned i = 0; i < 8; ++i) {
    auto got = asio::co_spawn(engine_->io(),
                              abandon(engine_->outbound(0), target(echo_.tcp_port), random_bytes(1'000'000, 300 + i),
                                      65536),
                              asio::use_future)
                   .get();
    EXPECT_GE(got, 65536u) << "stream " << i;
  }
  auto data = random_bytes(500'000, 11);
  EXPECT_TRUE(tcp(echo_.tcp_port, data) == data);
  auto log = server_log();
  EXPECT_EQ(auths(log), 1) << "one authentication only:\n" << log;
}

// 103 Early Hints before the authentication's answer is no refusal.
TEST_F(HysteriaLoopback, InterimAnswerBeforeTheAuthentication) {
  Server hints(*dir_ / "hysteria-server", *dir_, free_port(SOCK_DGRAM), "", {"-interim"});
  open_engine(settings(hints.port));
  auto data = random_bytes(50'000, 10);
  EXPECT_TRUE(tcp(echo_.tcp_port, data) == data);
  EXPECT_TRUE(udp(echo_.udp_port, data) == data);
  close_engine();
  open_engine(settings(hints.port, "wrong"));
  EXPECT_THROW(tcp(echo_.tcp_port, data), std::exception);
}

TEST_F(HysteriaLoopback, Salamander) {
  Server obfs(*dir_ / "hysteria-server", *dir_, free_port(SOCK_DGRAM), "obfs-pw");
  auto h = settings(obfs.port);
  h.salamander = "obfs-pw";
  open_engine(h);
  auto data = random_bytes(2'000'000, 5);
  EXPECT_TRUE(tcp(echo_.tcp_port, data) == data);
  auto small = random_bytes(3000, 6);
  EXPECT_TRUE(udp(echo_.udp_port, small) == small);
}

}  // namespace
}  // namespace zarnik::engine
