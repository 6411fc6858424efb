#pragma once
// The composition root: the runtime, the services every part reaches through the state, and the
// explicit wiring of every feature (its window handlers, and what one part lends another). The
// entry and the tests run this same wiring.
#include "core/app_state.hpp"
#include "core/callbacks.hpp"
#include "core/lifecycle.hpp"
#include "window/core_window.hpp"
#include "window/main_window.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zarnik::app {

// The asynchronous runtime: one io_context on a few threads, and a pool for blocking work.
class Runtime {
 public:
  Runtime();
  ~Runtime() { stop(); }
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  void stop();
  boost::asio::io_context& io() { return io_; }
  boost::asio::thread_pool& pool() { return pool_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::thread_pool pool_;
  std::vector<std::thread> threads_;
};

// The state's services: the runtime's executor and pool, the service client for this device,
// the tunnel client, the colour-scheme reader, and the actions that connection control, the
// session and billing lend each other. Once, before any task starts; an error text when the
// service client cannot be built.
std::optional<std::string> wire_services(SharedState& state, Runtime& runtime, const DeviceDescription& device);

// The window's side: the bridge to the main thread (posts and renders) and the window actions
// the tasks post (each does nothing once the window is gone).
void wire_window(const StateHandle& state, const window::MainWindowHandle& window);

// Every callback's handler: each feature fills its own; the window fills the two that need it
// (the add-device panel; the orbit's drag, on the timers' home frame).
CallbackHandlers callback_handlers(const window::MainWindowHandle& window, window::CoreTimers& timers);

// The periodic housekeeping and the first service request.
void start_background_tasks(const StateHandle& state, const window::WeakMainWindow& window);

}  // namespace zarnik::app
