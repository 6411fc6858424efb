#pragma once
// Stored and exchanged JSON as text: compact, keys in insertion order, depth limit 128.
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zarnik {

// Compact text of a JSON value (keys in insertion order).
std::string json_text(const boost::json::value& v);
// Parses a whole text with the depth limit 128; nothing on any syntax error or trailing data.
std::optional<boost::json::value> parse_json_text(std::string_view text);

}  // namespace zarnik
