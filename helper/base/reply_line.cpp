/*
 * Turns protocol records into JSON lines, writes them to a descriptor under a deadline, and reads
 * the status back out of one. send and send_error build an Event, encode it and pass the text to
 * write_line, which polls the descriptor together with the context so that an ended context
 * interrupts the wait. One table maps resource limits to status words in both directions.
 */
#include "base/reply_line.hpp"

#include <limits.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cerrno>

namespace zarnik::helper {
namespace json = boost::json;
namespace field = helper_protocol::field;

std::string encode_event(const Event& e) {
  json::object o;
  o[field::status] = e.status;
  if (!e.message.empty()) o[field::message] = e.message;
  if (!e.code.empty()) o[field::code] = e.code;
  if (e.ping_ms != 0) o[field::ping_ms] = e.ping_ms;
  // JSON escapes control characters inside strings, so this newline is the only one and marks the
  // record's end.
  return json::serialize(o) + "\n";
}

Status write_line(const Context& ctx, int fd, std::string_view line) {
  // The descriptor's flags belong to whoever else shares it, so it stays blocking: once poll
  // finds room, a pipe takes up to PIPE_BUF bytes at once, and a socket is asked not to wait.
  struct stat st {};
  const bool socket = ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
  while (!line.empty()) {
    pollfd p[2] = {{fd, POLLOUT, 0}, {ctx.fd(), POLLIN, 0}};
    // An ended context gets a zero timeout: a look for room, without waiting.
    int ready = ::poll(p, 2, ctx.done() ? 0 : ctx.poll_timeout());
    if (ready < 0) {
      if (errno == EINTR) continue;
      return os_failure("poll", errno);
    }
    // Room wins over a context that ended at the same time; an error shows in the write.
    if (!(p[0].revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL))) {
      if (ctx.done()) return wrapped("write: ", ctx.reason());
      continue;
    }
    // On Linux PIPE_BUF is 4096, so a 5000-byte line goes out as 4096 and then 904 bytes; a
    // failure in between leaves the first part written.
    const std::size_t chunk = std::min<std::size_t>(line.size(), PIPE_BUF);
    ssize_t n = socket ? ::send(fd, line.data(), chunk, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(fd, line.data(), chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return os_failure("write", errno);
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

Status send(const Context& ctx, int fd, std::string_view status, std::string_view message) {
  return write_line(ctx, fd, encode_event(Event{std::string(status), std::string(message), {}, 0}));
}

Status send_error(const Context& ctx, int fd, const Failure& f) {
  return write_line(ctx, fd, encode_event(Event{std::string(helper_protocol::status::error), f.text, f.code, 0}));
}

std::string decode_status(std::string_view bytes, bool* complete) {
  json::parse_options opt;
  opt.max_depth = kJsonMaxDepth;
  json::stream_parser p({}, opt);
  json::error_code ec;
  p.write_some(bytes.data(), bytes.size(), ec);
  // Marks the end of input for a value that needs it, such as a bare number; a truncated object
  // becomes an error here.
  if (!ec && !p.done()) p.finish(ec);
  // Set before the type checks: [1] is complete but yields an empty status.
  if (complete) *complete = !ec && p.done();
  if (ec || !p.done()) return {};
  json::value v = p.release();
  if (auto* o = v.if_object())
    if (auto* s = o->if_contains(field::status))
      if (auto* t = s->if_string()) return std::string(*t);
  return {};
}

namespace {
struct LimitWord {
  int resource;
  std::string_view word;
};
constexpr LimitWord kLimitWords[] = {
    {RLIMIT_NPROC, "process-limit"}, {RLIMIT_AS, "address-space-limit"}, {RLIMIT_DATA, "data-limit"}};
}  // namespace

std::string_view limit_status(int resource) {
  for (const auto& l : kLimitWords)
    if (l.resource == resource) return l.word;
  return worker_status::worker_error;
}

int status_limit(std::string_view status) {
  for (const auto& l : kLimitWords)
    if (l.word == status) return l.resource;
  // Zero would not do: it is a valid resource number on Linux.
  return -1;
}

}  // namespace zarnik::helper
