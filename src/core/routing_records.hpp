#pragma once
// The stored application routing of settings.json: its mode and its two lists.
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarnik {

enum class RoutingMode : int { System = 0, Exclude = 1, Include = 2 };
std::string_view routing_mode_word(RoutingMode mode);
std::optional<RoutingMode> parse_routing_mode(std::string_view word);

struct RoutedApplication {
  std::string name;
  std::string path;
  friend bool operator==(const RoutedApplication&, const RoutedApplication&) = default;
};

struct StoredRoutingLists {
  RoutingMode mode = RoutingMode::System;
  std::vector<RoutedApplication> excluded;
  std::vector<RoutedApplication> included;
  // A stored mode word this client does not know: read as "system", written back unchanged
  // until the user picks a mode.
  std::optional<std::string> unknown_mode;
  friend bool operator==(const StoredRoutingLists&, const StoredRoutingLists&) = default;
  // The list in force for the mode: excluded, included, or empty for "system".
  std::vector<RoutedApplication> list_in_force() const;
};

// Each reader returns nothing when the value does not have the record's shape.
boost::json::value to_json(const RoutedApplication& v);
boost::json::value to_json(const StoredRoutingLists& v);
std::optional<RoutedApplication> routed_application_from_json(const boost::json::value& v);
std::optional<StoredRoutingLists> routing_lists_from_json(const boost::json::value& v);

}  // namespace zarnik
