// zarnik-tunnel: the privileged supervisor (no argument, as root) or its unprivileged worker
// ("--worker"). See main/supervisor.cpp and worker/worker.cpp.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/inherited.hpp"
#include "engine/engine.hpp"
#include "supervisor/handover.hpp"
#include "supervisor/protocol.hpp"
#include "supervisor/supervisor.hpp"
#include "worker/worker.hpp"

using namespace zarnik::helper;

namespace {

constexpr int kHandoverFd = 3;

// SIGINT, SIGTERM and SIGHUP end the stop context. They are blocked in every thread and taken
// by one waiting thread; children unblock them before exec.
std::shared_ptr<Context> stop_context() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto stop = Context::root();
  std::thread([set, stop] {
    int sig = 0;
    while (sigwait(&set, &sig) == 0) stop->cancel();
  }).detach();
  return stop;
}

// Leaves without running static destructors: helper threads may still be blocked in calls.
[[noreturn]] void finish(int status) {
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  const bool worker_mode = geteuid() != 0 && argc == 2 && std::strcmp(argv[1], "--worker") == 0;
  // The worker's hardening comes before anything else it does; only then may it hold the
  // TUN device's queues (from descriptor 3 on, where the hand-over channel was, as many as the
  // supervisor named; one when it named none) and its answer pipe.
  const bool hardened = worker_mode && harden_process();
  const char* queues = std::getenv(zarnik::engine::kTunFdEnv);
  const auto targets = queues ? zarnik::engine::parse_tun_fd_list(queues) : std::vector<int>{kHandoverFd};
  const bool equipped = hardened && !take_over(kHandoverFd, targets, STDOUT_FILENO);
  // Started from an open file, the worker bears the descriptor's number as its name on older
  // kernels.
  if (worker_mode) (void)prctl(PR_SET_NAME, "zarnik-tunnel", 0, 0, 0);
  // The worker inherits the descriptor limit that the supervisor checked.
  const Status limits = reset_inherited_state(geteuid() == 0);
  // The main flow stays on this thread, which also starts the worker: the worker's
  // parent-death signal follows the thread that created it.
  signal(SIGPIPE, SIG_IGN);
  // A file size limit it could not lift fails a write instead of killing it half-way.
  signal(SIGXFSZ, SIG_IGN);
  auto stop = stop_context();
  if (worker_mode) finish(run_worker(stop, STDIN_FILENO, STDOUT_FILENO, equipped));
  // The last line waits for room in the caller's pipe no longer than one reply may.
  auto last_line = stop->child(kReplyWriteLimit);
  if (geteuid() != 0 || argc != 1) {
    (void)send_error(*last_line, STDOUT_FILENO, helper_error(Code::admin_required));
    finish(1);
  }
  if (limits) {
    (void)send_error(*last_line, STDOUT_FILENO, helper_error(Code::descriptor_limit, *limits));
    finish(1);
  }
  Failure end = supervise(stop, STDIN_FILENO, STDOUT_FILENO);
  if (end.stop) finish(0);
  last_line = stop->child(kReplyWriteLimit);
  if (auto st = send_error(*last_line, STDOUT_FILENO, end)) {
    if (!st->stop) (void)send_error(*last_line, STDOUT_FILENO, *st);
  }
  finish(1);
}
