/*
 * Passes the TUN queues and an answer descriptor from the supervisor to its worker over Unix
 * sockets. take_over, in the worker, sends a request holding one end of a fresh socket pair;
 * hand_over, in the supervisor, checks who sent it and the state of that process, then replies on
 * that socket rather than on the channel. Both sides list the descriptors in the same order: first
 * queue, answer descriptor, other queues. Received descriptors go straight into UniqueFd, so an
 * early return closes them.
 */
#include "supervisor/handover.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zarnik::helper {
namespace {

constexpr char kRequest = 'H';
constexpr char kAnswer = 'T';
constexpr std::size_t kMaxFds = 20;  // more than either side sends (16 queues at most), so extras are seen and closed

// One payload byte with room for credentials and descriptors beside it. `msg` and `iov` point into
// the object itself, so a copy would refer to the original's buffers; that is why copying is
// deleted.
struct Message {
  char byte = 0;
  iovec iov{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(kMaxFds * sizeof(int))]{};
  msghdr msg{};
  Message() {
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
  }
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
};

struct Received {
  ssize_t bytes = -1;
  char byte = 0;
  bool truncated = false;
  std::optional<ucred> creds;
  std::vector<UniqueFd> fds;
};

Status receive(int sock, Received& r) {
  Message m;
  do {
    // Close-on-exec is set as the descriptors arrive, which leaves no gap in which another
    // thread's exec could inherit them.
    r.bytes = ::recvmsg(sock, &m.msg, MSG_CMSG_CLOEXEC);
  } while (r.bytes < 0 && errno == EINTR);
  if (r.bytes < 0) return os_failure("receive", errno);
  r.byte = m.byte;
  // Either some control data did not fit or the record was longer than one byte; both callers
  // refuse such a message.
  r.truncated = (m.msg.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) != 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&m.msg); c; c = CMSG_NXTHDR(&m.msg, c)) {
    if (c->cmsg_level != SOL_SOCKET) continue;
    if (c->cmsg_type == SCM_RIGHTS) {
      // The length includes the header: with two descriptors the difference is 8 bytes, which
      // makes 2.
      std::size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < n; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        r.fds.emplace_back(fd);
      }
    } else if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
      ucred u;
      std::memcpy(&u, CMSG_DATA(c), sizeof u);
      r.creds = u;
    }
  }
  // Zero bytes means that the other end has closed. The test comes last, after any descriptors
  // have found an owner.
  if (r.bytes == 0) return plain("channel closed");
  return std::nullopt;
}

// `fds` may hold at most kMaxFds entries, the room in the control buffer. The descriptors are only
// lent: the receiver gets duplicates, and the caller still closes its own.
Status send_fds(int sock, char byte, std::span<const int> fds) {
  Message m;
  m.byte = byte;
  // Shrinks the length from the whole buffer to this one control message, so the unused rest is
  // not sent as control data.
  m.msg.msg_controllen = CMSG_SPACE(fds.size() * sizeof(int));
  cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
  std::size_t i = 0;
  for (int fd : fds) std::memcpy(CMSG_DATA(c) + (i++) * sizeof(int), &fd, sizeof fd);
  ssize_t n;
  do {
    // If the peer is gone, this gives an EPIPE error instead of a SIGPIPE that could end the
    // process.
    n = ::sendmsg(sock, &m.msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n != 1) return os_failure("send", n < 0 ? errno : EIO);
  return std::nullopt;
}

// A process that is not dumpable has its /proc files (not the folder) owned by root; a tracer
// shows in its status. The worker is our unreaped child, so its pid cannot name another process.
Status check_hardened(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return os_failure("stat " + path, errno);
  if (st.st_uid != 0) return plain("worker is dumpable");
  std::ifstream status(path);
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("TracerPid:", 0) != 0) continue;
    // Skips the 10 characters of "TracerPid:"; strtol passes over the tab. "TracerPid:\t0" gives
    // 0, meaning no tracer.
    if (std::strtol(line.c_str() + 10, nullptr, 10) != 0) return plain("worker is traced");
    return std::nullopt;
  }
  // A status without this line is a failure, not a pass.
  return plain("no tracer line in " + path);
}

}  // namespace

Status make_handover_channel(UniqueFd* supervisor_end, UniqueFd* worker_end) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return os_failure("socketpair", errno);
  UniqueFd ours(pair[0]), theirs(pair[1]);
  int one = 1;
  // Only the supervisor's end asks for credentials, and does so before either end is given out, so
  // the first request already carries them.
  if (::setsockopt(ours.get(), SOL_SOCKET, SO_PASSCRED, &one, sizeof one) != 0) return os_failure("SO_PASSCRED", errno);
  *supervisor_end = std::move(ours);
  *worker_end = std::move(theirs);
  return std::nullopt;
}

// Waits for one request and sends nothing until all checks have passed. `tun_fds` and `answer_fd`
// remain the caller's to close.
Status hand_over(int channel, pid_t worker, uid_t uid, std::span<const int> tun_fds, int answer_fd) {
  Received r;
  if (auto st = receive(channel, r)) return st;
  if (r.bytes != 1 || r.byte != kRequest || r.truncated || r.fds.size() != 1) return plain("malformed request");
  // The kernel fills in the sender's real credentials; only privileged senders can claim others.
  if (!r.creds || r.creds->pid != worker || r.creds->uid != uid) return plain("request from another process");
  struct stat st {};
  if (::fstat(r.fds[0].get(), &st) != 0 || !S_ISSOCK(st.st_mode)) return plain("request without a socket");
  // Tested after the request has come, so the worker must have hardened itself before asking.
  if (auto bad = check_hardened(worker)) return bad;
  if (tun_fds.empty() || tun_fds.size() + 1 >= kMaxFds) return plain("no TUN queues to hand over");
  // Queues q0, q1, q2 go out as q0, answer, q1, q2; take_over builds its targets in this order,
  // and the two must change together.
  std::vector<int> fds{tun_fds.front(), answer_fd};
  fds.insert(fds.end(), tun_fds.begin() + 1, tun_fds.end());
  return send_fds(r.fds[0].get(), kAnswer, fds);
}

// Numbers follow directly after the standard streams: three queues get 3, 4 and 5.
std::vector<int> worker_tun_fds(std::size_t queues) {
  std::vector<int> fds;
  for (std::size_t i = 0; i < queues; ++i) fds.push_back(3 + static_cast<int>(i));
  return fds;
}

Status take_over(int channel, std::span<const int> tun_targets, int answer_target) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return os_failure("socketpair", errno);
  UniqueFd answer_end(pair[0]), sent_end(pair[1]);
  const int request[1] = {sent_end.get()};
  // The result is kept for a moment so that the sent end is closed on both outcomes before
  // returning.
  Status sent = send_fds(channel, kRequest, request);
  // Once sent, the supervisor's copy is the only other one: its close ends the receive.
  sent_end.reset();
  if (sent) return sent;
  Received r;
  Status got = receive(answer_end.get(), r);
  // Must be closed before the dup2 calls: its number may be one of the targets, and a later close
  // by its owner would then hit the descriptor placed there.
  answer_end.reset();
  if (got) return got;
  if (r.bytes != 1 || r.byte != kAnswer || r.truncated || tun_targets.empty() || r.fds.size() != tun_targets.size() + 1)
    return plain("malformed answer");
  std::vector<int> targets{tun_targets.front(), answer_target};
  targets.insert(targets.end(), tun_targets.begin() + 1, tun_targets.end());
  // A received descriptor may sit where another one goes: all of them move above every target
  // first.
  int above = answer_target;
  for (int t : targets) above = std::max(above, t);
  for (UniqueFd& fd : r.fds) {
    // With targets 3, 5, 4 and received descriptors 5, 3, 4, the first dup2 onto 3 would destroy
    // the second one. Moved to 6 or higher, none is in the way.
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, above + 1);
    if (moved < 0) return os_failure("fcntl", errno);
    fd.reset(moved);
  }
  // dup2 replaces whatever held the target number, and its copy lacks close-on-exec, so the
  // targets survive an exec while the moved copies do not.
  for (std::size_t i = 0; i < targets.size(); ++i)
    if (::dup2(r.fds[i].get(), targets[i]) < 0) return os_failure("dup2", errno);
  return std::nullopt;  // the received copies close with `r`
}

}  // namespace zarnik::helper
