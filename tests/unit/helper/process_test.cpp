// Starting programs: a child that cannot be given a pidfd is not started at all.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "base/process.hpp"

using namespace zarnik::helper;

namespace {

// Makes pidfd_open fail with ENOSYS in this process, as on a kernel without it.
bool deny_pidfd_open() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

TEST(Spawn, FailsWithoutAPidfdAndLeavesNoChild) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the filter is written for x86-64";
#endif
  // In a child of the test, so that the filter stays there.
  pid_t tester = fork();
  ASSERT_GE(tester, 0);
  if (tester == 0) {
    if (!deny_pidfd_open()) _exit(10);
    SpawnRequest req;
    req.path = "/bin/sleep";
    req.args = {"30"};
    req.env = {"PATH=/usr/bin"};
    auto started = spawn(req);
    if (started) _exit(11);  // started without a pidfd: could be neither signalled nor waited for
    if (started.error().text.find("pidfd_open") == std::string::npos) _exit(12);
    int status;
    if (waitpid(-1, &status, WNOHANG) != -1 || errno != ECHILD) _exit(13);  // the child was reaped
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(tester, &status, 0), tester);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no filter, 11: started, 12: other failure, 13: child left";
}

}  // namespace
