#pragma once
// Proof that an ordinary HTTPS request leaves through the TUN device and is answered with 204.
#include <cstdint>
#include <memory>

#include "base/context.hpp"
#include "base/failure.hpp"
#include "network/netlink.hpp"

namespace zarnik::helper {

inline constexpr const char* kProbeHost = "connectivitycheck.gstatic.com";
inline constexpr const char* kProbePath = "/generate_204";
inline constexpr const char* kCaBundle = "/etc/ssl/certs/ca-certificates.crt";
inline constexpr milliseconds kProofWindow{16000};
inline constexpr milliseconds kAttemptLimit{6000};
inline constexpr milliseconds kAttemptPause{350};
inline constexpr milliseconds kProbeConnectLimit{4000};
inline constexpr milliseconds kProbeHandshakeLimit{5000};

// Milliseconds to the first good answer. Ends early when `worker_exit` fills (the worker ended)
// or `run` ends.
Result<std::int64_t> wait_for_traffic(const Context& run, const std::shared_ptr<Slot<int>>& worker_exit,
                                      int tun_index);
// One attempt: resolve, then probe up to two addresses of each family routed through the TUN.
Result<std::int64_t> verify_traffic(const Context& attempt, int tun_index);
// One probe of one address.
Status verify_https_peer(const Context& ctx, const netlink::IpAddress& address);

}  // namespace zarnik::helper
