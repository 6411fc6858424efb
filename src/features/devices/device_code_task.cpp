/*
 * Runs the request for a device code as a detached coroutine on the state's executor. The spawning
 * call gives its caller nothing to wait for; the outcome, a reply or an error, goes to
 * deliver_device_code together with the session generation and request id the caller passed in.
 */
#include "service/coroutine_pragmas.hpp"
#include "features/devices/device_code.hpp"

#include "service/api_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json.hpp>

namespace zarnik::devices {
namespace {

// Asks the service for a one-time code; the code is never journaled.
boost::asio::awaitable<void> issue_device_code(StateHandle state, std::string token, std::uint64_t generation,
                                               std::uint64_t request_id) {
  // Holds the error that is delivered when there is no API client or the path cannot be joined, so
  // both cases still report an outcome.
  api::Result<boost::json::value> outcome = api::invalid_api_response_error();
  if (state->api) {
    if (auto target = api::join_api_path(*state->api, "/api/mobile/app-login/device-code")) {
      api::RequestOptions options{.body = boost::json::value(boost::json::object()), .session_token = std::move(token)};
      outcome = co_await api::api_request(*state->api, std::move(*target), api::Method::post, std::move(options));
    }
  }
  deliver_device_code(state, generation, request_id, outcome, Clock::now());
}

}  // namespace

void spawn_issue_device_code(const StateHandle& state, std::string session_token, std::uint64_t session_generation,
                             std::uint64_t request_id) {
  boost::asio::co_spawn(state->executor,
                        issue_device_code(state, std::move(session_token), session_generation, request_id),
                        boost::asio::detached);
}

}  // namespace zarnik::devices
