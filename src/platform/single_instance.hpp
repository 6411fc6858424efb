#pragma once
// One client per user runtime folder: the lock file "zarnik-vpn.lock" and the activation
// datagram socket "zarnik-vpn.activate" beside it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "unique_fd.hpp"

namespace zarnik::native {

inline constexpr std::string_view kLockName = "zarnik-vpn.lock";
inline constexpr std::string_view kSocketName = "zarnik-vpn.activate";
inline constexpr std::string_view kOpenMessage = "open";
// sun_path holds 108 bytes with the terminating zero.
inline constexpr std::size_t kMaxSocketPath = 107;

class SingleInstance {
 public:
  enum class Outcome {
    Primary,    // this process holds the lock and the socket
    Secondary,  // another process holds the lock; "open" was sent to it (or the send failed)
    Failed,     // anything else; `reason` says what
  };

  SingleInstance() = default;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  SingleInstance(SingleInstance&& other) noexcept;
  SingleInstance& operator=(SingleInstance&& other) noexcept;
  ~SingleInstance();

  // Takes the lock in the folder named by runtime_dir (the value of XDG_RUNTIME_DIR, or none).
  Outcome acquire(const char* runtime_dir);
  // Machine word for the journal when acquire failed.
  const std::string& reason() const { return reason_; }

  // Reads every waiting datagram (at most `limit`); true when one was exactly "open" and
  // came from a process of this user.
  bool drain_open(int limit = 64);

  int socket_fd() const { return sock_fd_.get(); }
  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  void close_all();
  UniqueFd lock_fd_;
  UniqueFd sock_fd_;
  std::filesystem::path socket_path_;
  std::string reason_;
};

// Sends one "open" datagram to the socket at path; false when it could not be sent.
bool send_open(const std::filesystem::path& socket_path);

}  // namespace zarnik::native
