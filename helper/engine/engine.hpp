#pragma once
// The proxy engine as the worker sees it: load a JSON configuration, create an instance, start it
// on the inherited TUN descriptor, close it. Every outgoing socket passes the dialer control first.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zarnik::engine {

// Environment settings the engine reads when it starts.
inline constexpr const char* kAssetDirEnv = "ZARNIK_ENGINE_ASSETS";  // folder of geoip.dat, geosite.dat
// Descriptors of the TUN device's queues, comma-separated ("3" or "3,4,5"); each queue is read
// and written by one of the engine's loops.
inline constexpr const char* kTunFdEnv = "ZARNIK_ENGINE_TUN_FD";

struct Error {
  std::string message;
};

// How many event loops an instance runs on this machine: fewer than the cores (a quarter of them,
// at least one, left over), at most 16. A TUN device for the engine has as many queues.
std::size_t loop_count();
// The value of kTunFdEnv naming `fds`, and the descriptors a value names (empty when it is
// malformed).
std::string tun_fd_list(const std::vector<int>& fds);
std::vector<int> parse_tun_fd_list(std::string_view text);

// Called with the raw socket of every outgoing connection (and every DNS query socket) before it
// connects; `network` is "tcp" or "udp", `address` is "ip:port" ("[ip]:port" for IPv6).
// A returned error aborts that connection.
using DialerControl =
    std::function<std::variant<std::monostate, Error>(std::string_view network, std::string_view address, int fd)>;

struct Config;  // a loaded, checked configuration

// `format` must be "json". An error means the profile cannot be run.
std::variant<std::shared_ptr<const Config>, Error> load_config(std::string_view format, std::string_view bytes);

// Installs the hook for all instances made afterwards.
void register_dialer_control(DialerControl control);

// The engine's own stub resolver sends every query to this address at port 53 (through the dialer
// control). Empty text or an unparsable address is an error.
std::variant<std::monostate, Error> set_bootstrap_dns(std::string_view address);

class Instance {
 public:
  virtual ~Instance() = default;
  // Starts inbounds and outbounds; an error when it cannot run.
  virtual std::variant<std::monostate, Error> start() = 0;
  // Stops all of the engine's work; safe to call more than once.
  virtual void close() = 0;
};

std::variant<std::unique_ptr<Instance>, Error> create_instance(std::shared_ptr<const Config> config);

}  // namespace zarnik::engine
