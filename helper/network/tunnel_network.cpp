/*
 * Sends the system's traffic and DNS through a TUN device and undoes it again. open_network reads
 * the current resolver first, then creates and configures the device; activate adds the routes and
 * points systemd-resolved at the tunnel; close reverses both and drops the device. TunnelNetwork
 * records the routes and DNS change for close to undo, and an empty queues_ marks an object with
 * nothing to undo. The free functions pick the physical interface and its DNS server from the
 * routing table and resolvectl's output.
 */
#include "network/tunnel_network.hpp"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <sstream>

#include "base/process.hpp"
#include "base/report.hpp"
#include "network/tun_device.hpp"

namespace zarnik::helper {
namespace {

// Adding and deleting a route must use the same value, or the delete would not match the route
// that activate made.
constexpr std::uint32_t kRoutePriority = 1;

// Dereferences the parse result unchecked, so it is meant for address literals that are known to
// parse.
netlink::Prefix prefix(const char* addr, int len) {
  return netlink::Prefix{*netlink::IpAddress::parse(addr), len};
}

const netlink::Prefix& route_at(std::size_t i) {
  static const netlink::Prefix routes[] = {prefix("0.0.0.0", 1), prefix("128.0.0.0", 1), prefix("::", 1),
                                           prefix("8000::", 1)};
  return routes[i];
}

std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has no specified content, so it is emptied before the next word.
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

}  // namespace

TunnelNetwork& TunnelNetwork::operator=(TunnelNetwork&& o) noexcept {
  if (this != &o) {
    // Undoes this object's own changes before taking over the other's; otherwise its routes and
    // DNS settings would stay behind with no record of them.
    close();
    // Leaves the source without queues, so its destructor's close returns at once and does not
    // undo what has moved here.
    queues_ = std::exchange(o.queues_, {});
    link_ = o.link_;
    routes_ = std::move(o.routes_);
    dns_touched_ = std::exchange(o.dns_touched_, false);
    bootstrap_dns_ = std::move(o.bootstrap_dns_);
  }
  return *this;
}

std::vector<int> TunnelNetwork::queues() const {
  std::vector<int> fds;
  for (const UniqueFd& q : queues_) fds.push_back(q.get());
  return fds;
}

bool uses_resolved_stub(std::string_view text) {
  bool seen = false;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    auto w = words(line);
    if (!w.empty() && w[0] == "nameserver") {
      if (w.size() >= 2 && (w[1] == "127.0.0.53" || w[1] == "127.0.0.54"))
        seen = true;
      else
        return false;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return seen;
}

Status verify_system_resolver() {
  std::ifstream in(kResolvConf, std::ios::binary);
  if (!in) return os_failure(std::string("open ") + kResolvConf, errno);
  std::stringstream s;
  s << in.rdbuf();
  if (in.bad()) return plain(std::string("read ") + kResolvConf);
  if (!uses_resolved_stub(s.str())) return plain("для системного VPN нужен локальный DNS systemd-resolved");
  return std::nullopt;
}

Result<std::string> choose_interface(const std::vector<netlink::Route>& routes,
                                     const std::optional<netlink::IpAddress>& target,
                                     Result<netlink::Link> (*lookup)(int)) {
  std::optional<std::string> best_name;
  // Starts below 0 so that a default route, whose length is 0, can become the first candidate.
  int best_len = -1;
  std::uint32_t best_priority = 0;
  for (const auto& r : routes) {
    if (r.type != RTN_UNICAST || r.out_index == 0) continue;
    int len = r.destination ? r.destination->length : 0;
    // A default route fits any target. A longer one counts only if it contains the target, so
    // without a target only default routes are left.
    if (len > 0 && !(target && r.destination->contains(*target))) continue;
    // The longest prefix wins, then the lowest priority number: of two default routes with 100 and
    // 600 the first is taken. On a full tie the earlier route stays.
    bool better = len > best_len || (len == best_len && r.priority < best_priority);
    if (!better) continue;
    auto link = lookup(r.out_index);
    // An unusable link is passed over before the best values change, so it cannot shadow a weaker
    // route that works. Skipping the tunnel itself keeps the answer physical while the tunnel's /1
    // routes are in place.
    if (!link || link->name == kTunName || (link->flags & IFF_LOOPBACK) || !(link->flags & IFF_UP)) continue;
    best_name = link->name;
    best_len = len;
    best_priority = r.priority;
  }
  if (!best_name) return plain("не найден физический сетевой интерфейс");
  return *best_name;
}

Result<std::string> physical_interface(const std::optional<netlink::IpAddress>& target, bool ipv6) {
  auto routes = netlink::main_routes(ipv6 ? AF_INET6 : AF_INET);
  if (!routes) return routes.error();
  return choose_interface(*routes, target, netlink::link_by_index);
}

// Gives the first usable server after the ": " of resolvectl's output, or an empty string. The
// colons inside an IPv6 address have no space after them, so they do not end the label.
std::string dns_address(std::string_view line) {
  auto colon = line.find(": ");
  if (colon == std::string_view::npos) return {};
  for (auto w : words(line.substr(colon + 2))) {
    auto hash = w.find('#');
    if (hash != std::string::npos) w.erase(hash);
    auto a = netlink::IpAddress::parse(w);
    // Words that are no address are skipped, and so is a loopback server, which would lead back to
    // a local resolver.
    if (!a || a->is_loopback() || a->is_unspecified() || a->is_multicast()) continue;
    return a->text();
  }
  return {};
}

Result<std::string> resolve_ctl(const Context& ctx, const std::vector<std::string>& args) {
  SpawnRequest req;
  req.path = kResolvectl;
  req.args = args;
  // A fixed environment with plain, untranslated, uncoloured output, which dns_address needs for
  // its parsing.
  req.env = {"PATH=/usr/sbin:/usr/bin", "LANG=C", "SYSTEMD_COLORS=0"};
  auto out = run_capture(ctx, req, kResolvectlLimit);
  if (!out) return wrapped("systemd-resolved (" + (args.empty() ? std::string() : args[0]) + "): ", out.error());
  return out;
}

// The interface's own servers come first. Otherwise only the "Global:" line is used, since the
// other lines belong to other links.
Result<std::string> current_resolver(const Context& ctx, const std::string& interface) {
  auto link = resolve_ctl(ctx, {"dns", interface});
  if (!link) return link.error();
  if (auto a = dns_address(*link); !a.empty()) return a;
  auto global = resolve_ctl(ctx, {"dns"});
  if (!global) return global.error();
  std::stringstream lines(*global);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() >= 7 && line.rfind("Global:", 0) == 0)
      if (auto a = dns_address(line); !a.empty()) return a;
  }
  return plain("у активной сети отсутствует DNS-сервер");
}

Result<TunnelNetwork> open_network(std::size_t count) {
  if (auto st = verify_system_resolver()) return *st;
  auto phys = physical_interface(std::nullopt, false);
  if (!phys) return phys.error();
  // No run's context reaches this function, so a root one is used; resolve_ctl still limits the
  // call to 3 s.
  auto none = Context::root();
  auto dns = current_resolver(*none, *phys);
  if (!dns) return dns.error();

  auto queues = create_tun_device(kTunName, count);
  if (!queues) return queues.error();
  TunnelNetwork net;
  // From here `net` owns the device, so the failures below can hand the cleaning up to close.
  net.queues_ = std::move(*queues);
  auto link = netlink::link_by_name(kTunName);
  if (!link) {
    net.close();
    return link.error();
  }
  net.link_ = *link;
  net.bootstrap_dns_ = *dns;
  if (auto st = net.configure_link()) {
    net.close();
    return *st;
  }
  return net;
}

Status TunnelNetwork::configure_link() {
  if (auto st = netlink::set_mtu(link_.index, kTunMtu)) return st;
  if (auto st = netlink::set_up(link_.index)) return st;
  if (auto st = netlink::add_address(link_.index, prefix("198.18.0.1", 30), false)) return st;
  return netlink::add_address(link_.index, prefix("fdfe:dcba:9876::1", 126), true);
}

Status TunnelNetwork::activate(const Context& ctx) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (ctx.done()) return ctx.reason();
    if (auto st = netlink::add_route(link_.index, route_at(i), kRoutePriority)) return st;
    // Recorded only after the kernel took it, so a failure halfway leaves close exactly the routes
    // that were added.
    routes_.push_back(AddedRoute{route_at(i)});
  }
  // Set before the first call: if a later one fails, the earlier settings are already in force and
  // close must revert them.
  dns_touched_ = true;
  // The "~." domain routes lookups for all names to this link's server.
  const std::vector<std::vector<std::string>> calls = {
      {"dns", kTunName, kTunDns}, {"domain", kTunName, "~."}, {"default-route", kTunName, "yes"}};
  for (const auto& args : calls) {
    auto r = resolve_ctl(ctx, args);
    if (!r) return r.error();
  }
  return std::nullopt;
}

namespace {

// Runs one undo step until it succeeds, at most kUndoAttempts times while `ctx` lasts; reports
// the last failure. A step that could not even start (no descriptor, no process) may a moment
// later.
template <class Step>
void undo(const Context& ctx, std::string_view what, Step step) {
  Status last;
  for (int attempt = 0; attempt < kUndoAttempts; ++attempt) {
    // The pause comes only between tries, so three failures wait 400 ms in all. If the context
    // ends during a pause, the failure of the last try is still reported.
    if (attempt > 0 && !ctx.sleep_for(kUndoRetryPause)) break;
    last = step();
    if (!last) return;
  }
  if (last) report(fmt::format("teardown: {} failed: {}", what, last->text));
}

// False only when the routing table could be read and holds no such route of the link.
bool route_present(int index, const netlink::Prefix& dst) {
  auto routes = netlink::main_routes(dst.address.family);
  // An unreadable table proves nothing, so the route counts as present and the failed delete is
  // tried again.
  if (!routes) return true;
  for (const auto& r : *routes)
    if (r.out_index == index && r.destination && r.destination->length == dst.length &&
        std::memcmp(r.destination->address.bytes, dst.address.bytes, dst.address.size()) == 0)
      return true;
  return false;
}

}  // namespace

void TunnelNetwork::close() {
  // Covers objects that were moved from, never opened or already closed, which makes the
  // destructor's call harmless after an explicit one.
  if (queues_.empty()) return;
  if (dns_touched_) {
    // All attempts together within the tool's own limit, not tied to the run.
    auto own = Context::root()->child(kResolvectlLimit);
    undo(*own, "resolvectl revert", [&]() -> Status {
      auto r = resolve_ctl(*own, {"revert", kTunName});
      return r ? Status{} : Status{r.error()};
    });
    dns_touched_ = false;
  }
  // The network must be restored even when the run has been cancelled, so these steps have a
  // context of their own.
  auto none = Context::root();
  for (auto it = routes_.rbegin(); it != routes_.rend(); ++it)
    undo(*none, fmt::format("removing the route {}/{}", it->destination.address.text(), it->destination.length),
         [&]() -> Status {
           auto st = netlink::delete_route(link_.index, it->destination, kRoutePriority);
           if (st && !route_present(link_.index, it->destination)) return std::nullopt;  // gone already
           return st;
         });
  routes_.clear();
  // Whoever held the device may have made it persistent; it must go with the last descriptor.
  undo(*none, "clearing the device's persistence", [&]() -> Status {
    // Needs an open queue, so it comes before the clearing below, which closes the descriptors and
    // also marks this object as closed.
    if (ioctl(queues_.front().get(), TUNSETPERSIST, 0) != 0) return os_failure("TUNSETPERSIST", errno);
    return std::nullopt;
  });
  queues_.clear();
}

}  // namespace zarnik::helper
