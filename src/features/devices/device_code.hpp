#pragma once
// The add-device panel's one-time device code: the request gate, the task that asks the service
// for a code, and the answer's checks. The countdown is the 100 ms tick's (tick_device_code).
#include "service/api_error.hpp"
#include "core/app_state.hpp"
#include "core/callbacks.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace boost::json {
class value;
}

namespace zarnik {

// Device-code countdown of the 100 ms tick: drops a code whose deadline passed (setting the
// expired mark); returns the texts the window shows.
struct DeviceCodeTexts {
  std::string code;
  bool shown = false;
  std::string expiry_text;
  bool pending = false;  // a code request runs
};
DeviceCodeTexts tick_device_code(AppState& state, Instant now);

}  // namespace zarnik

namespace zarnik::devices {

// generate-device-code, acting only while the add-device panel is open. Without an active
// subscription the notice "device_code_subscription_required" (kind 3); otherwise a request
// unless one runs, the previous one started less than 750 ms ago, the client is closing, another
// browser request is pending or no session is held.
void on_generate_device_code(const StateHandle& state, bool add_device_open, Instant now);

// pending-request-cancelled: a running request's answer is dropped; the code, its deadline and
// the expired mark go.
void on_pending_request_cancelled(const StateHandle& state);

struct IssuedCode {
  std::string code;             // six ASCII digits
  std::uint64_t expires_in = 0;  // seconds, 1..600
};
// The service's answer checked: an object with "code" of exactly six ASCII digits and
// "expires_in" an unsigned integer literal from 1 to 600.
std::optional<IssuedCode> read_issued_code(const boost::json::value& answer);
// The message key of a failed request.
const char* issue_failure_key(const api::ApiError& error);

// Takes the outcome of request `request_id` under the lock (dropped when stale).
void deliver_device_code(const StateHandle& state, std::uint64_t session_generation, std::uint64_t request_id,
                         const api::Result<boost::json::value>& outcome, Instant now);

void spawn_issue_device_code(const StateHandle& state, std::string session_token, std::uint64_t session_generation,
                             std::uint64_t request_id);

// Fills generateDeviceCode (reading the window's add-device flag through the port).
void install_handlers(CallbackHandlers& handlers);

}  // namespace zarnik::devices
