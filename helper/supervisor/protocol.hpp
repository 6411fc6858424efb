#pragma once
// The supervisor's side of the line protocol: the helper's error codes and their texts, and
// the input reader.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/failure.hpp"
#include "base/reply_line.hpp"

namespace zarnik::helper {

// The helper's error codes with the messages written for them.
namespace code {
inline constexpr const char* admin_required = "admin_required";
inline constexpr const char* regular_session = "regular_session";
inline constexpr const char* user_missing = "user_missing";
inline constexpr const char* regular_user = "regular_user";
inline constexpr const char* profile_missing = "profile_missing";
inline constexpr const char* interface_failed = "interface_failed";
inline constexpr const char* core_prepare_failed = "core_prepare_failed";
inline constexpr const char* core_start_failed = "core_start_failed";
inline constexpr const char* core_start_timeout = "core_start_timeout";
inline constexpr const char* profile_unsupported = "profile_unsupported";
inline constexpr const char* core_tunnel_failed = "core_tunnel_failed";
inline constexpr const char* network_config_failed = "network_config_failed";
inline constexpr const char* server_unreachable = "server_unreachable";
inline constexpr const char* disconnected = "disconnected";
}  // namespace code

// The coded error for codes whose message stands alone.
Failure helper_error(std::string_view c);
// The coded error for the two codes whose message ends with the cause's text.
Failure helper_error(std::string_view c, Failure cause);
// The message text of a code ("" for unknown codes); "%w" marks where a cause goes.
std::string_view helper_message(std::string_view c);

// What the input reader hands over: the profile bytes or an error.
struct Input {
  std::optional<std::string> profile;
  std::optional<Failure> error;
};

// Reads the first line of `fd` into `out`, then watches for the stop request (a further line,
// end of input or a read error) and cancels `stop` then. Runs on its own thread.
void read_input(int fd, std::shared_ptr<Slot<Input>> out, std::shared_ptr<Context> stop);

}  // namespace zarnik::helper
