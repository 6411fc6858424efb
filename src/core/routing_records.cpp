/*
 * Converts the stored routing mode and its application lists to JSON and back. Writing and parsing
 * share one word table, and a mode word outside it is carried in unknown_mode, so loading and then
 * saving keeps it. The readers fill a fresh record and hand it out only if the Reader's ok flag
 * still holds at the end.
 */
#include "core/routing_records.hpp"

#include "core/json_fields.hpp"

namespace zarnik {
using namespace stored_json;

namespace {

constexpr WordTable<RoutingMode, 3> kRoutingModeWords{
    {{{RoutingMode::System, "system"}, {RoutingMode::Exclude, "exclude"}, {RoutingMode::Include, "include"}}},
    "system"};

}  // namespace

std::string_view routing_mode_word(RoutingMode mode) { return kRoutingModeWords.word(mode); }
std::optional<RoutingMode> parse_routing_mode(std::string_view word) { return kRoutingModeWords.parse(word); }

std::vector<RoutedApplication> StoredRoutingLists::list_in_force() const {
  switch (mode) {
    case RoutingMode::Exclude: return excluded;
    case RoutingMode::Include: return included;
    case RoutingMode::System: break;
  }
  return {};
}

json::value to_json(const RoutedApplication& v) {
  return json::object{{"name", v.name}, {"path", v.path}};
}

json::value to_json(const StoredRoutingLists& v) {
  json::object o;
  // The unknown word wins over mode, so code that sets a new mode must also clear unknown_mode, or
  // the old word is written again.
  if (v.unknown_mode) o["mode"] = *v.unknown_mode;
  else o["mode"] = routing_mode_word(v.mode);
  o["excluded"] = list(v.excluded);
  o["included"] = list(v.included);
  return o;
}

std::optional<RoutedApplication> routed_application_from_json(const json::value& v) {
  if (!v.is_object()) return std::nullopt;
  Reader r{v.get_object()};
  RoutedApplication out;
  r.get("name", out.name);
  r.get("path", out.path);
  if (!r.ok) return std::nullopt;
  return out;
}

std::optional<StoredRoutingLists> routing_lists_from_json(const json::value& v) {
  if (!v.is_object()) return std::nullopt;
  Reader r{v.get_object()};
  StoredRoutingLists out;
  if (auto* m = r.find("mode")) {
    // A mode that is not a string rejects the record, while an unknown string leaves mode at
    // System.
    if (!m->is_string()) return std::nullopt;
    if (auto mode = parse_routing_mode(m->get_string())) out.mode = *mode;
    else out.unknown_mode = std::string(m->get_string());
  }
  r.get_list("excluded", out.excluded, routed_application_from_json);
  r.get_list("included", out.included, routed_application_from_json);
  if (!r.ok) return std::nullopt;
  return out;
}

}  // namespace zarnik
