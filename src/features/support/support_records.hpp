#pragma once
// The support conversation as the service describes it: the snapshot reader, the one merge that
// changes the stored conversation, and the small rules the chat's tasks share.
#include "service/api_error.hpp"
#include "service/support_socket.hpp"
#include "core/app_state.hpp"
#include "core/support_history.hpp"

#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zarnik::support {

using api::support_response_invalid_error;

// Reads one snapshot (an answer body or a socket text frame, already parsed). Changes nothing.
api::Result<SupportHistory> read_support_history(const boost::json::value& value);

// The only change of the stored conversation. Call with the AppState lock held; request a
// refresh after unlocking. A stored record is never changed in place: a changed conversation
// is installed as a new record, an unchanged one keeps the stored record and its identity.
// The stored conversation keeps its newest messages within kMaxStoredMessages and
// kMaxStoredBytes (the newest one always); when older ones were dropped, `hasMore` says so and
// they can be fetched again from the service's paged history.
void apply_support_snapshot(SupportState& state, SupportHistory snapshot, bool authoritative);

// What is kept of the service's texts, so that nothing stored or laid out grows with it: a
// received message text keeps at most kMaxReceivedUnits UTF-16 units (as the window lays them
// out), the cut mark included; twice what may be sent, and laid out in a bubble within a few
// milliseconds even as one unbroken word.
inline constexpr std::size_t kMaxReceivedUnits = 4000;
inline constexpr std::string_view kCutMark = "\u2026";  // one UTF-16 unit
inline constexpr std::size_t kMaxStoredMessages = 2000;
inline constexpr std::size_t kMaxStoredBytes = 2 * 1048576;

// The text as received when it is within kMaxReceivedUnits; else cut at the last grapheme
// boundary that leaves room for the mark (at a code point boundary when one cluster is longer)
// and marked with kCutMark.
std::string bounded_message_text(std::string_view text);

// What one message counts against kMaxStoredBytes: its text and its time stamp.
std::size_t stored_message_bytes(const SupportMessage& message);

// UTF-16 code units of a UTF-8 text (a character outside the BMP counts 2).
std::size_t utf16_length(std::string_view text);

inline constexpr std::size_t kMaxMessageUnits = 2000;
inline constexpr std::size_t kMaxReportBytes = 1048576;

// True when a failed request may still have reached the service.
bool support_outcome_uncertain(const api::ApiError& error);

// The clock time shown under a message: the ISO 8601 time in the local time zone as "HH:MM";
// when it does not parse, characters 12 to 16 of the text (empty when the text is shorter or
// a cut falls inside a character).
std::string message_time_text(std::string_view created_at);

}  // namespace zarnik::support
