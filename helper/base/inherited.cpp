#include "base/inherited.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace zarnik::helper {
namespace {

void lift(int resource, bool privileged) {
  rlimit r{};
  if (getrlimit(resource, &r) != 0) return;
  if (privileged) r.rlim_max = RLIM_INFINITY;
  r.rlim_cur = r.rlim_max;
  (void)setrlimit(resource, &r);
}

}  // namespace

void reset_inherited_state(bool privileged) {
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
}

}  // namespace zarnik::helper
