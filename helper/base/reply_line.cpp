#include "base/reply_line.hpp"

#include <unistd.h>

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
  return json::serialize(o) + "\n";
}

Status write_line(int fd, std::string_view line) {
  while (!line.empty()) {
    ssize_t n = ::write(fd, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure("write", errno);
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

Status send(int fd, std::string_view status, std::string_view message) {
  return write_line(fd, encode_event(Event{std::string(status), std::string(message), {}, 0}));
}

Status send_error(int fd, const Failure& f) {
  return write_line(fd, encode_event(Event{std::string(helper_protocol::status::error), f.text, f.code, 0}));
}

std::string decode_status(std::string_view bytes, bool* complete) {
  json::parse_options opt;
  opt.max_depth = kJsonMaxDepth;
  json::stream_parser p({}, opt);
  json::error_code ec;
  p.write_some(bytes.data(), bytes.size(), ec);
  if (!ec && !p.done()) p.finish(ec);
  if (complete) *complete = !ec && p.done();
  if (ec || !p.done()) return {};
  json::value v = p.release();
  if (auto* o = v.if_object())
    if (auto* s = o->if_contains(field::status))
      if (auto* t = s->if_string()) return std::string(*t);
  return {};
}

}  // namespace zarnik::helper
