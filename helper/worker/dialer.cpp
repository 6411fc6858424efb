#include "worker/dialer.hpp"

#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <string>

#include "engine/engine.hpp"
#include "network/netlink.hpp"
#include "network/tunnel_network.hpp"

namespace zarnik::helper {
namespace {

std::optional<netlink::IpAddress> host_of(std::string_view address) {
  std::string_view host;
  std::string_view port;
  if (!address.empty() && address.front() == '[') {
    auto close = address.find(']');
    if (close == std::string_view::npos || close + 1 >= address.size() || address[close + 1] != ':')
      return std::nullopt;
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
  } else {
    auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;  // IPv6 needs brackets
  }
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
  return netlink::IpAddress::parse(std::string(host));
}

}  // namespace

Status protect_socket(std::string_view, std::string_view address, int fd) {
  auto ip = host_of(address);
  if (!ip) return plain("address " + std::string(address) + ": not an IP address and port");
  netlink::IpAddress a = ip->unmapped();
  if (a.is_loopback()) return std::nullopt;
  auto name = physical_interface(a, a.family == AF_INET6);
  if (!name) return name.error();
  if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name->c_str(), static_cast<socklen_t>(name->size())) != 0)
    return os_failure("bind to " + *name, errno);
  return std::nullopt;
}

Status configure_physical_dialer(std::string_view bootstrap_dns) {
  auto ip = netlink::IpAddress::parse(std::string(bootstrap_dns));
  if (!ip) return plain("ParseAddr(\"" + std::string(bootstrap_dns) + "\"): not an IP address");
  // The engine's resolver sends every query to that address, each socket through the hook.
  if (auto r = engine::set_bootstrap_dns(ip->text()); std::holds_alternative<engine::Error>(r))
    return plain(std::get<engine::Error>(r).message);
  engine::register_dialer_control(
      [](std::string_view network, std::string_view address, int fd) -> std::variant<std::monostate, engine::Error> {
        if (auto st = protect_socket(network, address, fd)) return engine::Error{st->text};
        return std::monostate{};
      });
  return std::nullopt;
}

}  // namespace zarnik::helper
