#pragma once
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>

namespace zarnik::ping {

// A JSON integer that is not negative; fractions and exponent forms are not integers here.
inline std::optional<std::uint64_t> json_unsigned(const boost::json::value& v) {
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
  return std::nullopt;
}

}  // namespace zarnik::ping
