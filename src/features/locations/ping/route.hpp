#pragma once
// The physical default route of each address family and binding probe sockets to it, so that a
// latency probe measures the machine's own network also while the tunnel is up.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zarnik::ping {

// One element of `ip -j route show` output.
struct Route {
  std::string dev;
  std::uint64_t metric = 0;
  friend bool operator==(const Route&, const Route&) = default;
};

// An element read, or the reason it could not be.
struct RouteRead {
  std::optional<Route> route;
  std::string error;
};

// Reads one element: an object with `dev` (text, required) and `metric` (unsigned, optional),
// other keys ignored, a repeated `dev` or `metric` refused; or the array form [dev, metric].
// `element_json` is the element's own JSON text.
RouteRead read_route(std::string_view element_json);

// Reads a whole listing: one JSON array, white space around it allowed. Nothing when the text
// is not such an array; otherwise one entry per element, unreadable elements left out (one bad
// entry must not hide the family's other routes).
std::optional<std::vector<Route>> read_route_listing(std::string_view text);

// Whether `name` may be a network interface name, checked before it becomes a path below the
// sysfs folder: 1 to 15 bytes, not "." or "..", no '/', ':', NUL or white space.
bool valid_interface_name(std::string_view name);

// Unsigned 32-bit decimal with surrounding white space trimmed and one optional leading '+'.
std::optional<std::uint32_t> parse_ifindex(std::string_view text);

struct PhysicalInterfaces {
  std::optional<std::uint32_t> ipv4;
  std::optional<std::uint32_t> ipv6;
  friend bool operator==(const PhysicalInterfaces&, const PhysicalInterfaces&) = default;
};

inline const std::filesystem::path kSysClassNet = "/sys/class/net";

// The best usable route of one listing: lowest metric, then lowest interface index, among
// routes whose device has an index other than 0, is not "lo", not a TUN/TAP device and whose
// link is up (operstate "up" or "unknown").
std::optional<std::uint32_t> choose_interface(const std::vector<Route>& routes,
                                              const std::filesystem::path& sys_class_net = kSysClassNet);

// Output of a finished program run.
struct ProgramOutput {
  bool exited_zero = false;
  std::string out;
  std::string err;
};

// Runs a program by absolute path with an argument vector (no shell), standard input from
// /dev/null, both output streams captured. Nothing when it cannot be started.
std::optional<ProgramOutput> run_program(const std::string& path, const std::vector<std::string>& args);

// Runs `/usr/sbin/ip -j -4|-6 route show table main default` and chooses per family. Blocking;
// never fails: a family whose listing fails stays absent.
PhysicalInterfaces find_physical_default_route();

// Binds a fresh socket of the family to the interface that carries that family's physical
// default route, found again by its index (its name may have changed since the listing).
// Fails with not-connected "No physical default route" when there is none.
std::error_code bind_to_interface_index(int fd, int family, const PhysicalInterfaces& routes,
                                        const std::filesystem::path& sys_class_net = kSysClassNet);

// The text of the error above.
inline constexpr std::string_view kNoPhysicalRoute = "No physical default route";

}  // namespace zarnik::ping
