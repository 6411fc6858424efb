/*
 * Parses JSON text and writes values back in one canonical form, so the order of members in the
 * input does not affect the output. Writing recurses through write_value, which appends to a
 * single string and passes a failure up from any depth.
 */
#include "service/json_util.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace zarnik::api {

std::optional<boost::json::value> parse_json_document(std::string_view text) {
  boost::json::parse_options options;
  options.max_depth = 128;
  boost::system::error_code ec;
  // Malformed text, excess depth and trailing content all end in ec and give none. When a key is
  // repeated in one object, its last value stays.
  boost::json::value v = boost::json::parse(text, ec, {}, options);
  if (ec) return std::nullopt;
  return v;
}

namespace {

// Wrapping the text in a JSON value leaves quoting and escaping to the library.
void write_string(std::string& out, boost::json::string_view s) {
  out += boost::json::serialize(boost::json::value(s));
}

// Returns false at the first number that is not finite. out then holds a partial text, which
// write_sorted_json discards.
bool write_value(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::object: {
      const auto& obj = v.get_object();
      std::vector<const boost::json::key_value_pair*> members;
      members.reserve(obj.size());
      for (const auto& kv : obj) members.push_back(&kv);
      // Keys of one object are unique, so a plain sort gives the stable order.
      std::sort(members.begin(), members.end(),
                       [](auto* a, auto* b) { return a->key() < b->key(); });
      out.push_back('{');
      bool first = true;
      for (const auto* kv : members) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, kv->key());
        out.push_back(':');
        if (!write_value(out, kv->value())) return false;
      }
      out.push_back('}');
      break;
    }
    case boost::json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        if (!write_value(out, e)) return false;
      }
      out.push_back(']');
      break;
    }
    case boost::json::kind::string: write_string(out, v.get_string()); break;
    case boost::json::kind::int64: out += fmt::format("{}", v.get_int64()); break;
    case boost::json::kind::uint64: out += fmt::format("{}", v.get_uint64()); break;
    case boost::json::kind::double_: {
      // Keep a fraction marker so that 2.0 reads back as a fraction, not as the integer 2.
      if (!std::isfinite(v.get_double())) return false;
      std::string d = fmt::format("{}", v.get_double());
      // A bare 2 becomes 2.0, while 0.5 and 1e+30 already carry a marker and stay as they are.
      if (d.find_first_of(".eE") == std::string::npos) d += ".0";
      out += d;
      break;
    }
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case boost::json::kind::null: out += "null"; break;
  }
  return true;
}

}  // namespace

std::optional<std::string> write_sorted_json(const boost::json::value& value) {
  std::string out;
  if (!write_value(out, value)) return std::nullopt;
  return out;
}

}  // namespace zarnik::api
