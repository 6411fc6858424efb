#pragma once
// What a "hysteria" (version 2) outbound needs at run time: the server, the password, the TLS
// name and ALPN, the bandwidth hint and the optional salamander obfuscation.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarnik::engine {

struct HysteriaSettings {
  std::string address;  // IP literal or host name
  std::uint16_t port = 0;
  std::string auth;
  std::uint64_t up_bps = 0, down_bps = 0;  // bits per second; 0: unknown
  std::string server_name;                  // empty: the server address
  std::vector<std::string> alpn{"h3"};
  std::optional<std::string> salamander;    // obfuscation password
  // The QUIC library has no Brutal; "reno" and "cubic" are honoured, anything else runs BBR.
  enum class Congestion { bbr, reno, cubic } congestion = Congestion::bbr;
  std::uint32_t max_idle_timeout = 30;      // seconds
  std::uint32_t keep_alive = 0;             // seconds; 0: none
  std::uint32_t udp_idle_timeout = 60;      // seconds
  std::uint64_t stream_window = 8388608, max_stream_window = 8388608;
  std::uint64_t conn_window = 20971520, max_conn_window = 20971520;
};

}  // namespace zarnik::engine
