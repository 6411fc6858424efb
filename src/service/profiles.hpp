#pragma once
#include "service/api_client.hpp"
#include "core/profile_records.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zarnik::api {

using zarnik::Profile;
using zarnik::ProfileList;

// The subscription hosts: ZARNIK_SUBSCRIPTION_HOSTS (comma-separated) or the built-in ones.
std::vector<std::string> subscription_hosts();

// The link trimmed and checked; an error with tr("invalid_subscription_link") otherwise.
Result<std::string> validate_subscription_link(std::string_view link);

bool valid_hardware_id(std::string_view hwid);

// True when a JSON value names a server that is not this machine.
bool has_usable_address(const boost::json::value& value);

// The kept configurations of one downloaded answer, in order.
Result<std::vector<Profile>> parse_profiles(const boost::json::value& answer);

// Download and parse; `still_wanted` is polled while the download runs.
boost::asio::awaitable<Result<ProfileList>> fetch_profiles(const ApiClient& client, std::string link,
                                                           std::string hardware_id, StillWanted still_wanted = {});

std::string country_code_for_name(std::string_view name);

}  // namespace zarnik::api
