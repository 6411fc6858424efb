#include "engine/splice_pump.hpp"
#include "unique_fd.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace zarnik::engine {
namespace {

constexpr int kPipeSize = 1 << 20;  // fewer trips per byte; the kernel may allow less
constexpr std::size_t kSparePipes = 8;

struct Pipe {
  UniqueFd rd, wr;
  std::size_t size = 0;
};

// A loop thread's spare pipes, closed when the thread ends.
thread_local std::vector<Pipe> t_spare_pipes;

// An empty pipe while bytes are on the way; it goes back to the pool only when it is empty again.
class PipeLease {
 public:
  PipeLease() {
    if (!t_spare_pipes.empty()) {
      p_ = std::move(t_spare_pipes.back());
      t_spare_pipes.pop_back();
      return;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    p_.rd.reset(fds[0]);
    p_.wr.reset(fds[1]);
    ::fcntl(p_.wr.get(), F_SETPIPE_SZ, kPipeSize);
    int size = ::fcntl(p_.wr.get(), F_GETPIPE_SZ);
    p_.size = size > 0 ? static_cast<std::size_t>(size) : 65536;
  }
  ~PipeLease() {
    // Otherwise the pipe closes with the lease.
    if (pending == 0 && !broken && t_spare_pipes.size() < kSparePipes) t_spare_pipes.push_back(std::move(p_));
  }
  PipeLease(const PipeLease&) = delete;
  PipeLease& operator=(const PipeLease&) = delete;

  int rd() const { return p_.rd.get(); }
  int wr() const { return p_.wr.get(); }
  std::size_t size() const { return p_.size; }

  std::size_t pending = 0;  // bytes in the pipe
  bool broken = false;

 private:
  Pipe p_;
};

bool unsupported(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == ESPIPE; }

[[noreturn]] void fail(const char* what) {
  throw boost::system::system_error(errno, boost::system::system_category(), what);
}

// Hands what is left in the pipe to `to` the ordinary way.
asio::awaitable<void> drain(PipeLease& pipe, tcp::socket& to, std::chrono::steady_clock::time_point& last) {
  PooledBuffer buf;
  while (pipe.pending > 0) {
    auto n = ::read(pipe.rd(), buf.data(), std::min(pipe.pending, PooledBuffer::kSize));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      pipe.broken = true;
      fail("pipe read");
    }
    pipe.pending -= static_cast<std::size_t>(n);
    co_await asio::async_write(to, asio::buffer(buf.data(), static_cast<std::size_t>(n)), asio::use_awaitable);
    last = std::chrono::steady_clock::now();
  }
}

}  // namespace

asio::awaitable<bool> splice_stream(tcp::socket& from, tcp::socket& to, std::chrono::steady_clock::time_point& last) {
  boost::system::error_code ec;
  from.native_non_blocking(true, ec);
  if (!ec) to.native_non_blocking(true, ec);
  if (ec) co_return false;
  constexpr unsigned kFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;
  // The descriptors are looked up after every wait: the other direction may have closed them.
  while (true) {
    co_await from.async_wait(tcp::socket::wait_read, asio::use_awaitable);
    std::optional<PipeLease> pipe;
    try {
      pipe.emplace();
    } catch (const std::system_error&) {
      co_return false;  // out of descriptors: copying still works
    }
    // Take what the socket has, pass it on, and again until it has nothing; only then wait and let
    // the pipe go.
    while (true) {
      auto n = ::splice(from.native_handle(), nullptr, pipe->wr(), nullptr, pipe->size(), kFlags);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) break;
        if (unsupported(errno)) co_return false;
        fail("splice");
      }
      if (n == 0) co_return true;
      last = std::chrono::steady_clock::now();
      pipe->pending = static_cast<std::size_t>(n);
      while (pipe->pending > 0) {
        auto m = ::splice(pipe->rd(), nullptr, to.native_handle(), nullptr, pipe->pending, kFlags);
        if (m < 0) {
          if (errno == EINTR) continue;
          if (errno == EAGAIN) {
            co_await to.async_wait(tcp::socket::wait_write, asio::use_awaitable);
            continue;
          }
          if (unsupported(errno)) {
            co_await drain(*pipe, to, last);
            co_return false;
          }
          fail("splice");
        }
        pipe->pending -= static_cast<std::size_t>(m);
        last = std::chrono::steady_clock::now();
      }
    }
  }
}

}  // namespace zarnik::engine
