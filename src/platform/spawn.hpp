#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace zarnik::native {

// Standard descriptors of a child; -1 opens /dev/null in that place.
struct SpawnIo {
  int in = -1;
  int out = -1;
  int err = -1;
};

// Starts `program` (an absolute path, never searched) with `args` by posix_spawn: no shell,
// only the three standard descriptors, an empty signal mask and default signal handling.
// A null `envp` passes this process's environment. Returns 0 and sets `pid`, or the error number.
int spawn_program(pid_t& pid, const std::string& program, const std::vector<std::string>& args, SpawnIo io,
                  char* const* envp = nullptr);

}  // namespace zarnik::native
