/*
 * Turns the service's JSON into bounded conversation records and merges them into the one held in
 * SupportState. A parsed answer goes through read_support_history, which cuts long texts on the
 * way and touches no state; its result is then handed to apply_support_snapshot under the AppState
 * lock. The merge puts both message lists in ascending id order, walks them from the newest end to
 * find what fits the stored bounds, and copies messages only when something changed. The remaining
 * functions measure texts, sort failed requests into certain and uncertain ones, and format a
 * message's time.
 */
#include "features/support/support_records.hpp"

#include "service/utf8.hpp"
#include "localization/tr.hpp"

#include <fmt/format.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <numeric>
#include <optional>

namespace zarnik::support {
namespace {

using api::ApiError;
namespace json = boost::json;

// A JSON integer of at least 1 (numbers with a fraction or an exponent are doubles here).
std::optional<std::uint64_t> positive_integer(const json::value& v) {
  // Both integer kinds are tested because Boost.JSON parses a number that fits a signed 64-bit
  // integer as int64 and only larger ones as uint64.
  if (v.is_uint64()) return v.get_uint64() > 0 ? std::optional<std::uint64_t>(v.get_uint64()) : std::nullopt;
  if (v.is_int64() && v.get_int64() > 0) return static_cast<std::uint64_t>(v.get_int64());
  return std::nullopt;
}

// Two records without a ticket id count as the same ticket.
bool same_ticket(const SupportHistory& a, const SupportHistory& b) { return a.ticketId == b.ticketId; }

// Ascending ids, each once: the order every merged conversation has.
bool ordered_unique(const std::vector<SupportMessage>& list) {
  // A hit is a neighbouring pair that is equal or descending, so ids 3, 5, 5 fail, while an empty
  // list or a single message passes.
  return std::adjacent_find(list.begin(), list.end(), [](const SupportMessage& a, const SupportMessage& b) {
           return a.id >= b.id;
         }) == list.end();
}

// UTF-8 continuation bytes have the form 10xxxxxx; any other byte starts a character. Both ends of
// the text count as boundaries.
bool utf8_boundary(std::string_view s, std::size_t at) {
  return at == 0 || at >= s.size() || (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80;
}

bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  // The length is checked before any byte is read, so callers may pass a position near or past the
  // end. After a failure `out` may hold a partial number and must not be used.
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Seconds since 1970 of "YYYY-MM-DDTHH:MM[:SS[.frac]](Z|+HH:MM|-HH:MM|+HHMM|-HHMM)".
std::optional<std::int64_t> parse_iso8601(std::string_view s) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The order matters: the size test comes before the separators are indexed directly, and 16
  // bytes is exactly the length of "YYYY-MM-DDTHH:MM".
  if (!digits(s, 0, 4, year) || s.size() < 16 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, hour) ||
      s[13] != ':' || !digits(s, 14, 2, minute))
    return std::nullopt;
  std::size_t at = 16;
  if (at < s.size() && s[at] == ':') {
    if (!digits(s, at + 1, 2, second)) return std::nullopt;
    at += 3;
    if (at < s.size() && (s[at] == '.' || s[at] == ',')) {
      ++at;
      const std::size_t start = at;
      while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
      // The fraction must have at least one digit, but its value is dropped because the result is
      // in whole seconds.
      if (at == start) return std::nullopt;
    }
  }
  // Second 60 is let through for leap seconds and is clamped to 59 in the final sum.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  if (at >= s.size()) return std::nullopt;  // no offset: the zone is unknown
  int offset = 0;
  if (s[at] == 'Z' || s[at] == 'z') {
    ++at;
  } else if (s[at] == '+' || s[at] == '-') {
    // The offset is what local time is ahead of UTC, so it is subtracted at the end: 12:00+03:00
    // gives an offset of 10800 and means 09:00 UTC.
    const int sign = s[at] == '-' ? -1 : 1;
    int oh = 0, om = 0;
    if (!digits(s, at + 1, 2, oh)) return std::nullopt;
    std::size_t next = at + 3;
    if (next < s.size() && s[next] == ':') ++next;
    if (!digits(s, next, 2, om) || oh > 23 || om > 59) return std::nullopt;
    at = next + 2;
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  // Anything left after the offset rejects the whole text.
  if (at != s.size()) return std::nullopt;
  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                           std::chrono::day(static_cast<unsigned>(day))};
  // The range test above lets day 31 pass for all months; this one rejects dates such as 30
  // February.
  if (!ymd.ok()) return std::nullopt;
  const std::int64_t days = sys_days(ymd).time_since_epoch().count();
  // For 1970-01-02T01:00+03:00 this is 86400 + 3600 - 10800 = 79200.
  return days * 86400 + hour * 3600 + minute * 60 + std::min(second, 59) - offset;
}

// Orders by id, one message per id: the last of equal ids when `last_wins`, else the first.
void order_unique(std::vector<SupportMessage>& list, bool last_wins) {
  // Lists that are already in order return here without allocating.
  if (ordered_unique(list)) return;
  // The position breaks ties (and so avoids libstdc++'s stable_sort and its deprecated buffer).
  std::vector<std::size_t> order(list.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&list](std::size_t a, std::size_t b) {
    return list[a].id != list[b].id ? list[a].id < list[b].id : a < b;
  });
  std::vector<SupportMessage> out;
  out.reserve(list.size());
  for (std::size_t at : order) {
    SupportMessage& m = list[at];
    // Equal ids are neighbours after the sort, in their original sequence. Ids 5, 3, 5 are visited
    // at positions 1, 0, 2, so the second 5 replaces the first when `last_wins` and is skipped
    // otherwise.
    if (!out.empty() && out.back().id == m.id) {
      if (last_wins) out.back() = std::move(m);
      continue;
    }
    out.push_back(std::move(m));
  }
  list = std::move(out);
}

// Where the union of two id-ordered lists starts when it keeps its newest messages within the
// stored bounds (the newest always), found from the newest end without copying anything.
struct NewestUnion {
  std::size_t a = 0;     // first kept index of the held list
  std::size_t b = 0;     // and of the incoming one
  bool changed = false;  // the kept union differs from the held list
  bool dropped = false;  // older messages were left out
};

// Both lists must be strictly ascending, because only their last unread entries are compared. With
// held 1, 2, 4 and incoming 3, 4 the picks are 4 (from both lists at once), 3, 2, 1.
NewestUnion newest_union(const std::vector<SupportMessage>& held, const std::vector<SupportMessage>& incoming,
                         bool incoming_wins) {
  std::size_t i = held.size(), j = incoming.size(), count = 0, bytes = 0;
  bool changed = false;
  while (i > 0 || j > 0) {
    const SupportMessage* pick = nullptr;
    bool novel = false;
    // The step is tentative: `i` and `j` move only once the pick has fitted, so after a break they
    // still mark the first kept entries.
    std::size_t ni = i, nj = j;
    if (j == 0 || (i > 0 && held[i - 1].id > incoming[j - 1].id)) {
      pick = &held[--ni];
    } else if (i == 0 || incoming[j - 1].id > held[i - 1].id) {
      pick = &incoming[--nj];
      novel = true;
    } else {
      --ni;
      --nj;
      pick = incoming_wins ? &incoming[nj] : &held[ni];
      // A shared id is news only when the incoming copy replaces the held one and differs from it.
      novel = incoming_wins && incoming[nj] != held[ni];
    }
    const std::size_t size = stored_message_bytes(*pick);
    // The `count > 0` test keeps the newest message even when it alone exceeds the byte bound. The
    // walk stops at the first message that does not fit, so the kept part has no holes.
    if (count > 0 && (count >= kMaxStoredMessages || bytes + size > kMaxStoredBytes)) break;
    ++count;
    bytes += size;
    changed = changed || novel;
    i = ni;
    j = nj;
  }
  // Held messages left over mean the stored list shrinks, which is a change. Incoming ones left
  // over were merely not taken: a full held list met by only older messages gives dropped without
  // changed.
  return {i, j, changed || i > 0, i > 0 || j > 0};
}

// The kept union in id order; the incoming messages are moved, the held ones copied.
std::vector<SupportMessage> take_union(const std::vector<SupportMessage>& held, std::vector<SupportMessage>& incoming,
                                       const NewestUnion& kept, bool incoming_wins) {
  std::vector<SupportMessage> out;
  // An upper bound, since an id found in both lists is counted twice.
  out.reserve(held.size() - kept.a + incoming.size() - kept.b);
  std::size_t i = kept.a, j = kept.b;
  while (i < held.size() || j < incoming.size()) {
    if (j == incoming.size() || (i < held.size() && held[i].id < incoming[j].id)) {
      out.push_back(held[i++]);
    } else if (i == held.size() || incoming[j].id < held[i].id) {
      out.push_back(std::move(incoming[j++]));
    } else {
      // A shared id yields one message, and both lists advance past it.
      out.push_back(incoming_wins ? std::move(incoming[j]) : held[i]);
      ++i;
      ++j;
    }
  }
  return out;
}

// A snapshot stored whole: as it came while within the bounds, else its newest messages in
// id order.
void keep_newest(SupportHistory& history) {
  std::size_t bytes = 0;
  for (const auto& m : history.messages) bytes += stored_message_bytes(m);
  if (history.messages.size() <= kMaxStoredMessages && bytes <= kMaxStoredBytes) return;
  // The union walk needs ascending unique ids, which a snapshot from the service need not have. Of
  // equal ids the later one stays.
  order_unique(history.messages, true);
  static const std::vector<SupportMessage> none;
  // With an empty held list the union is just the newest part of the snapshot, and `kept.b` is the
  // number of messages to cut from its front.
  const NewestUnion kept = newest_union(none, history.messages, true);
  // Removing duplicates may already have brought the list within the bounds; then nothing was lost
  // and hasMore stays as received.
  if (kept.b == 0) return;
  history.messages.erase(history.messages.begin(), history.messages.begin() + static_cast<std::ptrdiff_t>(kept.b));
  history.hasMore = true;
}

// The last grapheme boundary at or before `at` (a code point boundary of `text`); `at` itself
// when none lies after the start or the break rules are not at hand.
std::size_t grapheme_boundary_before(std::string_view text, std::size_t at) {
  // ICU calls do nothing once the status holds a failure, so one check after both opens covers
  // them. Positions in a UText over UTF-8 are byte offsets and can be used with `text` directly.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, decltype(&utext_close)> source(
      utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status), &utext_close);
  std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status),
                                                                &ubrk_close);
  if (U_FAILURE(status)) return at;
  ubrk_setUText(breaks.get(), source.get(), &status);
  if (U_FAILURE(status) || ubrk_isBoundary(breaks.get(), static_cast<std::int32_t>(at))) return at;
  const std::int32_t before = ubrk_preceding(breaks.get(), static_cast<std::int32_t>(at));
  // A result of 0 or UBRK_DONE means one cluster fills the whole kept part; cutting inside it is
  // preferred to keeping no text.
  return before > 0 ? static_cast<std::size_t>(before) : at;
}

}  // namespace

api::Result<SupportHistory> read_support_history(const json::value& value) {
  const auto* obj = value.if_object();
  // A value of the wrong overall shape gives the general API error, while most wrong fields give
  // the support-specific one.
  if (!obj) return api::invalid_api_response_error();
  SupportHistory out;
  const auto* status = obj->if_contains("status");
  if (!status || !status->is_string()) return support_response_invalid_error();
  const std::string_view word = status->get_string();
  if (word != "empty" && word != "open" && word != "closed") return support_response_invalid_error();
  out.status = std::string(word);
  // A missing or null id leaves the field at its default; zero, negative or fractional ids reject
  // the snapshot.
  if (const auto* ticket = obj->if_contains("ticketId"); ticket && !ticket->is_null()) {
    auto id = positive_integer(*ticket);
    if (!id) return support_response_invalid_error();
    out.ticketId = *id;
  }
  const auto* messages = obj->if_contains("messages");
  if (!messages || !messages->is_array()) return support_response_invalid_error();
  const auto* has_more = obj->if_contains("hasMore");
  if (!has_more || !has_more->is_bool()) return support_response_invalid_error();
  out.hasMore = has_more->get_bool();
  if (const auto* blocked = obj->if_contains("blocked"); blocked && !blocked->is_null()) {
    if (!blocked->is_bool()) return support_response_invalid_error();
    out.blocked = blocked->get_bool();
  }
  out.messages.reserve(messages->get_array().size());
  // One bad message rejects the whole snapshot, so a partly read conversation is not returned.
  for (const auto& element : messages->get_array()) {
    const auto* m = element.if_object();
    if (!m) return api::invalid_api_response_error();
    SupportMessage msg;
    const auto* id = m->if_contains("id");
    auto id_value = id ? positive_integer(*id) : std::nullopt;
    if (!id_value) return support_response_invalid_error();
    msg.id = *id_value;
    const auto* role = m->if_contains("role");
    if (!role || !role->is_string() || (role->get_string() != "support" && role->get_string() != "customer"))
      return support_response_invalid_error();
    msg.role = std::string(role->get_string());
    const auto* text = m->if_contains("text");
    if (!text || !text->is_string()) return support_response_invalid_error();
    // Cutting here means that the later byte counts and comparisons see the text as it will be
    // stored.
    msg.text = bounded_message_text(text->get_string());
    const auto* created = m->if_contains("createdAt");
    // Only presence is required; a time in an unexpected format is left to message_time_text.
    if (!created || !created->is_string() || created->get_string().empty()) return api::invalid_api_response_error();
    msg.createdAt = std::string(created->get_string());
    out.messages.push_back(std::move(msg));
  }
  return out;
}

// `authoritative` decides conflicts: when true, the snapshot's status, flags and message copies
// replace the stored ones; when false, it can only add messages whose ids are not yet held. The
// send tasks pass true when the revision has not moved since they noted it.
void apply_support_snapshot(SupportState& state, SupportHistory snapshot, bool authoritative) {
  state.load_error.clear();
  // With nothing stored there is nothing to conflict with, so the first snapshot is taken even
  // when it is not authoritative.
  if (!state.history) {
    keep_newest(snapshot);
    state.history = std::make_shared<const SupportHistory>(std::move(snapshot));
    return;
  }
  const SupportHistory& stored = *state.history;
  if (snapshot == stored) return;
  // Messages of different tickets are not mixed: an authoritative snapshot replaces the
  // conversation, and any other is ignored.
  if (!same_ticket(snapshot, stored)) {
    if (!authoritative) return;
    keep_newest(snapshot);
    state.history = std::make_shared<const SupportHistory>(std::move(snapshot));
    return;
  }
  order_unique(snapshot.messages, authoritative);
  // Only a first snapshot kept as it came can be out of order; its order is made once here.
  std::vector<SupportMessage> ordered_copy;
  const std::vector<SupportMessage>* held = &stored.messages;
  if (!ordered_unique(stored.messages)) {
    ordered_copy = stored.messages;
    order_unique(ordered_copy, true);
    held = &ordered_copy;
  }
  const NewestUnion kept = newest_union(*held, snapshot.messages, authoritative);
  SupportHistory merged;
  merged.ticketId = stored.ticketId;
  merged.status = authoritative ? snapshot.status : stored.status;
  // Dropping older messages forces hasMore to true even if the snapshot says false, because the
  // stored list no longer reaches back to the start.
  merged.hasMore = (authoritative ? snapshot.hasMore : stored.hasMore) || kept.dropped;
  merged.blocked = authoritative ? snapshot.blocked : stored.blocked;
  // If the stored list had to be reordered, a new record is installed even when the merge brought
  // nothing else.
  const bool same_messages = held == &stored.messages && !kept.changed;
  if (same_messages && merged.status == stored.status && merged.hasMore == stored.hasMore &&
      merged.blocked == stored.blocked)
    return;
  // Only the kept messages are copied, and only when something changed.
  merged.messages = take_union(*held, snapshot.messages, kept, authoritative);
  // `stored` and `held` refer into the old record, so it may be replaced only after the union has
  // been taken.
  state.history = std::make_shared<const SupportHistory>(std::move(merged));
}

std::string bounded_message_text(std::string_view text) {
  // A text of no more bytes than the bound has no more UTF-16 units either.
  if (text.size() <= kMaxReceivedUnits) return std::string(text);
  constexpr std::size_t keep_units = kMaxReceivedUnits - 1;  // the mark takes one
  std::size_t units = 0;
  // The full size doubles as "no cut found yet".
  std::size_t keep_end = text.size();
  for (std::size_t at = 0; at < text.size() && units <= kMaxReceivedUnits; ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if ((c & 0xC0) == 0x80) continue;  // inside a character
    const std::size_t width = c >= 0xF0 ? 2 : 1;
    // Marks the start of the first character that would pass 3999 units. After 3998 units a
    // two-unit character reaches 4000, so the cut falls before it. Counting goes on, because the
    // text may still end within 4000 and need no cut.
    if (keep_end == text.size() && units + width > keep_units) keep_end = at;
    units += width;
  }
  // More bytes than the bound need not mean more units: 3000 two-byte letters are 6000 bytes but
  // 3000 units, and come back whole.
  if (units <= kMaxReceivedUnits) return std::string(text);
  keep_end = grapheme_boundary_before(text, keep_end);
  std::string out;
  out.reserve(keep_end + kCutMark.size());
  out.append(text.substr(0, keep_end));
  out.append(kCutMark);
  return out;
}

std::size_t stored_message_bytes(const SupportMessage& message) {
  return message.text.size() + message.createdAt.size();
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    // A lead byte from 0xF0 starts a four-byte character, which UTF-16 writes as a surrogate pair.
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

bool support_outcome_uncertain(const ApiError& error) {
  // Status codes are judged before the error class, so a 404 is a certain failure whatever its
  // class, and a 503 an uncertain one.
  if (error.status) {
    const auto s = *error.status;
    if (s >= 300 && s <= 399) return false;
    if (s == 401 || s == 403 || s == 404) return false;
    if (s == 408 || s == 429) return true;
    if (s >= 500 && s <= 599) return true;
  }
  // Reached without a status or with one not listed above, such as 400; an error without a class
  // then counts as certain.
  const auto& c = error.error_class;
  return c && (*c == "invalid_response" || *c == "transport_timeout" || *c == "transport_network");
}

std::string message_time_text(std::string_view created_at) {
  if (auto secs = parse_iso8601(created_at)) {
    const std::time_t t = static_cast<std::time_t>(*secs);
    std::tm local{};
    if (::localtime_r(&t, &local)) return fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min);
  }
  // "2024-05-01T10:20" has no offset and does not parse, so its own "10:20" is shown without
  // conversion.
  if (created_at.size() < 16 || !utf8_boundary(created_at, 11) || !utf8_boundary(created_at, 16)) return {};
  return std::string(created_at.substr(11, 5));
}

}  // namespace zarnik::support
