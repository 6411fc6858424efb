#include "base/inherited.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>

namespace zarnik::helper {
namespace {

// Every limit but the descriptors', which have a rule of their own, and what the helper sets it to.
constexpr std::array<LimitSetting, 15> kOwnLimits{{
    {RLIMIT_CPU, {RLIM_INFINITY, RLIM_INFINITY}},
    {RLIMIT_FSIZE, {RLIM_INFINITY, RLIM_INFINITY}},
    {RLIMIT_DATA, {RLIM_INFINITY, RLIM_INFINITY}},
    {RLIMIT_STACK, {kStackLimit, kStackLimit}},
    {RLIMIT_CORE, {0, 0}},
    {RLIMIT_RSS, {RLIM_INFINITY, RLIM_INFINITY}},
    {RLIMIT_NPROC, {RLIM_INFINITY, RLIM_INFINITY}},
    {RLIMIT_MEMLOCK, {RLIM_INFINITY, RLIM_INFINITY}},
    {RLIMIT_AS, {RLIM_INFINITY, RLIM_INFINITY}},
    {RLIMIT_LOCKS, {RLIM_INFINITY, RLIM_INFINITY}},
    {RLIMIT_SIGPENDING, {RLIM_INFINITY, RLIM_INFINITY}},
    {RLIMIT_MSGQUEUE, {RLIM_INFINITY, RLIM_INFINITY}},
    {RLIMIT_NICE, {RLIM_INFINITY, RLIM_INFINITY}},
    {RLIMIT_RTPRIO, {RLIM_INFINITY, RLIM_INFINITY}},
    {RLIMIT_RTTIME, {RLIM_INFINITY, RLIM_INFINITY}},
}};
static_assert(kOwnLimits.size() + 1 == RLIM_NLIMITS, "every limit has its value");

// The caller's limits, as they were before the reset (kept without allocating: memory may be
// what the caller limited).
struct CallerLimits {
  std::array<LimitSetting, RLIM_NLIMITS> limits{};
  std::size_t count = 0;
};
CallerLimits& caller_limits() {
  static CallerLimits kept;
  return kept;
}

void set_own(const LimitSetting& want, bool privileged) {
  rlimit r{};
  if (getrlimit(want.resource, &r) != 0) return;
  if (privileged && setrlimit(want.resource, &want.value) == 0) return;
  // Without the capability only lowering works: the soft limit goes as far as the hard one.
  r.rlim_max = std::min(r.rlim_max, want.value.rlim_max);
  r.rlim_cur = std::min(r.rlim_max, want.value.rlim_cur);
  (void)setrlimit(want.resource, &r);
}

// The hard limit of descriptors has a ceiling of its own (fs.nr_open), so it is raised only to
// what is needed.
Status lift_descriptors(bool privileged) {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return os_failure("getrlimit", errno);
  if (privileged && r.rlim_max < kDescriptorsNeeded) {
    const rlimit needed{kDescriptorsNeeded, kDescriptorsNeeded};
    if (setrlimit(RLIMIT_NOFILE, &needed) == 0) r = needed;
  }
  r.rlim_cur = r.rlim_max;
  (void)setrlimit(RLIMIT_NOFILE, &r);
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return os_failure("getrlimit", errno);
  if (r.rlim_cur < kDescriptorsNeeded)
    return plain(fmt::format("{} allowed, {} needed", r.rlim_cur, kDescriptorsNeeded));
  return std::nullopt;
}

// A /proc status file of at most a page, read whole into `buf` and ended with a NUL; false when
// it cannot be read.
bool read_status(int dir, const char* path, std::vector<char>& buf) {
  const int fd = openat(dir, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = read(fd, buf.data(), buf.size() - 1);
  close(fd);
  if (n <= 0) return false;
  buf[static_cast<std::size_t>(n)] = '\0';
  return true;
}

}  // namespace

rlimit worker_limit(int resource, rlimit caller) {
  switch (resource) {
    case RLIMIT_CORE:
      return {0, 0};
    case RLIMIT_STACK:
      return {kStackLimit, std::max(caller.rlim_max, kStackLimit)};
    case RLIMIT_NOFILE: {
      const rlim_t hard = std::max(caller.rlim_max, kDescriptorsNeeded);
      return {hard, hard};
    }
    default:
      return {caller.rlim_max, caller.rlim_max};
  }
}

std::vector<LimitSetting> worker_limits() {
  std::vector<LimitSetting> out;
  const auto& kept = caller_limits();
  for (std::size_t i = 0; i < kept.count; ++i)
    out.push_back({kept.limits[i].resource, worker_limit(kept.limits[i].resource, kept.limits[i].value)});
  return out;
}

bool at_process_limit() {
  rlimit r{};
  if (getuid() == 0 || getrlimit(RLIMIT_NPROC, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return false;
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  const uid_t uid = getuid();
  rlim_t tasks = 0;
  std::vector<char> buf(4096);
  char* const status = buf.data();
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    if (!read_status(dirfd(proc), (std::string(e->d_name) + "/status").c_str(), buf)) continue;
    // "Uid:\t<real>\t..." and "Threads:\t<n>".
    const char* u = std::strstr(status, "\nUid:\t");
    const char* t = std::strstr(status, "\nThreads:\t");
    if (u && std::strtoul(u + 6, nullptr, 10) == uid) tasks += t ? std::strtoul(t + 10, nullptr, 10) : 1;
  }
  closedir(proc);
  return tasks >= r.rlim_cur;
}

rlim_t soft_limit(int resource) {
  rlimit r{};
  return getrlimit(resource, &r) == 0 ? r.rlim_cur : RLIM_INFINITY;
}

int memory_limit_passed(std::size_t size) {
  std::vector<char> buf(4096);
  if (!read_status(AT_FDCWD, "/proc/self/status", buf)) return -1;
  // "VmSize:\t<kB> kB" is the address space, "VmData:" the data; each limit holds for the total.
  auto passes = [&](const char* row, int resource) {
    const char* at = std::strstr(buf.data(), row);
    const rlim_t limit = soft_limit(resource);
    if (!at || limit == RLIM_INFINITY) return false;
    const rlim_t used = std::strtoull(at + std::strlen(row), nullptr, 10) * 1024;
    return used + size > limit;
  };
  if (passes("\nVmSize:", RLIMIT_AS)) return RLIMIT_AS;
  if (passes("\nVmData:", RLIMIT_DATA)) return RLIMIT_DATA;
  return -1;
}

int thread_limit(int err, std::size_t stack) {
  // glibc gives EAGAIN both for a task the kernel refused and for a stack it could not map.
  if (err != EAGAIN) return -1;
  if (at_process_limit()) return RLIMIT_NPROC;
  return memory_limit_passed(stack);
}

std::string limit_cause(int resource, rlim_t allowed) {
  switch (resource) {
    case RLIMIT_NPROC:
      return fmt::format("processes: {} allowed", allowed);
    case RLIMIT_AS:
      return fmt::format("address space: {} bytes allowed", allowed);
    case RLIMIT_DATA:
      return fmt::format("data size: {} bytes allowed", allowed);
    default:
      return fmt::format("limit {}: {} allowed", resource, allowed);
  }
}

Status reset_inherited_state(bool privileged) {
  // First: a timer that fires once its signal is back to the default would end the run.
  const itimerval off{};
  for (int timer : {ITIMER_REAL, ITIMER_VIRTUAL, ITIMER_PROF}) (void)setitimer(timer, &off, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) (void)sigaction(sig, &dfl, nullptr);  // some are the C library's own
  auto& kept = caller_limits();
  kept.count = 0;
  for (int resource = 0; resource < RLIM_NLIMITS; ++resource) {
    rlimit r{};
    if (getrlimit(resource, &r) == 0) kept.limits[kept.count++] = {resource, r};
  }
  for (const auto& want : kOwnLimits) set_own(want, privileged);
  umask(022);
  return lift_descriptors(privileged);
}

}  // namespace zarnik::helper
