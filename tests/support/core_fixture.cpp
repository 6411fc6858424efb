#include "core_fixture.hpp"

#include "core/journal.hpp"

#include <boost/asio/post.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zarnik::test {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  auto nap = std::chrono::milliseconds(1);
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(nap);
    nap = std::min(nap * 2, std::chrono::milliseconds(10));
  }
  return true;
}

bool stays(const std::function<bool()>& holds, std::chrono::milliseconds span) {
  // The first condition that fails ends the wait: that is the answer.
  return !wait_until([&] { return !holds(); }, span);
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "zarnik-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken the rights away from folders it made; give them back to remove them.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& text, mode_t mode) {
  { std::ofstream(p, std::ios::binary | std::ios::trunc) << text; }
  ::chmod(p.c_str(), mode);
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

bool wait_file_has(const fs::path& p, const std::string& needle, std::chrono::milliseconds limit) {
  return wait_until([&] { return read_file(p).find(needle) != std::string::npos; }, limit);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

void private_journal_storage() {
  static TempDir dir;
  static const bool started = [] {
    fs::create_directory(dir.path() / "zarnik-vpn");
    ScopedEnv data("XDG_DATA_HOME", dir.path().c_str());
    journal_change_count();
    return true;
  }();
  (void)started;
}

Runtime::Runtime(int threads, int pool_threads)
    : pool_(static_cast<std::size_t>(pool_threads)), pool_threads_(pool_threads), thread_count_(threads) {
  start_threads();
}

Runtime::~Runtime() { stop(); }

void Runtime::start_threads() {
  work_.emplace(io_.get_executor());
  for (int i = 0; i < thread_count_; ++i) threads_.emplace_back([this] { io_.run(); });
}

void Runtime::stop() {
  if (stopped_) return;
  stopped_ = true;
  work_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
  threads_.clear();
  pool_.stop();
  pool_.join();
}

bool Runtime::drain_io(Clock::time_point deadline) {
  // Without the guard, run() returns (and the context counts as stopped) once no task is left.
  work_.reset();
  const bool ended = wait_until([this] { return io_.stopped(); },
                                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  if (!ended) io_.stop();  // what is left stays queued and goes on below
  for (auto& t : threads_) t.join();
  threads_.clear();
  io_.restart();
  start_threads();
  return ended;
}

bool Runtime::drain_pool(Clock::time_point deadline) {
  // Every pool thread takes one marker; only when all markers run at once has each thread
  // finished what was queued before them. A marker gives up at the deadline, so that no pool
  // thread is held for ever.
  struct Markers {
    std::atomic<int> arrived{0};
    std::atomic<bool> give_up{false};
  };
  auto markers = std::make_shared<Markers>();
  const int n = pool_threads_;
  for (int i = 0; i < n; ++i)
    asio::post(pool_, [markers, n, deadline] {
      ++markers->arrived;
      wait_until([&] { return markers->arrived.load() >= n || markers->give_up.load(); },
                 std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    });
  const bool all = wait_until([&] { return markers->arrived.load() >= n; },
                              std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  if (!all) markers->give_up = true;
  return all;
}

Runtime::PoolHold Runtime::hold_pool() {
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto arrived = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < pool_threads_; ++i)
    asio::post(pool_, [release, arrived] {
      ++*arrived;
      wait_until([&] { return release->load(); }, std::chrono::seconds(60));
    });
  if (!wait_until([&] { return arrived->load() == pool_threads_; })) throw std::runtime_error("pool threads not free");
  return PoolHold(release);
}

bool Runtime::settle(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // Tasks hand work to the pool and the pool hands results back: io, pool, then io again.
  return !stopped_ && drain_io(deadline) && drain_pool(deadline) && drain_io(deadline);
}

WindowStandIn::WindowStandIn(SharedState& state)
    : state_(state), work_(io_.get_executor()), thread_([this] { io_.run(); }) {
  state_.ui.install(
      [this](std::function<void()> fn) {
        asio::post(io_, std::move(fn));
        return true;
      },
      [this](const StateHandle&) { ++renders; });
}

WindowStandIn::~WindowStandIn() {
  state_.ui.remove();
  work_.reset();
  thread_.join();
}

bool WindowStandIn::settle(std::chrono::milliseconds limit) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  asio::post(io_, [ran] { *ran = true; });
  return wait_until([&] { return ran->load(); }, limit);
}

CoreFixture::CoreFixture(AppState initial, Secrets secrets, Settings settings) {
  private_journal_storage();
  state = make_shared_state(std::move(initial),
                            std::make_shared<SecretsStore>(dir.path(), std::move(secrets), std::move(settings)));
  state->executor = runtime.context().get_executor();
  state->blocking_pool = &runtime.pool();
}

CoreFixture::~CoreFixture() {
  window_.reset();
  // Tasks still queued (a save waiting for the storage lock, a result on its way back from the
  // pool) would be dropped by the stop below half-way and can keep the state alive in a cycle:
  // they end first. A task that runs on for good only costs the wait.
  settle(std::chrono::seconds(2));
  runtime.stop();
  // The service client's pooled connections hold sockets of the runtime: they close before the
  // runtime goes, not after it with the state.
  if (state) state->api.reset();
  state.reset();
}

bool CoreFixture::wait_state(const std::function<bool(const AppState&)>& pred, std::chrono::milliseconds limit) {
  return wait_until([&] { return pred(*state->lock()); }, limit);
}

bool CoreFixture::settle(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const auto left = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()); };
  if (!runtime.settle(left())) return false;
  if (!window_) return true;
  // The window's closures may start tasks again.
  return window_->settle(left()) && runtime.settle(left());
}

WindowStandIn& CoreFixture::stand_in_for_window() {
  if (!window_) window_ = std::make_unique<WindowStandIn>(*state);
  return *window_;
}

}  // namespace zarnik::test
