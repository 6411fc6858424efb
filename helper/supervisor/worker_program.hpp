#pragma once
// The worker's program file. The kernel keeps a process non-dumpable from its execve only when
// its user cannot read the program; a worker the user can trace before it hardens can be made to
// share its descriptor table with a process of the user, which then takes the TUN device. So the
// file is checked once it is open, and the worker is started from that same open file.
#include <sys/stat.h>

#include "base/failure.hpp"
#include "unique_fd.hpp"

namespace zarnik::helper {

// Why a file with this status must not be run as the worker; nothing when it may. Root must own
// it, only root may change it, and only root may read it (a group that can read it must be root's).
Status unsafe_worker_program(const struct stat& st);
// Opens `path` (closed on exec) and checks it: the descriptor, `core_start_failed` when it
// cannot be opened, `install_unsafe` when the file fails the check.
Result<UniqueFd> open_worker_program(const char* path);

}  // namespace zarnik::helper
