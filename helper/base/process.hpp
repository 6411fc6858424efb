#pragma once
// Starting programs: fixed absolute path, argument vector, exact environment, chosen
// descriptors; never a shell. Children get SIGKILL when the helper dies.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/failure.hpp"
#include "base/inherited.hpp"
#include "unique_fd.hpp"

namespace zarnik::helper {

struct Credentials {
  uid_t uid;
  gid_t gid;
};

struct SpawnRequest {
  std::string path;                    // absolute
  int exec_fd = -1;                    // when set, the program run is this open file (`path`
                                       // is then only argv[0])
  std::vector<std::string> args;       // after argv[0], which is `path`
  std::vector<std::string> env;        // the whole environment
  std::string cwd = "/";
  std::optional<Credentials> creds;    // switch user and group, drop supplementary groups
  int stdin_fd = -1;                   // -1: the null device
  int stdout_fd = -1;
  int stderr_fd = -1;
  int fd3 = -1;                        // passed on as descriptor 3 when set
  std::vector<LimitSetting> limits;    // set in the child before the user switch; the rest
                                       // are the helper's own
};

struct Child {
  pid_t pid = -1;
  UniqueFd pidfd;  // signals go through it, so a reused pid is never hit
};

// Starts the program. Fails when the program could not be executed; when a step of the child
// failed (credentials, descriptors, the exec), the failure's `error` is its errno: EAGAIN there
// comes only from the exec, over the process limit of the user it runs as.
Result<Child> spawn(const SpawnRequest& req);
// Sends a signal through the child's pidfd; false when it is gone.
bool signal_child(const Child& c, int sig);
// Waits for the exit (blocking); the wait status. The pidfd stays open until released.
int wait_child(const Child& c);
// Closes the pidfd now rather than with the child record.
void release_child(Child& c);

// Runs a program to its end with a time limit (under `ctx`), returns its standard output
// (at most `max_output` bytes kept). A non-zero exit is a failure "exit status N".
Result<std::string> run_capture(const Context& ctx, SpawnRequest req, milliseconds limit,
                                std::size_t max_output = 1 << 20);

}  // namespace zarnik::helper
