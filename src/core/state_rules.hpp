#pragma once
// Decisions on the locked state that several handlers and the render share.
#include "core/app_state.hpp"

#include <optional>
#include <string_view>

namespace zarnik {

// Milliseconds since the epoch of an RFC 3339 time ("2026-01-31T12:00:00Z", fractions and
// offsets allowed); nothing when the text is not one.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);

// A session is stored, an account cached with status exactly "active", not a trial, and its
// expiry absent or later than now (an unreadable expiry counts as passed).
bool subscription_is_active(const AppState& state, std::uint64_t now_ms);

// LTE mode is in force: the setting is on and the subscription is active.
bool lte_mode_in_force(const AppState& state, std::uint64_t now_ms);

// The cached profile a connect would use now, or none.
std::optional<Profile> choose_connect_profile(const AppState& state, std::uint64_t now_ms);

// Resets the process-picker group.
void reset_process_picker(ProcessPickerState& picker);

}  // namespace zarnik

namespace zarnik::support {

// Removes the conversation bound to a session (a new session was stored or it expired).
void clear_support_conversation(SupportState& state);

}  // namespace zarnik::support
