#pragma once
// A ping round: every profile of the current mode is probed over the physical interface and
// its result applied to the state while the round is still the current one.
#include "core/app_state.hpp"
#include "features/locations/ping/probe.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zarnik::ping {

// The lowest connect time over the profile's endpoints; nothing when none answered.
boost::asio::awaitable<std::pair<std::string, std::optional<std::uint64_t>>> probe_server(
    std::string name, std::string config, PhysicalInterfaces routes, std::shared_ptr<ProbeLimiter> limiter);

using RouteFinder = std::function<PhysicalInterfaces()>;

// Runs on a strand of the runtime. `find_routes` runs on the blocking pool (the system's own
// look-up when empty). Results are applied one server at a time while the round is current
// (pings checking, same round number, not closing) and the refresh generation is unchanged.
boost::asio::awaitable<void> run_ping_round(StateHandle state, std::vector<Profile> profiles,
                                            std::uint64_t round, std::uint64_t refresh_generation,
                                            RouteFinder find_routes = {});

// Starts run_ping_round on a new strand of the state's runtime.
void spawn_ping_round(const StateHandle& state, std::vector<Profile> profiles, std::uint64_t round,
                      std::uint64_t refresh_generation, RouteFinder find_routes = {});

}  // namespace zarnik::ping
