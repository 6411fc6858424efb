#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>

namespace zarnik::helper {
namespace {

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_signal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

int open_null() { return ::open("/dev/null", O_RDWR | O_CLOEXEC); }

[[noreturn]] void child_fail(int report_fd, int err) {
  (void)!::write(report_fd, &err, sizeof err);
  _exit(127);
}

}  // namespace

Result<Child> spawn(const SpawnRequest& req) {
  // Everything the child needs is built before fork: after it only async-signal-safe calls.
  std::vector<char*> argv, envp;
  argv.push_back(const_cast<char*>(req.path.c_str()));
  for (const auto& a : req.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : req.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  UniqueFd null_fd(open_null());
  if (!null_fd) return os_failure("open /dev/null", errno);
  // The child writes on report[1] why it could not start; after fork it uses only the numbers.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return os_failure("pipe", errno);
  UniqueFd report_read(report[0]), report_write(report[1]);
  const int exec_fd = req.exec_fd;
  const int null_in = null_fd.get();
  int sources[4] = {req.stdin_fd >= 0 ? req.stdin_fd : null_in, req.stdout_fd >= 0 ? req.stdout_fd : null_in,
                    req.stderr_fd >= 0 ? req.stderr_fd : null_in, req.fd3};
  const int targets = req.fd3 >= 0 ? 4 : 3;
  const pid_t parent = getpid();
  const bool switch_creds = req.creds.has_value();
  const uid_t uid = switch_creds ? req.creds->uid : 0;
  const gid_t gid = switch_creds ? req.creds->gid : 0;
  const char* cwd = req.cwd.c_str();
  const LimitSetting* limits = req.limits.data();
  const std::size_t limit_count = req.limits.size();

  pid_t pid = fork();
  if (pid < 0) return os_failure("fork", errno);
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    // While still root, so that a limit may also be raised; the user's process count is checked
    // against the new one (fexecve fails with EAGAIN when over it).
    for (std::size_t i = 0; i < limit_count; ++i) {
      if (setrlimit(limits[i].resource, &limits[i].value) == 0) continue;
      // Without the capability to raise a hard limit, as close as the hard limit allows.
      rlimit r{};
      if (getrlimit(limits[i].resource, &r) != 0) child_fail(report[1], errno);
      r.rlim_cur = std::min(limits[i].value.rlim_cur, r.rlim_max);
      r.rlim_max = std::min(limits[i].value.rlim_max, r.rlim_max);
      if (setrlimit(limits[i].resource, &r) != 0) child_fail(report[1], errno);
    }
    if (switch_creds) {
      if (setgroups(0, nullptr) != 0) child_fail(report[1], errno);
      if (setgid(gid) != 0) child_fail(report[1], errno);
      if (setuid(uid) != 0) child_fail(report[1], errno);
    }
    // After the credential switch, which clears it; and the parent may already be gone.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(report[1], errno);
    if (getppid() != parent) _exit(127);
    // Move the sources out of the way first, so that no target overwrites a later source.
    int high[4];
    for (int i = 0; i < targets; ++i) {
      high[i] = fcntl(sources[i], F_DUPFD_CLOEXEC, 16);
      if (high[i] < 0) child_fail(report[1], errno);
    }
    const int program = exec_fd >= 0 ? fcntl(exec_fd, F_DUPFD_CLOEXEC, 16) : -1;
    if (exec_fd >= 0 && program < 0) child_fail(report[1], errno);
    for (int i = 0; i < targets; ++i)
      if (dup2(high[i], i) < 0) child_fail(report[1], errno);
    if (close_range(static_cast<unsigned>(targets), ~0U, CLOSE_RANGE_CLOEXEC) != 0) child_fail(report[1], errno);
    if (fcntl(report[1], F_SETFD, FD_CLOEXEC) != 0) child_fail(report[1], errno);
    if (chdir(cwd) != 0) child_fail(report[1], errno);
    if (program >= 0)
      fexecve(program, argv.data(), envp.data());
    else
      execve(argv[0], argv.data(), envp.data());
    child_fail(report[1], errno);
  }
  // Only the child's copy of the report's write end is left: the read ends at its exec.
  null_fd.reset();
  report_write.reset();
  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(report_read.get(), &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  report_read.reset();
  auto reap = [pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  };
  if (got > 0) {
    reap();
    Failure f = os_failure("start " + req.path, child_errno);
    f.error = child_errno;
    return f;
  }
  // Without a pidfd the child could be neither signalled safely nor waited for with a limit.
  Child c{pid, UniqueFd(pidfd_open(pid))};
  if (!c.pidfd) {
    int e = errno;
    ::kill(pid, SIGKILL);  // still our unreaped child: the pid cannot name another process
    reap();
    return os_failure("pidfd_open", e);
  }
  return c;
}

bool signal_child(const Child& c, int sig) {
  if (c.pidfd) return pidfd_signal(c.pidfd.get(), sig) == 0;
  return false;
}

int wait_child(const Child& c) {
  int status = 0;
  while (waitpid(c.pid, &status, 0) < 0) {
    if (errno != EINTR) break;
  }
  return status;
}

void release_child(Child& c) { c.pidfd.reset(); }

Result<std::string> run_capture(const Context& parent, SpawnRequest req, milliseconds limit, std::size_t max_output) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return os_failure("pipe", errno);
  UniqueFd out_read(out[0]), out_write(out[1]);
  req.stdout_fd = out_write.get();
  auto started = spawn(req);
  out_write.reset();  // the child's copy is the only one: its exit ends the output
  if (!started) return started.error();
  Child child = std::move(started.value());
  // The limit counts from here and never outlives the caller's context.
  auto ctx = parent.child(limit);
  std::string output;
  char buf[4096];
  bool eof = false;
  while (!eof) {
    int which = wait_readable(*ctx, {out_read.get()});
    if (which < 0) break;
    ssize_t n = ::read(out_read.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof = true;
      break;
    }
    if (output.size() < max_output) output.append(buf, std::min<std::size_t>(static_cast<std::size_t>(n), max_output - output.size()));
  }
  out_read.reset();
  if (!eof) {
    signal_child(child, SIGKILL);
    wait_child(child);
    release_child(child);
    return ctx->reason();
  }
  // Output ended; the exit follows at once, but is still bounded by the limit.
  while (!ctx->done()) {
    pollfd p{child.pidfd.get(), POLLIN, 0};
    if (!child.pidfd || poll(&p, 1, ctx->poll_timeout()) != 0) break;
  }
  if (ctx->done() && child.pidfd) {
    pollfd p{child.pidfd.get(), POLLIN, 0};
    if (poll(&p, 1, 0) == 0) {
      signal_child(child, SIGKILL);
      wait_child(child);
      release_child(child);
      return ctx->reason();
    }
  }
  int status = wait_child(child);
  release_child(child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return output;
  if (WIFEXITED(status)) return plain(fmt::format("exit status {}", WEXITSTATUS(status)));
  return plain(fmt::format("signal: {}", WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "unknown"));
}

}  // namespace zarnik::helper
