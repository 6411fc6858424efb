/*
 * Finds the interface behind the default route of each address family and binds sockets to it.
 * `find_physical_default_route` runs `ip` once per family, reads its JSON into routes and ranks
 * them using attributes under sysfs. Only the interface index is kept from that, and
 * `bind_to_interface_index` turns it back into a current name later. The listing is parsed twice:
 * once into a document for the values, once as a token stream for repeated keys.
 */
#include "features/locations/ping/route.hpp"

#include "features/locations/ping/json_number.hpp"
#include "platform/spawn.hpp"
#include "unique_fd.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>

namespace zarnik::ping {
namespace json = boost::json;

namespace {

// Finds, for each element of a top-level array (or for a lone top-level value), whether `dev`
// or `metric` appears twice in that element's own object. The document model keeps only one
// of two equal keys, so this is read from the token stream.
struct DuplicateScan {
  // The parser requires these four limits of its handler; the largest `size_t` leaves sizes
  // unrestricted.
  constexpr static std::size_t max_object_size = std::size_t(-1);
  constexpr static std::size_t max_array_size = std::size_t(-1);
  constexpr static std::size_t max_key_size = std::size_t(-1);
  constexpr static std::size_t max_string_size = std::size_t(-1);

  bool top_is_array = false;
  int depth = 0;  // containers open around the current token
  // True between the parts of a string or number that arrives in pieces, so that it counts as one
  // value.
  bool in_scalar = false;
  std::string key;
  int dev_seen = 0;
  int metric_seen = 0;
  std::vector<bool> dup;  // per element

  // The depth at which elements begin: 1 inside a top-level array, 0 for a lone value.
  int element_level() const { return top_is_array ? 1 : 0; }
  // Runs at the start of every value except a top-level array, but only one at element level opens
  // a new entry and resets the counters. Deeper values belong to the element already open.
  void value_begin() {
    if (depth == element_level()) {
      dup.push_back(false);
      dev_seen = metric_seen = 0;
    }
  }
  void scalar_part() {
    if (!in_scalar) value_begin();
    in_scalar = true;
  }
  void scalar_end() {
    if (!in_scalar) value_begin();
    in_scalar = false;
  }
  using ec_t = boost::system::error_code;
  bool on_document_begin(ec_t&) { return true; }
  bool on_document_end(ec_t&) { return true; }
  bool on_array_begin(ec_t&) {
    // The outermost array is the listing itself, not an element, so it gets no entry in `dup`.
    if (depth == 0) top_is_array = true;
    else value_begin();
    ++depth;
    return true;
  }
  bool on_array_end(std::size_t, ec_t&) { --depth; return true; }
  bool on_object_begin(ec_t&) {
    value_begin();
    ++depth;
    return true;
  }
  bool on_object_end(std::size_t, ec_t&) { --depth; return true; }
  bool on_string_part(std::string_view, std::size_t, ec_t&) { scalar_part(); return true; }
  bool on_string(std::string_view, std::size_t, ec_t&) { scalar_end(); return true; }
  bool on_key_part(std::string_view s, std::size_t, ec_t&) { key.append(s); return true; }
  bool on_key(std::string_view s, std::size_t, ec_t&) {
    key.append(s);
    // For [{"dev":"a","dev":"b"}] the array raises `depth` to 1 and the object to 2, which is
    // element level plus one, so the second `dev` marks the entry. Keys of an object nested inside
    // the element arrive at depth 3 and are ignored.
    if (depth == element_level() + 1 && !dup.empty()) {
      if ((key == "dev" && ++dev_seen > 1) || (key == "metric" && ++metric_seen > 1)) dup.back() = true;
    }
    // Keys may arrive in parts that are appended, so the buffer must be empty before the next key.
    key.clear();
    return true;
  }
  bool on_number_part(std::string_view, ec_t&) { scalar_part(); return true; }
  bool on_int64(std::int64_t, std::string_view, ec_t&) { scalar_end(); return true; }
  bool on_uint64(std::uint64_t, std::string_view, ec_t&) { scalar_end(); return true; }
  bool on_double(double, std::string_view, ec_t&) { scalar_end(); return true; }
  bool on_bool(bool, ec_t&) { scalar_end(); return true; }
  bool on_null(ec_t&) { scalar_end(); return true; }
  bool on_comment_part(std::string_view, ec_t&) { return true; }
  bool on_comment(std::string_view, ec_t&) { return true; }

  static std::optional<std::vector<bool>> run(std::string_view text) {
    json::parse_options opt;
    // The same nesting limit as in `parse_whole`, so that this pass doesn't refuse a depth the
    // first one accepted.
    opt.max_depth = 128;
    json::basic_parser<DuplicateScan> p{opt};
    boost::system::error_code ec;
    // `false` says that no more input follows, which makes a truncated document an error. Text
    // after the document is not reported here; `parse_whole` has to refuse it first.
    p.write_some(false, text.data(), text.size(), ec);
    if (ec) return std::nullopt;
    return std::move(p.handler().dup);
  }
};

std::optional<json::value> parse_whole(std::string_view text) {
  boost::system::error_code ec;
  json::parse_options opt;
  opt.max_depth = 128;
  json::value v = json::parse(text, ec, {}, opt);
  if (ec) return std::nullopt;
  return v;
}

// Exactly one of `route` and `error` is filled on return. `duplicate_key` matters for the object
// form only, as the array form has no keys.
RouteRead read_route_value(const json::value& v, bool duplicate_key) {
  RouteRead r;
  if (v.is_array()) {
    const auto& a = v.get_array();
    if (a.size() != 2) {
      r.error = "invalid length " + std::to_string(a.size()) + ", expected struct Route with 2 elements";
      return r;
    }
    if (!a[0].is_string()) { r.error = "invalid type for dev, expected a string"; return r; }
    auto m = json_unsigned(a[1]);
    if (!m) { r.error = "invalid type for metric, expected u64"; return r; }
    r.route = Route{std::string(a[0].get_string()), *m};
    return r;
  }
  if (!v.is_object()) { r.error = "invalid type, expected struct Route"; return r; }
  // Checked before the fields are read, because the document no longer shows that a value was
  // overwritten.
  if (duplicate_key) { r.error = "duplicate field"; return r; }
  const auto& o = v.get_object();
  Route route;
  auto dev = o.find("dev");
  if (dev == o.end()) { r.error = "missing field `dev`"; return r; }
  if (!dev->value().is_string()) { r.error = "invalid type for dev, expected a string"; return r; }
  route.dev = std::string(dev->value().get_string());
  // Without `metric` the route keeps 0 and so ranks ahead of one with, say, 600.
  if (auto m = o.find("metric"); m != o.end()) {
    auto n = json_unsigned(m->value());
    if (!n) { r.error = "invalid type for metric, expected u64"; return r; }
    route.metric = *n;
  }
  r.route = std::move(route);
  return r;
}

std::optional<std::string> read_small_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  std::string s;
  char buf[256];
  // sysfs attributes are short; a bound keeps a strange file from costing anything.
  while (f && s.size() < 4096) {
    f.read(buf, sizeof buf);
    // The last read usually comes up short and sets the fail bit, yet its bytes are valid;
    // `gcount` tells how many there are.
    s.append(buf, static_cast<std::size_t>(f.gcount()));
  }
  // Only `bad` means a real read error. Testing `fail` would also reject each file that simply
  // ended.
  if (f.bad()) return std::nullopt;
  return s;
}

// The result points into the argument's text, which must outlive it.
std::string_view trim(std::string_view s) {
  // `isspace` is undefined for negative values, hence the cast.
  auto sp = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

RouteRead read_route(std::string_view element_json) {
  auto v = parse_whole(element_json);
  if (!v) return {std::nullopt, "invalid JSON"};
  auto dups = DuplicateScan::run(element_json);
  // A lone object yields exactly one entry, at the front.
  return read_route_value(*v, dups && !dups->empty() && dups->front());
}

std::optional<std::vector<Route>> read_route_listing(std::string_view text) {
  auto v = parse_whole(text);
  if (!v || !v->is_array()) return std::nullopt;
  auto dups = DuplicateScan::run(text);
  if (!dups) return std::nullopt;
  std::vector<Route> out;
  const auto& a = v->get_array();
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Both passes count elements in document order, so index `i` means the same element in each.
    bool dup = i < dups->size() && (*dups)[i];
    auto r = read_route_value(a[i], dup);
    if (r.route) out.push_back(std::move(*r.route));
  }
  return out;
}

bool valid_interface_name(std::string_view name) {
  // IFNAMSIZ includes the terminating NUL, so the longest name is one byte shorter.
  if (name.empty() || name.size() >= IFNAMSIZ) return false;
  if (name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == ':' || c == '\0' || std::isspace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::optional<std::uint32_t> parse_ifindex(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so `v` cannot overflow its 64 bits however long the text is.
    // "4294967296" is refused at its last digit, "4294967295" passes.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::optional<std::uint32_t> choose_interface(const std::vector<Route>& routes,
                                              const std::filesystem::path& sys) {
  struct Best {
    std::uint64_t metric;
    std::uint32_t index;
  };
  std::optional<Best> best;
  for (const auto& r : routes) {
    // The name comes from program output and is about to become a path component, so it is checked
    // before the join.
    if (!valid_interface_name(r.dev)) continue;
    const auto dir = sys / r.dev;
    auto idx_text = read_small_file(dir / "ifindex");
    if (!idx_text) continue;
    auto index = parse_ifindex(*idx_text);
    if (!index) continue;
    struct stat st {};
    // The kernel provides `tun_flags` only for TUN/TAP devices, so a successful `stat` rules the
    // device out.
    const bool usable = r.dev != "lo" && ::stat((dir / "tun_flags").c_str(), &st) != 0;
    auto oper = read_small_file(dir / "operstate");
    // A view into `oper`, which therefore has to live until the comparison below.
    const auto state = oper ? trim(*oper) : std::string_view{};
    const bool link_up = oper && (state == "up" || state == "unknown");
    if (*index == 0 || !usable || !link_up) continue;
    // With metrics 100, 100 and 600 on indexes 3, 2 and 1, index 2 wins: the metric decides first
    // and the index only breaks the tie, so the order of the listing doesn't matter.
    if (!best || r.metric < best->metric || (r.metric == best->metric && *index < best->index))
      best = Best{r.metric, *index};
  }
  if (!best) return std::nullopt;
  return best->index;
}

std::optional<ProgramOutput> run_program(const std::string& path, const std::vector<std::string>& args) {
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the pipe ends out of other programs started at the same time; a stray copy
  // of a write end would keep the reads below from ending.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::nullopt;
  // Owned from here on, so the early returns close whatever is already open.
  UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);
  std::string lc = "LC_ALL=C";
  // This is the child's whole environment: the C locale and nothing inherited. The array needs
  // writable strings, hence the named `lc`.
  char* envp[] = {lc.data(), nullptr};
  pid_t pid = -1;
  int rc = native::spawn_program(pid, path, args, {-1, out_write.get(), err_write.get()}, envp);
  // Only the child's copies of the write ends remain, so its exit ends the reads.
  out_write.reset();
  err_write.reset();
  if (rc != 0) return std::nullopt;

  ProgramOutput result;
  UniqueFd* ends[2] = {&out_read, &err_read};
  pollfd fds[2] = {{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    // Both streams are watched together. Reading one to its end first could hang, with the child
    // blocked on the other, full pipe.
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, since a hang-up can be reported without POLLIN and only the
      // read returning 0 ends the stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        // A route listing is small; keep reading past a limit but drop the excess.
        if (sinks[i]->size() < (1u << 22)) sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        ends[i]->reset();
        // `poll` skips negative descriptors, so the finished stream no longer wakes the loop while
        // the other one continues.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  // Closed before the wait: a child still writing then fails instead of blocking the wait.
  out_read.reset();
  err_read.reset();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal counts as failed, like one with a non-zero exit code.
  result.exited_zero = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

PhysicalInterfaces find_physical_default_route() {
  PhysicalInterfaces result;
  // The families are independent: when one pass fails, the other can still fill its field.
  for (const char* flag : {"-4", "-6"}) {
    auto run = run_program("/usr/sbin/ip", {"-j", flag, "route", "show", "table", "main", "default"});
    if (!run || !run->exited_zero) continue;
    auto routes = read_route_listing(run->out);
    if (!routes) continue;
    auto index = choose_interface(*routes);
    (flag[1] == '4' ? result.ipv4 : result.ipv6) = index;
  }
  return result;
}

namespace {

class NoRouteCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "zarnik.ping"; }
  std::string message(int) const override { return std::string(kNoPhysicalRoute); }
  // Lets callers compare the error with `std::errc::not_connected` without knowing this category.
  std::error_condition default_error_condition(int) const noexcept override {
    return std::make_error_condition(std::errc::not_connected);
  }
};

std::error_code no_route() {
  // Static because an error code keeps only a pointer to its category, and categories are compared
  // by address.
  static const NoRouteCategory cat;
  return {1, cat};
}

}  // namespace

std::error_code bind_to_interface_index(int fd, int family, const PhysicalInterfaces& routes,
                                        const std::filesystem::path& sys) {
  // Any family other than AF_INET6 is treated as IPv4.
  const auto& index = family == AF_INET6 ? routes.ipv6 : routes.ipv4;
  if (!index) return no_route();
  const std::string wanted = std::to_string(*index);
  std::error_code ec;
  std::filesystem::directory_iterator it(sys, ec);
  if (ec) return ec;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return no_route();
    const std::string name = it->path().filename().string();
    if (!valid_interface_name(name)) continue;
    auto text = read_small_file(it->path() / "ifindex");
    if (!text || trim(*text) != wanted) continue;
    // The socket option takes a name rather than an index, which is why the folder is searched
    // just before the call.
    if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.data(), static_cast<socklen_t>(name.size())) != 0)
      return {errno, std::system_category()};
    return {};
  }
  return no_route();
}

}  // namespace zarnik::ping
