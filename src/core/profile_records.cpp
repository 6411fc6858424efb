/*
 * Converts connection profiles and their cached list to JSON and back. The cache embeds its
 * profiles as an array, and both readers pull every field first and check the Reader's ok flag
 * once at the end.
 */
#include "core/profile_records.hpp"

#include "core/json_fields.hpp"

namespace zarnik {
using namespace stored_json;

ProfileList make_profile_list(std::vector<Profile> profiles) {
  return std::make_shared<const std::vector<Profile>>(std::move(profiles));
}

json::value to_json(const Profile& v) {
  json::object o;
  o["name"] = v.name;
  o["country"] = v.country;
  o["config"] = v.config;
  o["automatic"] = v.automatic;
  o["lte"] = v.lte;
  return o;
}

json::value to_json(const ProfileCache& v) {
  json::object o;
  o["uri"] = v.uri;
  o["fetched_at_ms"] = v.fetched_at_ms;
  // A null list pointer is written as an empty array, so the writer never dereferences null.
  o["profiles"] = v.profiles ? list(*v.profiles) : json::array{};
  return o;
}

std::optional<Profile> profile_from_json(const json::value& v) {
  if (!v.is_object()) return std::nullopt;
  Reader r{v.get_object()};
  Profile out;
  r.get("name", out.name);
  r.get("country", out.country);
  r.get("config", out.config);
  r.get("automatic", out.automatic);
  r.get("lte", out.lte);
  if (!r.ok) return std::nullopt;
  return out;
}

std::optional<ProfileCache> profile_cache_from_json(const json::value& v) {
  if (!v.is_object()) return std::nullopt;
  Reader r{v.get_object()};
  ProfileCache out;
  std::vector<Profile> profiles;
  r.get("uri", out.uri);
  r.get("fetched_at_ms", out.fetched_at_ms);
  r.get_list("profiles", profiles, profile_from_json);
  if (!r.ok) return std::nullopt;
  // ProfileList points to a const vector, so the entries are gathered in a local vector first and
  // moved in here.
  out.profiles = make_profile_list(std::move(profiles));
  return out;
}

}  // namespace zarnik
