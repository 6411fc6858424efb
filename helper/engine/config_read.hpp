#pragma once
// Reading the configuration's JSON: every refusal is thrown as a Refusal with its reason, which
// the loader turns into an error at the top.
#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zarnik::engine::config_read {

namespace json = boost::json;

struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void refuse(const std::string& what) { throw Refusal(what); }

inline const json::object& as_object(const json::value& v, std::string_view where) {
  if (!v.is_object()) refuse(fmt::format("{} must be an object", where));
  return v.get_object();
}

// Keys outside `known` are refused: an option the engine does not know is one it cannot honour.
inline void only_keys(const json::object& o, std::string_view where, std::initializer_list<std::string_view> known) {
  for (const auto& kv : o) {
    if (std::find(known.begin(), known.end(), std::string_view(kv.key())) == known.end())
      refuse(fmt::format("{}: unsupported key \"{}\"", where, std::string_view(kv.key())));
  }
}

// A present, non-null value, or null.
inline const json::value* find(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || it->value().is_null()) return nullptr;
  return &it->value();
}

inline std::string get_string(const json::object& o, std::string_view key, std::string_view where,
                              std::string def = {}) {
  auto v = find(o, key);
  if (!v) return def;
  if (!v->is_string()) refuse(fmt::format("{}.{} must be a text", where, key));
  return std::string(v->get_string());
}

inline bool get_bool(const json::object& o, std::string_view key, std::string_view where, bool def = false) {
  auto v = find(o, key);
  if (!v) return def;
  if (!v->is_bool()) refuse(fmt::format("{}.{} must be true or false", where, key));
  return v->get_bool();
}

}  // namespace zarnik::engine::config_read
