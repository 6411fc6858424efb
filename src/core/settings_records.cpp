/*
 * Maps the user's settings to JSON and back, handing the nested routing record to its own
 * converters and rejecting the record when the Reader's ok flag is lost.
 */
#include "core/settings_records.hpp"

#include "core/json_fields.hpp"

#include <cstdint>

namespace zarnik {
using namespace stored_json;

json::value to_json(const Settings& v) {
  json::object o;
  o["theme"] = v.theme;
  o["language"] = v.language;
  o["orbit_enabled"] = v.orbit_enabled;
  o["lte"] = v.lte;
  o["selected_profile"] = opt(v.selected_profile);
  o["app_routing"] = to_json(v.app_routing);
  return o;
}

std::optional<Settings> settings_from_json(const json::value& v) {
  if (!v.is_object()) return std::nullopt;
  Reader r{v.get_object()};
  Settings out;
  // The full int range is let through so that a number such as 7 becomes 0 below instead of
  // costing the other settings.
  r.get("theme", out.theme, INT32_MIN, INT32_MAX);
  if (out.theme < 0 || out.theme > 2) out.theme = 0;  // an unknown choice follows the desktop
  r.get("language", out.language);
  r.get("orbit_enabled", out.orbit_enabled);
  r.get("lte", out.lte);
  r.get("selected_profile", out.selected_profile);
  r.get_record("app_routing", out.app_routing, routing_lists_from_json);
  if (!r.ok) return std::nullopt;
  return out;
}

}  // namespace zarnik
