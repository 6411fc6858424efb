/*
 * Starts the helper with two pipes and a pidfd, then exchanges bytes with it through coroutines.
 * spawn builds the object, write_input and read_line use the pipes, and wait_exit and request_kill
 * work on the pidfd. Closing the input is how the helper is asked to stop. Once an object exists,
 * its child is reaped in check_exit, which records this in exited_ for later checks and kills.
 */
#include "platform/helper_client/helper_process.hpp"
#include "platform/spawn.hpp"
#include "unique_fd.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace zarnik::helper_client {
namespace asio = boost::asio;

namespace {

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

// A write to a pipe whose reader is gone must fail with EPIPE instead of ending the client:
// SIGPIPE is held back on this thread for the call and a signal it raised is taken away.
ssize_t write_no_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  sigset_t pending;
  sigpending(&pending);
  // Standard signals do not queue: a new SIGPIPE merges into one already pending, and taking it
  // away would lose the earlier one.
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t n = ::write(fd, data, size);
  const int err = errno;
  if (n < 0 && err == EPIPE && !was_pending) {
    // The zero timeout makes this a poll. The signal has to be gone before the old mask returns,
    // or it would be delivered at that moment.
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return n;
}

// Direct system calls: the C library's header for these lacks C linkage in C++.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int send_pidfd_signal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

}  // namespace

HelperCommand installed_helper_command() {
  return {"/usr/bin/pkexec", {"--disable-internal-agent", "/usr/lib/zarnik-vpn/zarnik-tunnel"}};
}

HelperProcess::HelperProcess(pid_t pid, asio::posix::stream_descriptor pidfd,
                             asio::posix::stream_descriptor input,
                             asio::posix::stream_descriptor output)
    : pid_(pid), pidfd_(std::move(pidfd)), input_(std::move(input)), output_(std::move(output)) {}

std::optional<HelperProcess> HelperProcess::spawn(const asio::any_io_executor& ex,
                                                  const HelperCommand& command) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd in_read(in[0]), in_write(in[1]);
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd out_read(out[0]), out_write(out[1]);

  // Only the three standard descriptors reach the privileged program.
  pid_t pid = -1;
  if (native::spawn_program(pid, command.program, command.args, {in_read.get(), out_write.get(), -1}) != 0)
    return std::nullopt;
  // The parent's copies of the child's ends must go: with out_write open here the output would
  // never reach its end, and with in_read open a write to a dead helper would not fail with EPIPE.
  in_read.reset();
  out_write.reset();

  UniqueFd pidfd(open_pidfd(pid));
  if (!pidfd) {
    // The closed input asks the helper to stop; reap it off the caller's thread.
    in_write.reset();
    std::thread([pid] {
      int st;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return std::nullopt;
  }
  asio::posix::stream_descriptor input(ex, in_write.release());
  boost::system::error_code ec;
  // write_input calls write directly and counts on EAGAIN when the pipe is full.
  input.non_blocking(true, ec);
  return HelperProcess(pid, asio::posix::stream_descriptor(ex, pidfd.release()), std::move(input),
                       asio::posix::stream_descriptor(ex, out_read.release()));
}

asio::awaitable<bool> HelperProcess::write_input(std::string_view bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    if (!input_) co_return false;
    ssize_t n = write_no_sigpipe(input_->native_handle(), bytes.data() + off, bytes.size() - off);
    if (n >= 0) {
      // A write may take only part: of 100,000 bytes, an empty pipe of 65,536 takes that many, and
      // the other 34,464 wait until the helper reads.
      off += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) co_return false;
    auto [ec] = co_await input_->async_wait(asio::posix::stream_descriptor::wait_write, kAsTuple);
    if (ec) co_return false;
  }
  co_return true;
}

asio::awaitable<LineRead> HelperProcess::read_line(std::size_t limit) {
  // The extra byte shows the caller that a line is too long. With limit 10, take is 11: a newline
  // at index 10 gives an 11-byte line, one at index 11 gives 11 bytes without a newline.
  const std::size_t take = limit + 1;
  while (true) {
    const auto nl = buffered_.find('\n');
    if (nl != std::string::npos && nl < take) {
      std::string line = buffered_.substr(0, nl + 1);
      buffered_.erase(0, nl + 1);
      co_return line;
    }
    if (buffered_.size() >= take) {
      std::string part = buffered_.substr(0, take);
      buffered_.erase(0, take);
      co_return part;
    }
    char chunk[kReaderCapacity];
    // take must not exceed kReaderCapacity, or a full buffer would leave room for 0 bytes and the
    // loop could not advance.
    const std::size_t room = kReaderCapacity - buffered_.size();
    auto [ec, n] = co_await output_.async_read_some(asio::buffer(chunk, room), kAsTuple);
    if (ec == asio::error::eof) {
      std::string rest = std::move(buffered_);
      buffered_.clear();
      co_return rest;  // ended without a newline
    }
    if (ec) co_return ReadFailed{};
    buffered_.append(chunk, n);
  }
}

asio::awaitable<bool> HelperProcess::wait_exit() {
  while (true) {
    switch (check_exit()) {
      case ExitCheck::Exited:
        co_return true;
      case ExitCheck::Failed:
        co_return false;
      case ExitCheck::Running:
        break;
    }
    // The pidfd turns readable when the process ends; the next pass then collects the exit.
    auto [ec] = co_await pidfd_.async_wait(asio::posix::stream_descriptor::wait_read, kAsTuple);
    if (ec) co_return false;
  }
}

ExitCheck HelperProcess::check_exit() {
  if (exited_) return ExitCheck::Exited;
  siginfo_t info{};
  int rc;
  do {
    // Without WNOWAIT this call reaps the child, so a second one would fail with ECHILD; exited_
    // answers from then on. With WNOHANG a child still running gives 0 and an si_pid of 0.
    rc = ::waitid(P_PIDFD, static_cast<id_t>(pidfd_.native_handle()), &info, WEXITED | WNOHANG);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return ExitCheck::Failed;
  if (info.si_pid == 0) return ExitCheck::Running;
  exited_ = true;
  return ExitCheck::Exited;
}

void HelperProcess::request_kill() {
  if (exited_) return;
  send_pidfd_signal(pidfd_.native_handle(), SIGKILL);
}

}  // namespace zarnik::helper_client
