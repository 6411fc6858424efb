#pragma once
// The runtime of the core tests, written once: a private folder, a shared state stored in it, a
// task runtime of a few threads with a pool for blocking work, and waits on conditions that end
// at a deadline instead of sleeps.
#include "core/app_state.hpp"
#include "core/storage.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace zarnik::test {

// How long a wait gives its condition: long, so that a busy machine makes a test slower, never red.
inline constexpr std::chrono::milliseconds kWaitLimit{10000};

// True once `done` holds; false when it still does not after `limit`. Checks at once, then
// between naps that grow from 1 ms to 10 ms.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit);

// For what must not happen: true when `holds` held at every check for `span`; false at the first
// check where it did not. A slow machine checks less often, so it can miss a fault but never
// report one that is not there.
bool stays(const std::function<bool()>& holds, std::chrono::milliseconds span);

// A fresh folder under the system's temporary folder, removed with everything in it (also the
// parts a test made unreadable).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& p);  // empty when missing
void write_file(const std::filesystem::path& p, const std::string& text, mode_t mode = 0600);
mode_t mode_of(const std::filesystem::path& p);  // permission bits; 0 when missing
// The file holds `needle` (bounded wait).
bool wait_file_has(const std::filesystem::path& p, const std::string& needle, std::chrono::milliseconds limit = kWaitLimit);

// Sets an environment variable for the scope of the object (nullptr unsets it).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Starts the process-wide journal in a storage folder of its own, so that no test writes into the
// real user's journal; the environment is put back right after.
void private_journal_storage();

// One io_context run by a few threads, like the client's runtime, and a pool for blocking work.
class Runtime {
 public:
  explicit Runtime(int threads = 3, int pool_threads = 2);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& context() { return io_; }
  boost::asio::thread_pool& pool() { return pool_; }

  // Runs a task to its end; throws when it takes longer than `limit`.
  template <class T>
  T run(boost::asio::awaitable<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    if constexpr (std::is_void_v<T> || std::is_default_constructible_v<T>) {
      auto future = boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future);
      if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("task did not finish in time");
      return future.get();
    } else {
      // co_spawn makes an empty value for a task that threw; a result has none, so it travels
      // in an optional.
      auto future = boost::asio::co_spawn(io_, in_optional(std::move(task)), boost::asio::use_future);
      if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("task did not finish in time");
      return std::move(*future.get());
    }
  }

  // Waits until every task on the runtime and the pool has ended, then takes tasks again. False
  // when some task was still running at the deadline (it goes on).
  bool settle(std::chrono::milliseconds limit = kWaitLimit);

  // Ends the threads; what is left unfinished is destroyed with the runtime.
  void stop();

  // Keeps every pool thread busy while it lives, so that blocking work handed over meanwhile
  // waits until the test has looked at the state before it.
  class PoolHold {
   public:
    explicit PoolHold(std::shared_ptr<std::atomic<bool>> release) : release_(std::move(release)) {}
    PoolHold(PoolHold&&) = default;
    ~PoolHold() {
      if (release_) *release_ = true;
    }

   private:
    std::shared_ptr<std::atomic<bool>> release_;
  };
  PoolHold hold_pool();

 private:
  template <class T>
  static boost::asio::awaitable<std::optional<T>> in_optional(boost::asio::awaitable<T> task) {
    co_return co_await std::move(task);
  }
  bool drain_io(std::chrono::steady_clock::time_point deadline);
  bool drain_pool(std::chrono::steady_clock::time_point deadline);
  void start_threads();

  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  boost::asio::thread_pool pool_;
  int pool_threads_;
  int thread_count_;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

// A thread standing in for the window's main thread: it takes the closures posted to the window
// and counts the renders asked for. Installed on one state for its lifetime.
class WindowStandIn {
 public:
  explicit WindowStandIn(SharedState& state);
  ~WindowStandIn();
  WindowStandIn(const WindowStandIn&) = delete;
  WindowStandIn& operator=(const WindowStandIn&) = delete;

  std::atomic<int> renders{0};

  // Every closure posted before the call has run (bounded wait).
  bool settle(std::chrono::milliseconds limit = kWaitLimit);

 private:
  SharedState& state_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

// A shared state over a private storage folder, its tasks on the fixture's runtime and its
// blocking work on the runtime's pool.
class CoreFixture {
 public:
  explicit CoreFixture(AppState initial = {}, Secrets secrets = {}, Settings settings = {});
  ~CoreFixture();
  CoreFixture(const CoreFixture&) = delete;
  CoreFixture& operator=(const CoreFixture&) = delete;

  // Calls f on the locked state and returns what it returns.
  template <class F>
  decltype(auto) edit(F&& f) {
    auto s = state->lock();
    return f(*s);
  }
  // The locked state satisfies `pred` (bounded wait).
  bool wait_state(const std::function<bool(const AppState&)>& pred, std::chrono::milliseconds limit = kWaitLimit);
  // Runs a task on the runtime and waits for its result.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime.run(std::move(task));
  }
  std::string file(const std::string& name) const { return dir.file(name); }
  // Every task, blocking job and closure posted to the window has ended (bounded wait).
  bool settle(std::chrono::milliseconds limit = kWaitLimit);

  // Closures posted to the window run on a thread of their own from now on.
  WindowStandIn& stand_in_for_window();

  // Declared first, so that they outlive the state: its service client keeps sockets of this runtime.
  TempDir dir;
  Runtime runtime;
  StateHandle state;

 private:
  std::unique_ptr<WindowStandIn> window_;
};

}  // namespace zarnik::test
