#pragma once
// The connection profiles of the subscription and their cache in account.json.
#include <boost/json/value.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarnik {

struct Profile {
  std::string name;
  std::string country;
  std::string config;  // the whole proxy-engine configuration as compact JSON text
  bool automatic = false;
  bool lte = false;
  friend bool operator==(const Profile&, const Profile&) = default;
};

// Shared read-only by whoever holds it.
using ProfileList = std::shared_ptr<const std::vector<Profile>>;
ProfileList make_profile_list(std::vector<Profile> profiles = {});

struct ProfileCache {
  std::string uri;
  std::uint64_t fetched_at_ms = 0;
  ProfileList profiles = make_profile_list();
};

// Each reader returns nothing when the value does not have the record's shape.
boost::json::value to_json(const Profile& v);
boost::json::value to_json(const ProfileCache& v);
std::optional<Profile> profile_from_json(const boost::json::value& v);
std::optional<ProfileCache> profile_cache_from_json(const boost::json::value& v);

}  // namespace zarnik
