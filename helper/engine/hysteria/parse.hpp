#pragma once
#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/hysteria/settings.hpp"

namespace zarnik::engine::hysteria {

// Reads one "hysteria" outbound (its "settings" and "streamSettings"); throws std::runtime_error
// with the reason for anything it cannot run.
HysteriaSettings parse_outbound(const boost::json::object& outbound, const std::string& where);

// "100 mbps", "20mb", "1g", "1000000" (bits per second without a unit); nullopt when malformed
// or below 65535 bps (0 stays 0).
std::optional<std::uint64_t> parse_bandwidth(std::string_view text);

}  // namespace zarnik::engine::hysteria
