#include "worker/worker.hpp"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <vector>

#include "base/inherited.hpp"
#include "base/reply_line.hpp"
#include "base/thread.hpp"
#include "engine/engine.hpp"
#include "worker/dialer.hpp"
#include "worker/profile.hpp"

namespace zarnik::helper {

bool read_limited(int fd, std::size_t limit, std::string& out) {
  std::vector<char> chunk(65536);  // off the stack
  char* const buf = chunk.data();
  while (out.size() < limit) {
    ssize_t n = ::read(fd, buf, std::min(chunk.size(), limit - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

namespace {

// The memory limit the engine's start would run into: its loops' stacks (kFlowStack each, the
// least it maps) must fit beside what the worker holds. -1 when they do.
int engine_memory_limit() {
  const std::size_t size = engine::loop_count() * kFlowStack;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p != MAP_FAILED) {
    munmap(p, size);
    return -1;
  }
  return errno == ENOMEM ? memory_limit_passed(size) : -1;
}

}  // namespace

bool harden_process() {
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}

int run_worker(const std::shared_ptr<Context>& stop, int in_fd, int out_fd, bool hardened) {
  auto answer = [&stop, out_fd](std::string_view status) {
    return send(*stop->child(kReplyWriteLimit), out_fd, status);
  };
  if (!hardened) {
    (void)answer(worker_status::worker_error);
    return 1;
  }
  std::string profile;
  if (!read_limited(in_fd, kMaxProfileLine, profile)) {
    (void)answer(worker_status::invalid_profile);
    return 1;
  }
  auto config = normalize_profile(profile);
  if (!config) {
    (void)answer(worker_status::invalid_profile);
    return 1;
  }
  if (int limit = engine_memory_limit(); limit >= 0) {
    (void)answer(limit_status(limit));
    return 1;
  }
  const char* dns = std::getenv("ZARNIK_BOOTSTRAP_DNS");
  if (configure_physical_dialer(dns ? dns : "")) {
    (void)answer(worker_status::worker_error);
    return 1;
  }
  auto loaded = engine::load_config("json", *config);
  if (std::holds_alternative<engine::Error>(loaded)) {
    (void)answer(worker_status::invalid_profile);
    return 1;
  }
  auto created = engine::create_instance(std::get<0>(loaded));
  if (std::holds_alternative<engine::Error>(created)) {
    (void)answer(worker_status::invalid_profile);
    return 1;
  }
  auto instance = std::move(std::get<0>(created));
  if (std::holds_alternative<engine::Error>(instance->start())) {
    (void)answer(worker_status::worker_error);
    instance->close();
    return 1;
  }
  if (answer(worker_status::ready)) {
    instance->close();
    return 1;
  }
  while (!stop->done()) {
    pollfd p{stop->fd(), POLLIN, 0};
    poll(&p, 1, -1);
  }
  instance->close();
  return 0;
}

}  // namespace zarnik::helper
