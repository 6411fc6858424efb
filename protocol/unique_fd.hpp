#pragma once
// The one owner of a file descriptor: it closes the descriptor when it goes, and hands it on
// only by move, so no descriptor is closed twice or left open on an early return.
#include <unistd.h>

#include <utility>

namespace zarnik {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

  // Gives the descriptor up: whoever takes it closes it.
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor held, if any, and holds `fd` instead.
  void reset(int fd = -1) noexcept {
    const int old = std::exchange(fd_, fd);
    if (old >= 0) ::close(old);
  }
  // Closes now, for a file just written: false when close reports an error, as a write the
  // kernel could not finish (errno says which). The owner is empty afterwards either way.
  [[nodiscard]] bool close() noexcept {
    const int old = std::exchange(fd_, -1);
    return old < 0 || ::close(old) == 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace zarnik
