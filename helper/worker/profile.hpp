#pragma once
// The fixed rules that turn a profile into the configuration the proxy engine runs.
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zarnik::helper {

inline constexpr const char* kDnsOutboundTag = "ZARNIK-LINUX-DNS";
inline constexpr const char* kTunInboundTag = "zarnik-linux-tun";
// Public DNS-over-HTTPS resolver used when a profile brings no "dns" section.
inline constexpr const char* kDefaultDohServer = "https://1.1.1.1/dns-query";

// The configuration bytes, or nothing when the profile is refused.
std::optional<std::string> normalize_profile(std::string_view profile);
bool safe_profile_value(const boost::json::value& v);
// The remarks pattern: "белые списки", "white list" (one optional space) or the word "lte".
bool remarks_match(std::string_view remarks);

}  // namespace zarnik::helper
