// zarnik-tunnel: the privileged supervisor (no argument, as root) or its unprivileged worker
// ("--worker"). See main/supervisor.cpp and worker/worker.cpp.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/inherited.hpp"
#include "base/thread.hpp"
#include "engine/engine.hpp"
#include "supervisor/handover.hpp"
#include "supervisor/protocol.hpp"
#include "supervisor/start_stack.hpp"
#include "supervisor/supervisor.hpp"
#include "worker/worker.hpp"

using namespace zarnik::helper;

namespace {

constexpr int kHandoverFd = 3;

// Before every library's constructor (see start_stack.hpp).
[[gnu::section(".preinit_array"), gnu::used]] void (*const start_stack)(int, char**, char**) = ensure_start_stack;

// SIGINT, SIGTERM and SIGHUP end the stop context. They are blocked in every thread and taken
// by one waiting thread; children unblock them before exec. Null when that thread cannot start
// (`failed`: why).
std::shared_ptr<Context> stop_context(Status& failed) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto stop = Context::root();
  auto waiter = [set, stop] {
    int sig = 0;
    while (sigwait(&set, &sig) == 0) stop->cancel();
  };
  failed = start_thread(waiter);
  return failed ? nullptr : stop;
}

// Leaves without running static destructors: helper threads may still be blocked in calls.
[[noreturn]] void finish(int status) {
  std::fflush(nullptr);
  _exit(status);
}

// The supervisor's last line waits for room in the caller's pipe no longer than one reply may.
[[noreturn]] void fail_supervisor(const std::shared_ptr<Context>& stop, const Failure& failure) {
  auto last_line = (stop ? stop : Context::root())->child(kReplyWriteLimit);
  (void)send_error(*last_line, STDOUT_FILENO, failure);
  finish(1);
}

// `failure`: why a thread could not start (its `limit` is the answer's, where one stopped it);
// none when the flow threw.
[[noreturn]] void fail_worker(const std::shared_ptr<Context>& stop, const Status& failure) {
  auto last_line = (stop ? stop : Context::root())->child(kReplyWriteLimit);
  (void)send(*last_line, STDOUT_FILENO, failure ? limit_status(failure->limit) : worker_status::worker_error);
  finish(1);
}

[[noreturn]] void supervisor_flow(const std::shared_ptr<Context>& stop) {
  Failure end = supervise(stop, STDIN_FILENO, STDOUT_FILENO);
  if (end.stop) finish(0);
  auto last_line = stop->child(kReplyWriteLimit);
  if (auto st = send_error(*last_line, STDOUT_FILENO, end)) {
    if (!st->stop) (void)send_error(*last_line, STDOUT_FILENO, *st);
  }
  finish(1);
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
  // The supervisor gives its worker limits of the worker's own (worker_limits()).
  const Status limits = reset_inherited_state(geteuid() == 0);
  // The engine's threads take this stack size; the one glibc read at start-up is the caller's.
  set_default_thread_stack(kFlowStack);
  signal(SIGPIPE, SIG_IGN);
  // A file size limit it could not lift fails a write instead of killing it half-way.
  signal(SIGXFSZ, SIG_IGN);
  Status no_stop;
  auto stop = stop_context(no_stop);
  if (worker_mode) {
    if (!stop) fail_worker(stop, no_stop);
    auto flow = [stop, equipped] { finish(run_worker(stop, STDIN_FILENO, STDOUT_FILENO, equipped)); };
    if (auto st = start_thread(flow, [stop] { fail_worker(stop, std::nullopt); }, kFlowStack)) fail_worker(stop, st);
  } else {
    if (geteuid() != 0 || argc != 1) fail_supervisor(stop, helper_error(Code::admin_required));
    if (limits) fail_supervisor(stop, helper_error(Code::descriptor_limit, *limits));
    if (!stop) fail_supervisor(stop, short_of_resources(*no_stop));
    // What the flow threw has undone its steps on the way out; the line says what became of the run.
    auto flow = [stop] { supervisor_flow(stop); };
    auto threw = [stop] { fail_supervisor(stop, short_of_resources(plain("the run failed: out of memory"))); };
    if (auto st = start_thread(flow, threw, kFlowStack)) fail_supervisor(stop, short_of_resources(*st));
  }
  // The main flow runs on that thread, with a stack of a known size (this one's is what the
  // caller's limit made it), and stays there: the worker's parent-death signal follows the
  // thread that started it. It ends the process.
  for (;;) pause();
}
