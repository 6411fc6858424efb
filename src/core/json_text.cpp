/*
 * Converts between JSON values and text with Boost.JSON; parse failures arrive in an error code,
 * so malformed text yields nothing instead of throwing.
 */
#include "core/json_text.hpp"

#include <boost/json.hpp>

namespace zarnik {
namespace json = boost::json;

std::string json_text(const json::value& v) { return json::serialize(v); }

std::optional<json::value> parse_json_text(std::string_view text) {
  json::parse_options po;
  po.max_depth = 128;
  boost::system::error_code ec;
  json::value v = json::parse(text, ec, {}, po);
  if (ec) return std::nullopt;
  return v;
}

}  // namespace zarnik
