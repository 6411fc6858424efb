#include "base/inherited.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <fmt/format.h>

namespace zarnik::helper {
namespace {

void lift(int resource, bool privileged) {
  rlimit r{};
  if (getrlimit(resource, &r) != 0) return;
  if (privileged) r.rlim_max = RLIM_INFINITY;
  r.rlim_cur = r.rlim_max;
  (void)setrlimit(resource, &r);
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

}  // namespace

Status reset_inherited_state(bool privileged) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) (void)sigaction(sig, &dfl, nullptr);  // some are the C library's own
  lift(RLIMIT_FSIZE, privileged);
  lift(RLIMIT_CPU, privileged);
  const rlimit no_core{0, 0};
  (void)setrlimit(RLIMIT_CORE, &no_core);
  umask(022);
  return lift_descriptors(privileged);
}

}  // namespace zarnik::helper
