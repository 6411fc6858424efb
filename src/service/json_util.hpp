#pragma once
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zarnik::api {
// One JSON document, optionally surrounded by blanks, tabs, CR and LF; at most 128 levels deep.
std::optional<boost::json::value> parse_json_document(std::string_view text);
// Compact JSON with the members of every object in ascending byte order of their keys;
// none when a number cannot be written.
std::optional<std::string> write_sorted_json(const boost::json::value& value);
}  // namespace zarnik::api
