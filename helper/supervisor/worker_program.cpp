/*
 * Decides whether a file may run as the worker, and opens it. The status checked is read from the
 * open descriptor, so the file judged is the one handed back even if the path changes meanwhile.
 */
#include "supervisor/worker_program.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

#include "supervisor/protocol.hpp"

namespace zarnik::helper {

Status unsafe_worker_program(const struct stat& st) {
  const auto mode = st.st_mode & 07777;
  if (!S_ISREG(st.st_mode)) return plain("not a regular file");
  if (st.st_uid != 0) return plain(fmt::format("owned by user {}, not by root", st.st_uid));
  if (mode & (S_IWGRP | S_IWOTH)) return plain(fmt::format("mode {:04o}, writable by other users", mode));
  // With group 0, mode 0750 passes; with another group it is refused, and 0755 is refused whatever
  // the group.
  if ((mode & S_IROTH) || ((mode & S_IRGRP) && st.st_gid != 0))
    return plain(fmt::format("mode {:04o}, readable by other users", mode));
  return std::nullopt;
}

Result<UniqueFd> open_worker_program(const char* path) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return helper_error(Code::core_start_failed);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return helper_error(Code::core_start_failed);
  if (Status bad = unsafe_worker_program(st))
    return helper_error(Code::install_unsafe, wrapped(std::string(path) + ": ", *bad));
  return fd;
}

}  // namespace zarnik::helper
