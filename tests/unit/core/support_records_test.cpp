/*
 * Tests the support conversation's data rules without a network. JSON is read into a
 * SupportHistory by a strict reader that also shortens long texts; apply_support_snapshot then
 * merges such a history into the SupportState, within bounds on count and bytes. The stored
 * history is a shared pointer to a const record, and its address changes only when the content
 * does, so several tests compare pointers. Two small rules follow: which errors leave an outcome
 * uncertain, and how a message time is shown.
 */
#include "localization/tr.hpp"
#include "features/support/support_records.hpp"
#include "service/utf8.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace zarnik::support {
namespace {

namespace json = boost::json;

// All messages share one time, so two of them are equal when id, text and role are.
SupportMessage msg(std::uint64_t id, std::string text = "t", std::string role = "support") {
  return SupportMessage{id, std::move(role), std::move(text), "2026-05-01T10:30:00Z"};
}

SupportHistory history(std::optional<std::uint64_t> ticket, std::vector<SupportMessage> messages,
                       std::string status = "open", bool has_more = false, bool blocked = false) {
  return SupportHistory{std::move(status), ticket, std::move(messages), has_more, blocked};
}

// Keeps the stored order and repeated ids, because the tests check both.
std::vector<std::uint64_t> ids(const SupportHistory& h) {
  std::vector<std::uint64_t> out;
  for (const auto& m : h.messages) out.push_back(m.id);
  return out;
}

// Missing and null optional fields mean the same: both first documents must equal one history
// without a ticket, and the unknown key "x" is ignored. The second part takes values at the edge:
// the largest 64-bit ticket number, an empty text and a repeated id.
TEST(SupportReader, AcceptsTheDocumentedShapes) {
  for (const char* text : {R"({"status":"empty","messages":[],"hasMore":false})",
                           R"({"status":"empty","ticketId":null,"messages":[],"hasMore":false,"blocked":null,"x":1})"}) {
    auto r = read_support_history(json::parse(text));
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(r.value(), history(std::nullopt, {}, "empty"));
  }
  auto r = read_support_history(json::parse(
      R"({"status":"open","ticketId":18446744073709551615,"hasMore":true,"blocked":true,
          "messages":[{"id":3,"role":"customer","text":"","createdAt":"x","extra":[]},{"id":3,"role":"support","text":"b","createdAt":"y"}]})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value().ticketId, 18446744073709551615ULL);
  EXPECT_TRUE(r.value().blocked);
  EXPECT_EQ(ids(r.value()), (std::vector<std::uint64_t>{3, 3}));  // duplicates kept as sent
  EXPECT_EQ(r.value().messages[0].text, "");
}

// One broken field refuses the whole document; nothing is repaired or left out. Which of the two
// texts appears depends on the place: a document or message that is not an object, or a message
// without a usable createdAt, gives the general API text, and the other broken fields give the
// support one.
TEST(SupportReader, RefusesEachBrokenField) {
  const std::string invalid_support = tr("invalid_support_response");
  const std::string invalid_api = tr("invalid_api_response");
  // A good message. The last case puts it before a broken one to show that it is not kept alone.
  const std::string ok_msg = R"({"id":1,"role":"support","text":"a","createdAt":"z"})";
  auto doc = [&](const std::string& fields) { return "{" + fields + "}"; };
  const std::string base = R"("status":"open","hasMore":false)";
  struct Case {
    std::string text;
    // Ids have to be written as positive integers. 1.0 and 1e2 are whole numbers in value, but the
    // parser yields a double for them, and they are refused like -1 and "7".
    std::string message;
  } cases[] = {
      {"[]", invalid_api},
      {"null", invalid_api},
      {doc(R"("status":"Open","messages":[],"hasMore":false)"), invalid_support},
      {doc(R"("messages":[],"hasMore":false)"), invalid_support},
      {doc(base + R"(,"messages":[],"ticketId":0)"), invalid_support},
      {doc(base + R"(,"messages":[],"ticketId":-1)"), invalid_support},
      {doc(base + R"(,"messages":[],"ticketId":1.0)"), invalid_support},
      {doc(base + R"(,"messages":[],"ticketId":1e2)"), invalid_support},
      {doc(base + R"(,"messages":[],"ticketId":"7")"), invalid_support},
      {doc(R"("status":"open","hasMore":false)"), invalid_support},
      {doc(R"("status":"open","messages":{},"hasMore":false)"), invalid_support},
      {doc(R"("status":"open","messages":[])"), invalid_support},
      {doc(R"("status":"open","messages":[],"hasMore":"no")"), invalid_support},
      {doc(base + R"(,"messages":[],"blocked":0)"), invalid_support},
      {doc(base + R"(,"messages":["m"])"), invalid_api},
      {doc(base + R"(,"messages":[5])"), invalid_api},
      {doc(base + R"(,"messages":[{"id":0,"role":"support","text":"a","createdAt":"z"}])"), invalid_support},
      {doc(base + R"(,"messages":[{"id":1.5,"role":"support","text":"a","createdAt":"z"}])"), invalid_support},
      {doc(base + R"(,"messages":[{"id":1,"role":"Support","text":"a","createdAt":"z"}])"), invalid_support},
      {doc(base + R"(,"messages":[{"id":1,"role":"support","text":null,"createdAt":"z"}])"), invalid_support},
      {doc(base + R"(,"messages":[{"id":1,"role":"support","text":"a","createdAt":""}])"), invalid_api},
      {doc(base + R"(,"messages":[{"id":1,"role":"support","text":"a"}])"), invalid_api},
      {doc(base + ",\"messages\":[" + ok_msg + ",7]"), invalid_api},
  };
  for (const auto& c : cases) {
    auto r = read_support_history(json::parse(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
    // The error comes from reading a document and not from an HTTP answer, so it carries no
    // status.
    EXPECT_FALSE(r.error().status) << c.text;
  }
}

// Repeats a piece n times; for a multi-byte character n counts characters, not bytes.
std::string times(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out.append(piece);
  return out;
}

// The bound counts UTF-16 units while the text is UTF-8, so bytes, characters and units all differ
// here. Every case states the exact result, and the loop also checks that it stays within the
// bound and is still valid UTF-8.
TEST(SupportReader, CutsLongTextsWithAMarkAtACharacterBoundary) {
  const std::string mark(kCutMark);
  const std::string ya = "\xD1\x8F";                // я, one UTF-16 unit in two bytes
  const std::string emoji = "\xF0\x9F\x98\x80";     // two UTF-16 units (a surrogate pair)
  const std::string acute = "\xCC\x81";             // a combining mark
  // A text of up to n units stays as it is. A longer one keeps at most n - 1 units, since the mark
  // takes one. With pairs that leaves an odd number of units, so n/2 - 1 pairs remain, n - 2
  // units, and the mark makes n - 1. In the case with a leading "a", 1 + (n - 2) + 1 fills the
  // bound exactly.
  const std::size_t n = kMaxReceivedUnits;
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"at the bound", times("a", n), times("a", n)},
      {"one over", times("a", n + 1), times("a", n - 1) + mark},
      {"two-byte characters at the bound", times(ya, n), times(ya, n)},
      {"two-byte characters over", times(ya, n + 1), times(ya, n - 1) + mark},
      {"pairs at the bound", times(emoji, n / 2), times(emoji, n / 2)},
      // One pair fewer and the mark: the last pair would not fit whole.
      {"pairs over", times(emoji, n / 2 + 1), times(emoji, n / 2 - 1) + mark},
      {"pair across the cut", "a" + times(emoji, n / 2), "a" + times(emoji, n / 2 - 1) + mark},
      // The cut would fall between a letter and its accent: the whole cluster goes.
      {"cluster across the cut", times("a", n - 2) + "e" + acute + times("a", 10), times("a", n - 2) + mark},
      // One cluster longer than the bound is cut between its code points.
      {"one long cluster", "e" + times(acute, n + 1000), "e" + times(acute, n - 2) + mark},
      {"a million", times("word ", 200000), times("word ", (n - 1) / 5) + std::string("word ", (n - 1) % 5) + mark},
  };
  // The "a million" case expects (n - 1) / 5 whole pieces of "word " and then the first (n - 1) %
  // 5 characters of one more, n - 1 units together, before the mark.
  for (const auto& c : cases) {
    const std::string out = bounded_message_text(c.text);
    EXPECT_EQ(out, c.expected) << c.name;
    EXPECT_LE(utf16_length(out), kMaxReceivedUnits) << c.name;
    EXPECT_TRUE(api::decode_utf8(out)) << c.name;
  }
  // The reader keeps only the cut text.
  json::object m{{"id", 1}, {"role", "support"}, {"text", times("x", 1000000)}, {"createdAt", "z"}};
  auto r = read_support_history(json::value{{"status", "open"}, {"messages", json::array{m}}, {"hasMore", false}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value().messages[0].text, times("x", n - 1) + mark);
}

// An authoritative snapshot comes from the stream: it overwrites messages with the same id and
// takes over status and flags, and one with another ticket replaces the conversation. A late
// answer may only add ids that are missing, and it is dropped if its ticket differs. Merged
// messages are sorted by id, while a replacing snapshot keeps the order it came in, such as 9, 4.
TEST(SupportMerge, StreamAndAnswerRules) {
  struct Case {
    const char* name;
    SupportHistory stored;
    SupportHistory incoming;
    bool authoritative;
    SupportHistory expected;
  } cases[] = {
      {"stream merges and takes status", history(7, {msg(1), msg(2, "old")}),
       history(7, {msg(2, "new"), msg(3)}, "closed", true, true), true,
       history(7, {msg(1), msg(2, "new"), msg(3)}, "closed", true, true)},
      {"late answer adds only", history(7, {msg(1), msg(2, "old")}),
       history(7, {msg(2, "new"), msg(3)}, "closed", true, true), false,
       history(7, {msg(1), msg(2, "old"), msg(3)})},
      {"new ticket replaces unmerged", history(7, {msg(1), msg(2)}), history(8, {msg(9), msg(4)}), true,
       history(8, {msg(9), msg(4)})},
      {"late answer of another ticket dropped", history(7, {msg(1)}), history(8, {msg(9)}), false,
       history(7, {msg(1)})},
      {"unordered stored merged in order", history(7, {msg(5), msg(3), msg(4)}), history(7, {msg(6)}), true,
       history(7, {msg(3), msg(4), msg(5), msg(6)})},
      {"repeated ids: last wins when authoritative", history(7, {msg(1)}),
       history(7, {msg(2, "a"), msg(2, "b")}), true, history(7, {msg(1), msg(2, "b")})},
      {"repeated ids: first wins otherwise", history(7, {msg(1)}), history(7, {msg(2, "a"), msg(2, "b")}),
       false, history(7, {msg(1), msg(2, "a")})},
      {"no ticket on both sides is the same ticket", history(std::nullopt, {msg(1)}),
       history(std::nullopt, {msg(2)}), false, history(std::nullopt, {msg(1), msg(2)})},
  };
  for (auto& c : cases) {
    SupportState s;
    s.history = std::make_shared<const SupportHistory>(c.stored);
    s.load_error = "x";
    // load_error is cleared in every case, even where the snapshot itself is dropped: some answer
    // did arrive.
    apply_support_snapshot(s, c.incoming, c.authoritative);
    EXPECT_EQ(*s.history, c.expected) << c.name;
    EXPECT_EQ(s.load_error, "") << c.name;
  }
}

// The pointer tells whether anything changed. A snapshot that brings nothing new must leave the
// same record in place, and a real change must make a new record and leave the old one untouched
// for whoever still holds it.
TEST(SupportMerge, IdentityOnlyChangesWithTheConversation) {
  SupportState s;
  apply_support_snapshot(s, history(8, {msg(2), msg(1)}), false);  // nothing stored: taken as it came
  ASSERT_TRUE(s.history);
  EXPECT_EQ(ids(*s.history), (std::vector<std::uint64_t>{2, 1}));
  // Holding a copy of the pointer keeps the first record alive, so its address cannot be reused by
  // a later one and make the comparison pass by accident.
  auto first = s.history;
  s.load_error = "failed";
  apply_support_snapshot(s, *first, true);
  EXPECT_EQ(s.history, first);
  EXPECT_EQ(s.load_error, "");
  // Merged equal (same messages in another order): still the stored record.
  apply_support_snapshot(s, history(8, {msg(1), msg(2)}), true);
  auto merged = s.history;
  // A page with only a part of the known messages removes nothing: message 1 stays although it is
  // missing here.
  apply_support_snapshot(s, history(8, {msg(2)}), true);
  EXPECT_EQ(s.history, merged);
  // Message 3 is new, so a new record is made; the old one, still held by merged, must not have
  // grown.
  apply_support_snapshot(s, history(8, {msg(3)}), true);
  EXPECT_NE(s.history, merged);
  EXPECT_EQ(ids(*merged), (std::vector<std::uint64_t>{1, 2}));  // the old record stays as it was
}

// Builds ticket 7 with the ids first to last, both included, and texts of the given size, so a
// test can reach the count bound or the byte bound separately.
SupportHistory numbered(std::uint64_t first, std::uint64_t last, std::size_t text_bytes = 1) {
  SupportHistory h = history(7, {});
  for (std::uint64_t id = first; id <= last; ++id) h.messages.push_back(msg(id, std::string(text_bytes, 'm')));
  return h;
}

// Adds up the sizes with the same function that the byte bound uses.
std::size_t stored_bytes(const SupportHistory& h) {
  std::size_t bytes = 0;
  for (const auto& m : h.messages) bytes += stored_message_bytes(m);
  return bytes;
}

// After a merge the oldest messages go until both bounds hold. The numbers belong to a bound of
// 2000 messages: 1 to 2000 plus 2001 to 2010 makes 2010, so the first ten go and 11 is the oldest
// kept. Old ids in a repeated snapshot do not come back once they lie before the kept range.
TEST(SupportMerge, KeepsTheNewestMessagesWithinTheBounds) {
  const std::size_t big = 3 * kMaxReceivedUnits;  // the most bytes of a text the reader hands over
  // The number of the longest messages that fit, counted by text and time. The byte case expects
  // the ids 401 - fit to 400, which are exactly fit messages.
  const std::size_t fit = kMaxStoredBytes / (big + msg(1).createdAt.size());
  struct Case {
    const char* name;
    SupportHistory stored;
    SupportHistory incoming;
    bool authoritative;
    std::uint64_t first, last;  // the kept ids, all between
  } cases[] = {
      {"count: live messages push the oldest out", numbered(1, 2000), numbered(2001, 2010), true, 11, 2010},
      {"count: a late answer too", numbered(1, 2000), numbered(1995, 2003), false, 4, 2003},
      {"count: older incoming ones are not kept", numbered(101, 2100), numbered(1, 2100), true, 101, 2100},
      {"bytes: long texts", numbered(1, 10, big), numbered(11, 400, big), true, 401 - fit, 400},
      {"first snapshot beyond the bounds", SupportHistory{}, numbered(1, 5000), true, 3001, 5000},
      {"another ticket beyond the bounds", numbered(1, 3), [] {
         auto h = numbered(1, 2500);
         h.ticketId = 8;
         return h;
       }(), true, 501, 2500},
  };
  for (auto& c : cases) {
    SupportState s;
    // An empty status marks the case in which nothing is stored yet; s.history then stays null.
    if (!c.stored.status.empty()) s.history = std::make_shared<const SupportHistory>(c.stored);
    apply_support_snapshot(s, c.incoming, c.authoritative);
    ASSERT_TRUE(s.history) << c.name;
    const auto kept = ids(*s.history);
    ASSERT_FALSE(kept.empty()) << c.name;
    EXPECT_EQ(kept.front(), c.first) << c.name;
    EXPECT_EQ(kept.back(), c.last) << c.name;
    // Front, back and size together show that the kept ids form one run without gaps.
    EXPECT_EQ(kept.size(), c.last - c.first + 1) << c.name;
    EXPECT_LE(kept.size(), kMaxStoredMessages) << c.name;
    EXPECT_LE(stored_bytes(*s.history), kMaxStoredBytes) << c.name;
    EXPECT_TRUE(s.history->hasMore) << c.name;  // older ones are at the service
  }
}

// Trimming must not make each repeated snapshot look like a change. The first call keeps 501 to
// 2500; sending the last page or all 2500 again ends in the same content, so the record keeps its
// address.
TEST(SupportMerge, ABoundedConversationKeepsItsRecordWhileNothingChanges) {
  SupportState s;
  apply_support_snapshot(s, numbered(1, 2500), true);
  auto full = s.history;
  ASSERT_EQ(full->messages.size(), kMaxStoredMessages);
  // The service's latest page again, and the whole conversation again: nothing new is kept.
  apply_support_snapshot(s, [] {
    // hasMore has to be true here: the trimmed record says so, and an authoritative false would
    // count as a change.
    auto h = numbered(2001, 2500);
    h.hasMore = true;
    return h;
  }(), true);
  EXPECT_EQ(s.history, full);
  apply_support_snapshot(s, numbered(1, 2500), true);
  EXPECT_EQ(s.history, full);
  // One message larger than the byte bound alone is still kept as the newest.
  SupportMessage huge = msg(2501, std::string(kMaxStoredBytes + 1, 'h'));
  // The newest message stays even if it alone breaks the byte bound, or the conversation would end
  // up empty. All older ones make room for it.
  apply_support_snapshot(s, history(7, {huge}), true);
  EXPECT_EQ(ids(*s.history), (std::vector<std::uint64_t>{2501}));
}

// Lengths are counted in UTF-16 units: one for each character up to U+FFFF, two beyond it. For the
// outcome rule, 408, 429 and 5xx are uncertain. A transport class makes a 400 uncertain too, but
// not a 302. Without a status the class decides alone: a timeout or an unreadable answer is
// uncertain, an invalid request or no class is not.
TEST(SupportRules, Utf16LengthAndUncertainOutcome) {
  EXPECT_EQ(utf16_length("abc"), 3u);
  EXPECT_EQ(utf16_length("\xD0\xAF"), 1u);          // Я
  EXPECT_EQ(utf16_length("\xE2\x82\xAC"), 1u);      // €
  EXPECT_EQ(utf16_length("\xF0\x9F\x98\x80"), 2u);  // an emoji outside the BMP

  auto e = [](std::optional<std::uint16_t> status, std::optional<std::string> cls) {
    return api::ApiError{"m", std::move(cls), std::nullopt, status};
  };
  struct Case {
    api::ApiError error;
    bool uncertain;
  } cases[] = {
      {e(302, "transport_timeout"), false}, {e(401, std::nullopt), false}, {e(403, std::nullopt), false},
      {e(404, std::nullopt), false},        {e(408, std::nullopt), true},  {e(429, std::nullopt), true},
      {e(500, std::nullopt), true},         {e(503, "x"), true},           {e(400, "transport_network"), true},
      {e(400, std::nullopt), false},        {e(std::nullopt, "invalid_response"), true},
      {e(std::nullopt, "transport_timeout"), true}, {e(std::nullopt, "invalid_request"), false},
      {e(std::nullopt, std::nullopt), false},
  };
  for (const auto& c : cases) EXPECT_EQ(support_outcome_uncertain(c.error), c.uncertain) << c.error.status.value_or(0);
}

// A time with an offset is converted to the local zone: 10:30 at +02:00 is 08:30 UTC and shows as
// 11:30, and 23:45 at -01:00 is 00:45 UTC of the next day, so 03:45. Seconds and the colon in the
// offset may be missing.
TEST(SupportRules, MessageTimeInTheLocalZone) {
  const char* old = std::getenv("TZ");
  // Copied, because the setenv below may invalidate the text that old points to. Afterwards old
  // only tells whether TZ was set at all.
  const std::string saved = old ? old : "";
  ::setenv("TZ", "UTC-3", 1);  // three hours east of UTC
  ::tzset();
  EXPECT_EQ(message_time_text("2026-05-01T10:30:00Z"), "13:30");
  EXPECT_EQ(message_time_text("2026-05-01T10:30:00.123+02:00"), "11:30");
  EXPECT_EQ(message_time_text("2026-05-01T23:45-0100"), "03:45");
  // Not a time with an offset: the cut of characters 12 to 16.
  EXPECT_EQ(message_time_text("2026-05-01T10:30:00"), "10:30");
  // The cut characters are shown without a check that they form a time.
  EXPECT_EQ(message_time_text("2026-05-01 99:99 whatever"), "99:99");
  // The text ends one character too early for the cut, so the result is empty and not "10:3".
  EXPECT_EQ(message_time_text("2026-05-01T10:3"), "");
  // The literal is split because a hex escape takes as many hex digits as follow: written in one
  // piece, the 0 would join \xA9. The two-byte character occupies bytes 11 and 12, so a cut from
  // byte 12 would begin with its second half.
  EXPECT_EQ(message_time_text("2026-05-01\xC3\xA9""0:30:00"), "");  // a cut inside a character
  // A variable that was unset must be unset again: an empty TZ is not the same as none.
  if (old) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace zarnik::support
