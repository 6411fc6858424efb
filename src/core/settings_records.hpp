#pragma once
// settings.json: the user's choices.
#include "core/routing_records.hpp"

#include <boost/json/value.hpp>

#include <optional>
#include <string>

namespace zarnik {

// theme: 0 follow the desktop, 1 light, 2 dark.
struct Settings {
  int theme = 0;
  std::string language = "system";
  bool orbit_enabled = true;
  bool lte = false;
  std::optional<std::string> selected_profile;
  StoredRoutingLists app_routing;
  friend bool operator==(const Settings&, const Settings&) = default;
};

boost::json::value to_json(const Settings& v);
// Nothing when the value does not have the record's shape; an unknown theme reads as 0.
std::optional<Settings> settings_from_json(const boost::json::value& v);

}  // namespace zarnik
