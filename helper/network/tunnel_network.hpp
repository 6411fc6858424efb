#pragma once
// The helper's changes to the system's network: resolver check, TUN device, split routes and
// per-link DNS, and taking all of it back.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/failure.hpp"
#include "network/netlink.hpp"
#include "unique_fd.hpp"

namespace zarnik::helper {

inline constexpr const char* kTunName = "zarnik-vpn";
inline constexpr unsigned kTunMtu = 1420;
inline constexpr const char* kTunDns = "198.18.0.2";
inline constexpr const char* kResolvectl = "/usr/bin/resolvectl";
inline constexpr const char* kResolvConf = "/etc/resolv.conf";
inline constexpr milliseconds kResolvectlLimit{3000};
// An undo step that fails is tried this many times in all, a moment apart.
inline constexpr int kUndoAttempts = 3;
inline constexpr milliseconds kUndoRetryPause{200};

struct AddedRoute {
  netlink::Prefix destination;
};

class TunnelNetwork {
 public:
  TunnelNetwork() = default;
  ~TunnelNetwork() { close(); }
  TunnelNetwork(const TunnelNetwork&) = delete;
  TunnelNetwork& operator=(const TunnelNetwork&) = delete;
  TunnelNetwork(TunnelNetwork&& o) noexcept { *this = std::move(o); }
  TunnelNetwork& operator=(TunnelNetwork&& o) noexcept;

  // The TUN device's queues, the first one first; they stay this object's.
  std::vector<int> queues() const;
  const netlink::Link& link() const { return link_; }
  const std::vector<AddedRoute>& routes() const { return routes_; }
  bool dns_touched() const { return dns_touched_; }
  const std::string& bootstrap_dns() const { return bootstrap_dns_; }

  Status configure_link();
  // Routes, then per-link DNS; stops between routes when `ctx` ends.
  Status activate(const Context& ctx);
  // Reverts DNS, removes the recorded routes last first, clears the device's persistence and
  // closes it. A step that fails is retried, then reported (base/report.hpp), and the rest
  // goes on; a second call does nothing.
  void close();

 private:
  friend Result<TunnelNetwork> open_network(std::size_t queues);
  std::vector<UniqueFd> queues_;
  netlink::Link link_;
  std::vector<AddedRoute> routes_;
  bool dns_touched_ = false;
  std::string bootstrap_dns_;
};

// Checks the resolver, then creates the TUN device with `queues` queues and sets up its link.
Result<TunnelNetwork> open_network(std::size_t queues);

Status verify_system_resolver();
bool uses_resolved_stub(std::string_view resolv_conf);
// The interface through which the system reaches `target` (any address when absent).
Result<std::string> physical_interface(const std::optional<netlink::IpAddress>& target, bool ipv6);
// The same choice over a given route list; `lookup` gives the link of an interface index.
Result<std::string> choose_interface(const std::vector<netlink::Route>& routes,
                                     const std::optional<netlink::IpAddress>& target,
                                     Result<netlink::Link> (*lookup)(int));
Result<std::string> current_resolver(const Context& ctx, const std::string& interface);
std::string dns_address(std::string_view line);
Result<std::string> resolve_ctl(const Context& ctx, const std::vector<std::string>& args);

}  // namespace zarnik::helper
