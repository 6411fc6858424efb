/*
 * Starts a child process with exactly the standard descriptors, signal state and environment it is
 * given. The file actions and attributes are prepared first, used by one posix_spawn call and then
 * destroyed whether or not it succeeded.
 */
#include "platform/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace zarnik::native {

int spawn_program(pid_t& pid, const std::string& program, const std::vector<std::string>& args, SpawnIo io,
                  char* const* envp) {
  // The pointers borrow the strings of program and args, which outlive the call; the list must end
  // with a null.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int fds[3] = {io.in, io.out, io.err};
  for (int target = 0; target < 3; ++target) {
    if (fds[target] >= 0) {
      posix_spawn_file_actions_adddup2(&actions, fds[target], target);
    } else {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  // Nothing else of ours reaches the child: no lock, socket or connection stays open in it.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A blocked mask and ignored signals would otherwise be inherited by the child. SIGKILL and
  // SIGSTOP are taken out because their action cannot be changed.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp ? envp : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc;
}

}  // namespace zarnik::native
