#pragma once
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace zarnik {

// Writes every byte, repeating partial writes and writes interrupted by a signal; false on an
// error or a write that writes nothing.
inline bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace zarnik
