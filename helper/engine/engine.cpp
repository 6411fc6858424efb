#include "engine/engine.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <thread>

#include <pthread.h>
#include <signal.h>

#include "engine/config.hpp"
#include "engine/runtime.hpp"
#include "engine/tun_stack.hpp"
#include "unique_fd.hpp"

namespace zarnik::engine {
namespace {

constexpr const char* kDefaultAssetDir = "/usr/lib/zarnik-vpn";

std::string asset_dir() {
  const char* v = std::getenv(kAssetDirEnv);
  return v && *v ? v : kDefaultAssetDir;
}

std::vector<int> tun_fds() {
  const char* v = std::getenv(kTunFdEnv);
  return v ? parse_tun_fd_list(v) : std::vector<int>{};
}

class InstanceImpl final : public Instance {
 public:
  InstanceImpl(std::shared_ptr<const Config> config, std::unique_ptr<Router> router, const std::string& assets)
      : config_(config), engine_(std::make_unique<Engine>(std::move(config), std::move(router), assets)) {}
  ~InstanceImpl() override { close(); }

  std::variant<std::monostate, Error> start() override {
    if (started_ || closed_) return Error{"the instance was already started"};
    started_ = true;
    // Each flow holds two descriptors; the usual soft limit of 1024 would cap a browser's load.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
      files.rlim_cur = files.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &files);
    }
    try {
      if (!config_->inbounds.empty()) {
        std::vector<int> fds = tun_fds();
        if (fds.empty()) return Error{std::string("no TUN descriptor in ") + kTunFdEnv};
        for (int fd : fds)
          if (::fcntl(fd, F_GETFD) < 0) return Error{"a TUN descriptor is not open"};
        // The queues are this instance's from here: they close with it.
        for (int fd : fds) fds_.emplace_back(fd);
        stack_ = std::make_unique<TunStack>(*engine_, config_->inbounds.front(), std::move(fds));
        stack_->start();
      }
    } catch (const std::exception& e) {
      close();
      return Error{e.what()};
    }
    thread_ = std::thread([this] {
      // splice(2) into a socket the peer has closed raises SIGPIPE, which has no per-call opt-out;
      // blocked here it stays pending on this thread and the call just fails with EPIPE.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      engine_->run();
    });
    return std::monostate{};
  }

  void close() override {
    if (closed_) return;
    closed_ = true;
    engine_->stop();
    if (thread_.joinable()) thread_.join();
    if (stack_) stack_->drop_sessions();
    // Pending flows go with the loop, while the stack they refer to still exists.
    engine_.reset();
    stack_.reset();
    fds_.clear();
  }

 private:
  std::shared_ptr<const Config> config_;
  std::unique_ptr<TunStack> stack_;
  std::unique_ptr<Engine> engine_;
  std::thread thread_;
  std::vector<UniqueFd> fds_;
  bool started_ = false, closed_ = false;
};

}  // namespace

std::size_t loop_count() {
  // A quarter of the cores stay free for the kernel's side of every segment and for other work,
  // so that a busy machine does not starve the loops.
  std::size_t cores = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
  std::size_t spare = std::max<std::size_t>(cores / 4, 1);
  return std::clamp<std::size_t>(cores > spare ? cores - spare : 1, 1, Engine::kMaxLoops);
}

std::string tun_fd_list(const std::vector<int>& fds) {
  std::string out;
  for (int fd : fds) out += (out.empty() ? "" : ",") + std::to_string(fd);
  return out;
}

std::vector<int> parse_tun_fd_list(std::string_view text) {
  std::vector<int> out;
  while (true) {
    auto comma = text.find(',');
    auto item = text.substr(0, comma);
    int fd = -1;
    auto [p, ec] = std::from_chars(item.data(), item.data() + item.size(), fd);
    if (item.empty() || ec != std::errc{} || p != item.data() + item.size() || fd < 0 || out.size() >= Engine::kMaxLoops)
      return {};
    out.push_back(fd);
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
  }
}

std::variant<std::shared_ptr<const Config>, Error> load_config(std::string_view format, std::string_view bytes) {
  if (format != "json") return Error{"only the json format is supported"};
  return parse_config(bytes);
}

std::variant<std::unique_ptr<Instance>, Error> create_instance(std::shared_ptr<const Config> config) {
  if (!config) return Error{"no configuration"};
  auto assets = asset_dir();
  auto router = Router::build(*config, assets);
  if (auto* e = std::get_if<Error>(&router)) return *e;
  try {
    return std::unique_ptr<Instance>(
        std::make_unique<InstanceImpl>(config, std::move(std::get<std::unique_ptr<Router>>(router)), assets));
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
}

}  // namespace zarnik::engine
