#pragma once
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/journal.hpp"
#include "journal_test_util.hpp"
#include "core/app_state.hpp"
#include "core/storage.hpp"

namespace zarnik::testing {

// Starts the process-wide journal in a storage folder of its own, so that tests never write into
// the real user's journal; the environment is put back right after.
inline void private_journal_storage() {
  static TempDir dir;
  static const bool started = [] {
    std::filesystem::create_directory(dir.path() / "zarnik-vpn");
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    journal_change_count();
    if (saved) {
      ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    return true;
  }();
  (void)started;
}

// A real runtime for the report tasks: a multi-threaded task runtime, a pool for blocking work,
// and a thread standing in for the window's main thread, which takes posted closures.
class ReportRuntime {
  // First, so that they outlive the state: its API client keeps sockets of this runtime.
  boost::asio::io_context runtime_;
  boost::asio::io_context ui_;
  boost::asio::thread_pool pool_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> ui_work_;
  std::vector<std::thread> threads_;

 public:
  ReportRuntime() : work_(runtime_.get_executor()), ui_work_(ui_.get_executor()) {
    private_journal_storage();
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { runtime_.run(); });
    threads_.emplace_back([this] { ui_.run(); });
    state = make_shared_state(AppState{},
                              std::make_shared<SecretsStore>(dir.path(), Secrets{}, Settings{}));
    state->ui.install(
        [this](std::function<void()> fn) {
          boost::asio::post(ui_, std::move(fn));
          return true;
        },
        [this](const StateHandle&) { ++renders; });
    state->executor = runtime_.get_executor();
    state->blocking_pool = &pool_;
  }
  ~ReportRuntime() {
    state->ui.remove();
    work_.reset();
    ui_work_.reset();
    pool_.join();
    for (auto& t : threads_) t.join();
    // The service client's pooled connections hold sockets of this runtime: they must close
    // before the runtime is destroyed, not after it with the state.
    if (state) state->api.reset();
    state.reset();
  }

  // Runs an awaitable on the task runtime and waits for its result.
  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(runtime_, std::move(task), boost::asio::use_future).get();
  }

  // Waits (bounded) until the predicate holds on the locked state.
  template <typename Pred>
  bool wait_for(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        auto s = state->lock();
        if (pred(*s)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  TempDir dir;
  StateHandle state;
  std::atomic<int> renders{0};

};

}  // namespace zarnik::testing
