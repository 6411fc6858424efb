#pragma once
// The core's side of the support chat: the live stream task and its registration, sending a
// message or the VPN report, and the handlers of the chat's window callbacks.
#include "service/api_error.hpp"
#include "core/app_state.hpp"
#include "core/callbacks.hpp"
#include "core/support_history.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarnik::support {

// The stream's clock values; tests shorten them.
struct StreamTimings {
  std::chrono::steady_clock::duration read_idle = std::chrono::seconds(75);
  std::chrono::milliseconds backoff_base{1000};
};
StreamTimings& stream_timings();

inline constexpr std::uint32_t kBackoffMaxShift = 5;
inline constexpr std::uint64_t kFailureLogEvery = 12;
// Bounds of one gap fill; what was gathered up to them is delivered.
inline constexpr int kGapFillMaxPages = 20;
inline constexpr std::size_t kGapFillMaxMessages = 2000;
inline constexpr std::size_t kGapFillMaxBytes = 2 * 1048576;

// The wait after a failed attempt: base << min(attempt, 5), plus 2 x r ms.
std::chrono::milliseconds backoff_delay(std::uint32_t attempt, std::uint8_t random_byte,
                                        std::chrono::milliseconds base = std::chrono::milliseconds(1000));

// The one stream task (see the slot in app_state.hpp) runs while the chat is on screen as the
// window last reported it, a session is held and no close runs, for the session's current
// generation. The window's report: kept in the slot, then the task is spawned, kept or aborted.
void start_support_stream(const StateHandle& state, bool on_screen);
// The same for every other change of what the task needs (a session begun or ended, a close
// begun or given up); the state's wiring lends it to the session and the close.
void follow_support_stream(const StateHandle& state);

// What the stream records of one result, under the AppState lock.
void record_stream_failure(SupportState& support, const api::ApiError& error);
void record_stream_snapshot(SupportState& support, SupportHistory snapshot);

// The gap fill: older messages between `after_id` and the snapshot's first message, fetched
// page by page and put in front of the snapshot's own. Failures stop it quietly.
boost::asio::awaitable<void> fill_history_gap(const ApiClient& client, std::string session_token,
                                              SupportHistory& snapshot, std::uint64_t after_id,
                                              std::function<bool()> still_wanted = {});

// The stream itself, unregistered (start_support_stream spawns and registers it).
boost::asio::awaitable<void> support_stream_task(StateHandle state, std::uint64_t session_generation,
                                                 std::string session_token);

// ---- handlers (main thread) ----

// support-chat-shown: starts the stream for the on-screen flag, then wakes a waiting back-off
// while a load failure is shown.
void on_support_chat_shown(const StateHandle& state, bool on_screen);
// send-support-message: checks, marks and starts the send; `window` empties the composer after
// a confirmed send.
void on_send_support_message(const StateHandle& state, std::string_view text, WindowPort window);
// send-vpn-report: checks, marks and starts the upload.
void on_send_vpn_report(const StateHandle& state);

// The tasks, exposed for tests.
boost::asio::awaitable<void> send_support_message(StateHandle state, std::string session_token, std::string text,
                                                  std::string client_id, std::uint64_t session_generation,
                                                  std::uint64_t revision, WindowPort window);
boost::asio::awaitable<void> send_support_report(StateHandle state, std::string session_token,
                                                 std::uint64_t session_generation,
                                                 std::optional<PendingSupportReport> pending);

// The composer text the window keeps.
inline constexpr std::string_view kComposerProperty = "supportComposerText";

// Fills supportChatShown, sendSupportMessage and sendVpnReport (deleteAccountRequested is the
// account page's).
void install_handlers(CallbackHandlers& handlers);

}  // namespace zarnik::support
