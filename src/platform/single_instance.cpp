/*
 * Decides by a file lock which process is the primary one, and lets later processes signal it
 * through a datagram socket beside the lock file. acquire takes the lock first, and only its
 * holder removes or binds the socket name; a process that finds the lock taken sends the open
 * message instead. The primary then calls drain_open to learn whether such a message arrived.
 */
#include "platform/single_instance.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace zarnik::native {
namespace {

// The length is checked before the copy: at most 107 bytes go into the zeroed 108-byte sun_path,
// so a terminating zero remains.
bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  const std::string& p = path.native();
  if (p.size() > kMaxSocketPath) return false;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, p.data(), p.size());
  return true;
}

}  // namespace

SingleInstance::SingleInstance(SingleInstance&& o) noexcept = default;

SingleInstance& SingleInstance::operator=(SingleInstance&& o) noexcept {
  if (this != &o) {
    // The old socket and lock are released here, in close_all's order, before the other object's
    // descriptors move in.
    close_all();
    lock_fd_ = std::move(o.lock_fd_);
    sock_fd_ = std::move(o.sock_fd_);
    socket_path_ = std::move(o.socket_path_);
    reason_ = std::move(o.reason_);
  }
  return *this;
}

SingleInstance::~SingleInstance() { close_all(); }

// The socket goes before the lock that guards its name.
void SingleInstance::close_all() {
  sock_fd_.reset();
  lock_fd_.reset();
}

SingleInstance::Outcome SingleInstance::acquire(const char* runtime_dir) {
  close_all();
  // Each failure goes through here, so a Failed outcome keeps neither the lock nor a half-made
  // socket.
  auto fail = [this](const char* why) {
    reason_ = why;
    close_all();
    return Outcome::Failed;
  };
  if (runtime_dir == nullptr || *runtime_dir == '\0') return fail("runtime_dir_missing");
  std::filesystem::path dir(runtime_dir);
  if (!dir.is_absolute()) return fail("runtime_dir_relative");

  std::filesystem::path lock_path = dir / kLockName;
  socket_path_ = dir / kSocketName;
  // Never truncated: the lock is the flock, not the content.
  lock_fd_.reset(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock_fd_) return fail("lock_open");
  if (::flock(lock_fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    // EWOULDBLOCK means the lock is held through another open of the file. The kernel drops a
    // flock when its last descriptor closes, so a file left by a crashed process does not block
    // the next start.
    if (errno != EWOULDBLOCK) return fail("lock_flock");
    close_all();
    send_open(socket_path_);
    return Outcome::Secondary;
  }

  sockaddr_un addr{};
  if (!fill_address(socket_path_, addr)) return fail("socket_path_too_long");
  struct stat st {};
  // bind fails on a name that exists, so a leftover socket must go first. This is done only with
  // the lock held, when no other lock holder can be using the name. lstat sees the name itself,
  // even a dangling link.
  if (::lstat(socket_path_.c_str(), &st) == 0 && ::unlink(socket_path_.c_str()) != 0)
    return fail("socket_stale_remove");
  sock_fd_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!sock_fd_) return fail("socket_create");
  // Only this user may raise the window: the socket file is private and senders are checked.
  int one = 1;
  // Makes the kernel attach the sender's credentials to each datagram; drain_open drops messages
  // that come without them.
  if (::setsockopt(sock_fd_.get(), SOL_SOCKET, SO_PASSCRED, &one, sizeof one) != 0) return fail("socket_passcred");
  if (::bind(sock_fd_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return fail("socket_bind");
  if (::chmod(socket_path_.c_str(), 0600) != 0) return fail("socket_chmod");
  reason_.clear();
  return Outcome::Primary;
}

bool SingleInstance::drain_open(int limit) {
  if (!sock_fd_) return false;
  bool open = false;
  for (int i = 0; i < limit; ++i) {
    char buf[16];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    iovec iov{buf, sizeof buf};
    // Built anew on each pass, because recvmsg overwrites the control length and the flags.
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(sock_fd_.get(), &msg, MSG_DONTWAIT);
    if (n < 0) {
      // An interrupted read uses up one of the limit's passes, so the loop stays bounded.
      if (errno == EINTR) continue;
      break;  // EAGAIN: drained
    }
    bool same_user = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
        ucred cred{};
        std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
        same_user = cred.uid == ::getuid();
      }
    }
    // A datagram longer than the 16-byte buffer is cut and flagged, and does not count as a
    // request.
    bool truncated = (msg.msg_flags & MSG_TRUNC) != 0;
    if (same_user && !truncated && std::string_view(buf, static_cast<std::size_t>(n)) == kOpenMessage)
      open = true;
  }
  return open;
}

bool send_open(const std::filesystem::path& socket_path) {
  sockaddr_un addr{};
  if (!fill_address(socket_path, addr)) return false;
  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  // MSG_DONTWAIT makes a full queue at the receiver a failed send, not a wait.
  ssize_t n = ::sendto(fd.get(), kOpenMessage.data(), kOpenMessage.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  return n == static_cast<ssize_t>(kOpenMessage.size());
}

}  // namespace zarnik::native
