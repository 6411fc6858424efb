/*
 * Runs one accepted connect or disconnect as a detached task and journals its context and outcome.
 * The caller has already begun the operation under the lock; the task checks that number before it
 * calls the helper, waits without the lock, then locks again and lets the transition accept or
 * drop the answer. Only an accepted answer reaches the journal and the window.
 */
#include "service/profiles.hpp"
#include "core/journal.hpp"
#include "features/connection/connection.hpp"
#include "core/connection_rules.hpp"
#include "platform/helper_client/tunnel_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <fmt/format.h>

#include <cctype>

namespace zarnik {
using connection::is_current;

namespace {

// The casts are needed because std::isalpha is undefined for a negative char, which a byte of
// UTF-8 text can be.
bool is_two_letters(std::string_view s) {
  return s.size() == 2 && std::isalpha(static_cast<unsigned char>(s[0])) &&
         std::isalpha(static_cast<unsigned char>(s[1]));
}

// A stored country takes precedence over the name and is not retried by name when malformed: "de"
// gives "de", "Germany" gives "unknown". An automatic profile gets a country only when it is also
// an LTE one.
std::string country_word(const Profile& p) {
  if (p.automatic && !p.lte) return "unknown";
  if (!p.country.empty()) return is_two_letters(p.country) ? p.country : "unknown";
  std::string code = api::country_code_for_name(p.name);
  return is_two_letters(code) ? code : "unknown";
}

}  // namespace

std::string connect_context_line(const Profile& profile, std::size_t app_count, RoutingMode mode) {
  return fmt::format("connect_context country={} automatic={} lte={} app_mode={} app_count={}",
                     country_word(profile), profile.automatic, profile.lte,
                     routing_mode_word(mode), app_count);
}

void log_connect_context(const Profile& profile, std::size_t app_count, RoutingMode mode) {
  journal_log("app", "info", connect_context_line(profile, app_count, mode));
}

void start_vpn_operation(const StateHandle& state, std::uint64_t operation, bool disconnect,
                         std::optional<Profile> profile, RoutingInForce routing) {
  if (!disconnect && profile) log_connect_context(*profile, routing.apps.size(), routing.mode);
  request_ui_refresh(state);
  boost::asio::co_spawn(state->executor,
                        vpn_operation_task(state, operation, disconnect, std::move(profile)),
                        boost::asio::detached);
}

boost::asio::awaitable<void> vpn_operation_task(StateHandle state, std::uint64_t operation,
                                                bool disconnect, std::optional<Profile> profile) {
  const Instant start = Clock::now();
  // A newer operation or the closing may come between the spawn and this first step; then the
  // helper is not called. The temporary lock ends with the condition, before any await.
  if (!is_current(*state->lock(), operation)) co_return;

  bool connected = false;
  std::string outcome_text;
  // A connect that came without a profile also takes this branch, so the other one can read
  // profile->config.
  if (disconnect || !profile) {
    auto stopped = co_await disconnect_tunnel(*state->tunnel);
    auto s = state->lock();
    if (!connection::disconnect_answered(*s, operation, std::move(stopped))) co_return;
    connected = s->connection.connected();
    outcome_text = s->connection.status_text;
  } else {
    auto result = co_await connect_tunnel(*state->tunnel, profile->config);
    // A stale result is dropped; a helper it started stays in the slot for the next stop.
    auto s = state->lock();
    if (!connection::connect_answered(*s, operation, std::move(result))) co_return;
    connected = s->connection.connected();
    outcome_text = s->connection.status_text;
  }

  // An accepted answer that left the status text empty counts as success. The text was copied
  // under the lock, so the journal is written without it.
  const bool ok = outcome_text.empty();
  journal_log("app", ok ? "info" : "warn",
              fmt::format("vpn_operation outcome={} connected={} elapsed_ms={}", ok ? "ok" : "error",
                          connected, connection::elapsed_ms(start)));
  request_ui_refresh(state);
}

}  // namespace zarnik
