/*
 * Plays scripted HTTP replies and WebSocket frames to the support chat's stream and checks what it
 * leaves in AppState and the journal. A test sets its scripts first and then shows the chat,
 * because showing it starts a background task that fetches a socket token, connects to /support-ws
 * and merges the snapshots it receives. Scripts given with push serve one connection apiece, in
 * order, before the script given with set, which serves the rest. The task runs beside the test,
 * so results are waited for with f.wait and state is read through with_state.
 */
#include "support_fixture.hpp"

#include "connection_journal.hpp"
#include "demo_support.hpp"
#include "features/support/support_records.hpp"
#include "service/support_socket.hpp"
#include "core/journal.hpp"
#include "core/lifecycle.hpp"
#include "features/session/session.hpp"
#include "localization/tr.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <tuple>

namespace zarnik {
namespace {

using test::Reply;
using test::SocketScript;
using test::SocketStep;
using testing::frames;
using testing::snapshot_json;
namespace json = boost::json;
using Ids = std::vector<std::uint64_t>;

// Compares whole lines, so a caller has to spell out every field, with the elapsed time written as
// N.
bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// GoogleTest builds a new object for each test, so the fixture f starts afresh. Both helpers go
// through the one entry point that tells the stream whether the chat is on screen.
class SupportStreamTest : public ::testing::Test {
 protected:
  void show() { support::start_support_stream(f.state(), true); }
  void hide() { support::start_support_stream(f.state(), false); }
  testing::SupportFixture f;
};

TEST_F(SupportStreamTest, HistoryThenLiveMessages) {
  // Both kinds of keep-alive, the text "ping" and the protocol ping, come before the snapshot and
  // must not be taken for one.
  f.sockets().set("/support-ws", frames({SocketStep::text("ping"), SocketStep::ping(),
                                         SocketStep::text(snapshot_json(7, {1, 2}))}));
  show();
  // Read without waiting: the call to show has to set the flag itself, before any frame has
  // arrived.
  EXPECT_TRUE(f.with_state([](AppState& s) { return s.support.loading; }));
  ASSERT_TRUE(f.wait([&] { return f.stored_ids() == Ids{1, 2}; }));
  EXPECT_FALSE(f.with_state([](AppState& s) { return s.support.loading; }));
  // Three frames came but only the snapshot counts as a revision.
  EXPECT_EQ(f.with_state([](AppState& s) { return s.support.revision; }), 1u);

  // Live: out of order and repeated ids come merged, ascending and once each.
  ASSERT_TRUE(f.wait([&] { return f.sockets().open_sockets("/support-ws") == 1; }));
  // Stored 1, 2 merged with 4, 3, 3, 2 gives 1, 2, 3, 4: the 2 is already held and the second 3 is
  // a repeat.
  f.sockets().broadcast("/support-ws", snapshot_json(7, {4, 3, 3, 2}));
  ASSERT_TRUE(f.wait([&] { return f.stored_ids() == Ids{1, 2, 3, 4}; }));
  // The same snapshot again keeps the stored record.
  auto before = f.with_state([](AppState& s) { return s.support.history; });
  f.sockets().broadcast("/support-ws", snapshot_json(7, {1, 2, 3, 4}));
  // The revision counts snapshots taken in, not changes: history, merge and repeat make 3. Waiting
  // for it makes sure the repeat was handled before the records are compared.
  ASSERT_TRUE(f.wait([&] { return f.with_state([](AppState& s) { return s.support.revision; }) == 3u; }));
  // Compares pointers, not contents. The copy in before keeps the old record alive, so a new
  // record could not turn up at the same address.
  EXPECT_EQ(f.with_state([](AppState& s) { return s.support.history; }), before);
  // One token request means that everything above came over a single connection.
  EXPECT_EQ(f.service().requests_to("/api/mobile/support/socket").size(), 1u);
}

TEST_F(SupportStreamTest, ReconnectsAfterADropAndFillsTheGap) {
  testing::JournalWatch journal;
  // The first connection stores 9 and 10 and drops. The next snapshot starts at 15 and says that
  // older messages exist, which is what calls for a gap fill.
  f.sockets().push("/support-ws", frames({SocketStep::text(snapshot_json(7, {9, 10})), SocketStep::drop()}));
  f.sockets().set("/support-ws", frames({SocketStep::text(snapshot_json(7, {15, 16}, true))}));
  // Older pages: 11-14 before the snapshot's first id, then what the page repeats past it is dropped.
  f.service().set("GET", "/api/mobile/support", Reply::json(200, snapshot_json(7, {11, 12, 13, 14, 15}, true)));
  show();
  // 9 and 10 were held, the page adds 11 to 14, and the snapshot brings 15 and 16. The page's own
  // 15 must not appear twice.
  ASSERT_TRUE(f.wait([&] { return f.stored_ids() == Ids{9, 10, 11, 12, 13, 14, 15, 16}; })) << f.stored_ids().size();
  auto pages = f.service().requests_to("/api/mobile/support");
  // The page claims there is more, yet one is enough, since it already reaches the snapshot's
  // first id.
  ASSERT_EQ(pages.size(), 1u);
  // The fill asks from the newest stored id, 10, and not from the snapshot's side of the gap.
  EXPECT_EQ(pages[0].target, "/api/mobile/support?after=10");
  EXPECT_EQ(pages[0].header("Authorization"), "Bearer " + testing::kSession);
  const auto lines = journal.lines("app");
  // A dropped socket has no HTTP answer, hence the status "none" and a transport class.
  EXPECT_TRUE(has_line(lines, "app warn phase=support_stream outcome=error http_status=none "
                              "error_class=transport_network elapsed_ms=N"));
  EXPECT_TRUE(has_line(lines, "app info support_stream_recovered failed_connections=1"));
  // The history was held: the failure showed nothing.
  EXPECT_EQ(f.with_state([](AppState& s) { return s.support.load_error; }), "");
}

TEST_F(SupportStreamTest, GapFillIsBoundedAndNeverEndingPagesStop) {
  // With 10 stored and a snapshot that starts at 1000000, pages of one message would take almost a
  // million requests to close the gap.
  f.sockets().push("/support-ws", frames({SocketStep::text(snapshot_json(7, {10})), SocketStep::drop()}));
  f.sockets().set("/support-ws", frames({SocketStep::text(snapshot_json(7, {1000000}, true))}));
  // Every page says there is more and moves on by one message.
  f.service().handle("GET", "/api/mobile/support", [](const test::RecordedRequest& r) {
    // Skips the six characters of "after=" and reads the id behind them, so a request after 10 is
    // answered with message 11.
    const auto after = std::stoull(r.target.substr(r.target.find("after=") + 6));
    return Reply::json(200, snapshot_json(7, {after + 1}, true));
  });
  show();
  // The 2 stands for message 10 and message 1000000; every page allowed by the limit adds one
  // message between them.
  ASSERT_TRUE(f.wait([&] { return f.stored_ids().size() == 2u + support::kGapFillMaxPages; }));
  EXPECT_EQ(f.service().requests_to("/api/mobile/support").size(), static_cast<std::size_t>(support::kGapFillMaxPages));
  // The snapshot's own message is stored even though the fill stopped short and a hole remains
  // before it.
  EXPECT_EQ(f.stored_ids().back(), 1000000u);
}

TEST_F(SupportStreamTest, GapFillFailureDeliversTheSnapshotAsReceived) {
  f.sockets().push("/support-ws", frames({SocketStep::text(snapshot_json(7, {10})), SocketStep::drop()}));
  // The snapshot says there is more, so the stream asks for a page and meets the 401 set below.
  f.sockets().set("/support-ws", frames({SocketStep::text(snapshot_json(7, {15}, true))}));
  f.service().set("GET", "/api/mobile/support", Reply::json(401, R"({"error":"unauthorized"})"));
  show();
  // The refused page costs only the messages between: 15 is stored next to 10 and the snapshot is
  // not held back.
  ASSERT_TRUE(f.wait([&] { return f.stored_ids() == Ids{10, 15}; }));
  // A refused page is not a session expiry.
  EXPECT_TRUE(f.with_state([](AppState& s) { return s.session.has_value(); }));
}

TEST_F(SupportStreamTest, BadFramesShowTheOfflineTextAndTheClientRecovers) {
  testing::JournalWatch journal;
  // Each script spoils one connection, so the client has to reconnect after every one of them.
  f.sockets().push("/support-ws", frames({SocketStep::text("not json")}));
  // The keep-alive is the lower-case text; in capitals it is a faulty frame like the others.
  f.sockets().push("/support-ws", frames({SocketStep::text("PING")}));
  // Valid JSON is not enough either: an object with a status alone is no snapshot.
  f.sockets().push("/support-ws", frames({SocketStep::text(R"({"status":"open"})")}));
  f.sockets().push("/support-ws", frames({SocketStep::binary("x")}));
  // 1,048,577 bytes is one more than 1 MiB.
  f.sockets().push("/support-ws", frames({SocketStep::text(std::string(1048577, '['))}));
  f.sockets().push("/support-ws", frames({SocketStep::close()}));
  // Then a socket that blocks the reconnects until the test looked.
  SocketScript hold;
  // Here the connection itself is refused, with HTTP status 503, so no frame is exchanged at all.
  hold.answer = SocketScript::Answer::refuse;
  hold.refuse_status = 503;
  f.sockets().push("/support-ws", hold);
  f.sockets().set("/support-ws", frames({SocketStep::text(snapshot_json(7, {1}))}));
  show();
  ASSERT_TRUE(f.wait([&] { return f.stored_ids() == Ids{1}; }));
  // A good snapshot sets the running count back to 0; the total survives only in the journal line
  // checked below.
  EXPECT_EQ(f.with_state([](AppState& s) { return s.support.stream_failures; }), 0u);
  EXPECT_EQ(f.with_state([](AppState& s) { return s.support.load_error; }), "");
  const auto lines = journal.lines("app");
  // Six spoiled connections and the refused one make seven.
  EXPECT_TRUE(has_line(lines, "app info support_stream_recovered failed_connections=7"));
  // The first failure is journaled, the next ones until the twelfth are not.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("phase=support_stream") != std::string::npos; }),
            1);
  // The journaled failure is the first connection's, the text that is not JSON. Its class is
  // client, where a dropped socket gives transport_network.
  EXPECT_TRUE(has_line(lines, "app warn phase=support_stream outcome=error http_status=none error_class=client "
                              "elapsed_ms=N"));
}

// A close frame or a faulty frame from a server that then goes quiet fails the stream at once:
// the chat shows its offline text instead of loading until the silence limit.
TEST_F(SupportStreamTest, ACloseFrameOrAFaultyFrameFailsTheStreamAtOnce) {
  // With ten minutes for both the silence limit and the back-off, neither can play a part here:
  // the error has to come from the frame itself, and no second connection follows within a case.
  support::stream_timings().read_idle = std::chrono::minutes(10);
  support::stream_timings().backoff_base = std::chrono::minutes(10);
  // The byte counts are given because a string built from the literal alone would end at its first
  // zero byte, which the last entry contains.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"a close frame", std::string("\x88\x02\x03\xe8", 4)},
      {"a masked frame", std::string("\x81\x84\x01\x02\x03\x04\x71\x6b\x6d\x63", 10)},
      {"an oversized frame header", std::string("\x81\x7f\x00\x00\x01\x00\x00\x00\x00\x00", 10)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    f.with_state([](AppState& s) {
      // Starts the case from a blank state, so that the wait below cannot be met by the error text
      // of the case before.
      s.support = SupportState{};
      return 0;
    });
    SocketScript script = frames({SocketStep::raw(bytes)});
    script.deaf = true;
    f.sockets().set("/support-ws", script);
    // The counter runs on through the cases, so the check below compares with its value before the
    // chat is shown.
    const auto accepted = f.sockets().accepted("/support-ws");
    show();
    ASSERT_TRUE(f.wait([&] { return !f.with_state([](AppState& s) { return s.support.load_error; }).empty(); }));
    EXPECT_EQ(f.with_state([](AppState& s) { return s.support.load_error; }), tr("support_load_failed"));
    EXPECT_FALSE(f.with_state([](AppState& s) { return s.support.loading; }));
    EXPECT_EQ(f.sockets().accepted("/support-ws"), accepted + 1);
    // The client has to let go of the socket by itself: the chat is still on screen at this point.
    EXPECT_TRUE(f.wait([&] { return f.sockets().open_sockets("/support-ws") == 0; }));
    // Ends the task that now sits in its ten-minute back-off, so the next case can start its own.
    hide();
  }
}

TEST_F(SupportStreamTest, FailureWithoutHistoryShowsTheLoadErrorAndTheRetryWakesTheBackOff) {
  // A back-off of one minute against the five-second wait at the end: the test passes only if the
  // retry cuts the back-off short.
  support::stream_timings().backoff_base = std::chrono::milliseconds(60000);
  // The failure comes at the token request, before a socket is opened, and nothing is stored yet,
  // so the error has to be shown.
  f.service().set("GET", "/api/mobile/support/socket", Reply::json(503, R"({"error":"unavailable"})"));
  show();
  ASSERT_TRUE(f.wait([&] { return !f.with_state([](AppState& s) { return s.support.load_error; }).empty(); }));
  EXPECT_EQ(f.with_state([](AppState& s) { return s.support.load_error; }), tr("support_load_failed"));
  EXPECT_FALSE(f.with_state([](AppState& s) { return s.support.loading; }));
  f.service().set("GET", "/api/mobile/support/socket",
                  Reply::json(200, json::serialize(json::object{{"token", testing::kSocketToken}})));
  // A conversation without a ticket or messages still makes a history record. A non-null history
  // therefore means "loaded", not "has messages".
  f.sockets().set("/support-ws", frames({SocketStep::text(snapshot_json(std::nullopt, {}, false, false, "empty"))}));
  support::on_support_chat_shown(f.state(), true);  // "Try again"
  ASSERT_TRUE(f.wait([&] { return f.with_state([](AppState& s) { return s.support.history != nullptr; }); },
                     std::chrono::seconds(5)));
  EXPECT_EQ(f.with_state([](AppState& s) { return s.support.load_error; }), "");
}

TEST_F(SupportStreamTest, SessionExpiryInTheMiddleOfTheStream) {
  f.sockets().set("/support-ws", frames({SocketStep::text(snapshot_json(7, {1, 2})), SocketStep::drop()}));
  // The first token request succeeds and the later ones get 401, so the expiry is met on the
  // reconnect that follows the drop.
  f.service().push("GET", "/api/mobile/support/socket",
                   Reply::json(200, json::serialize(json::object{{"token", testing::kSocketToken}})));
  f.service().set("GET", "/api/mobile/support/socket", Reply::json(401, R"({"error":"unauthorized"})"));
  const auto generation = f.with_state([](AppState& s) { return s.session_generation; });
  show();
  ASSERT_TRUE(f.wait([&] { return !f.with_state([](AppState& s) { return s.session.has_value(); }); }));
  EXPECT_GT(f.with_state([](AppState& s) { return s.session_generation; }), generation);
  // The conversation belongs to the session and goes with it.
  EXPECT_FALSE(f.with_state([](AppState& s) { return s.support.history != nullptr; }));
  // The session is gone from storage too, not just from memory.
  EXPECT_TRUE(f.fx.stored().at("session").is_null());
  // Has to come before the requests are counted, or a retry still under way could be missed.
  ASSERT_TRUE(f.fx.settle());  // the stream task has ended
  // The expired session is not retried.
  EXPECT_EQ(f.service().requests_to("/api/mobile/support/socket").size(), 2u);
  // A chat shown again without a session starts nothing.
  show();
  EXPECT_FALSE(f.with_state([](AppState& s) { return s.support.loading; }));
}

TEST_F(SupportStreamTest, LeavingTheChatDropsTheSocketAndRecordsNothing) {
  // An empty script accepts the connection and then says nothing, so the chat is still loading
  // when it is left.
  f.sockets().set("/support-ws", frames({}));
  show();
  ASSERT_TRUE(f.wait([&] { return f.sockets().open_sockets("/support-ws") == 1; }));
  hide();
  // Read straight after hide: the call clears the flag itself and does not leave that to the
  // ending task.
  EXPECT_FALSE(f.with_state([](AppState& s) { return s.support.loading; }));
  ASSERT_TRUE(f.wait([&] { return f.sockets().open_sockets("/support-ws") == 0; }));
  ASSERT_TRUE(f.fx.settle());  // the stream task has ended
  // Leaving the chat closes the socket on purpose, so it counts as no failure and shows no error.
  EXPECT_EQ(f.with_state([](AppState& s) { return s.support.stream_failures; }), 0u);
  EXPECT_EQ(f.with_state([](AppState& s) { return s.support.load_error; }), "");
  // Shown again: a fresh task, one more socket.
  show();
  // The count covers both visits: one socket before leaving and one after.
  ASSERT_TRUE(f.wait([&] { return f.sockets().accepted("/support-ws") == 2; }));
}

TEST_F(SupportStreamTest, ALateSnapshotOfAnEndedSessionIsDropped) {
  f.sockets().set("/support-ws", frames({}));
  show();
  ASSERT_TRUE(f.wait([&] { return f.sockets().open_sockets("/support-ws") == 1; }));
  f.with_state([](AppState& s) {
    // The task was started for the earlier generation. Raising the number makes everything it
    // still delivers stale, though its socket stays open.
    ++s.session_generation;  // the session was cleared meanwhile
    return 0;
  });
  f.sockets().broadcast("/support-ws", snapshot_json(7, {1}));  // the snapshot comes after
  // Something that must not happen cannot be waited for, so the history has to stay empty for 300
  // ms.
  EXPECT_TRUE(test::stays([&] { return !f.with_state([](AppState& s) { return s.support.history != nullptr; }); },
                          std::chrono::milliseconds(300)));
}

TEST_F(SupportStreamTest, TheSocketTokenNeverReachesTheJournal) {
  f.sockets().set("/support-ws", frames({SocketStep::text(snapshot_json(7, {1})), SocketStep::drop()}));
  show();
  // Two requests mean that a connect, a drop and a reconnect have happened, so the failure path
  // has had its chance to write to the journal.
  ASSERT_TRUE(f.wait([&] { return f.service().requests_to("/support-ws").size() >= 2; }));
  hide();
  for (const auto& e : journal_snapshot()) EXPECT_EQ(e.event.find(testing::kSocketToken), std::string::npos) << e.event;
}

TEST_F(SupportStreamTest, KeepAlivesHoldTheSocketAndSilenceEndsIt) {
  // Every keep-alive comes well within the silence limit, also on a busy machine.
  support::stream_timings().read_idle = std::chrono::milliseconds(1500);
  // The snapshot comes first, so the waits between the keep-alives start from a socket that is
  // already in use.
  std::vector<SocketStep> steps{SocketStep::text(snapshot_json(7, {1}))};
  for (int i = 0; i < 4; ++i) {
    steps.push_back(SocketStep::wait(std::chrono::milliseconds(200)));
    // Even rounds send the text and odd rounds the protocol ping, so both kinds are tried twice.
    steps.push_back(i % 2 ? SocketStep::ping() : SocketStep::text("ping"));
  }
  f.sockets().push("/support-ws", frames(steps));  // then silent
  // Only the second script carries message 2, so its arrival proves that the client gave up the
  // silent socket and reconnected.
  f.sockets().set("/support-ws", frames({SocketStep::text(snapshot_json(7, {1, 2}))}));
  show();
  ASSERT_TRUE(f.wait([&] { return f.stored_ids() == Ids{1}; }));
  ASSERT_TRUE(f.wait([&] { return f.sockets().steps_sent("/support-ws") == 1; }));
  // 800 ms of keep-alives, each within the silence limit: still the first socket.
  EXPECT_EQ(f.sockets().accepted("/support-ws"), 1u);
  EXPECT_EQ(f.with_state([](AppState& s) { return s.support.stream_failures; }), 0u);
  ASSERT_TRUE(f.wait([&] { return f.stored_ids() == Ids{1, 2}; }));
  EXPECT_EQ(f.sockets().accepted("/support-ws"), 2u);
}

TEST_F(SupportStreamTest, GapFillStopsAtItsMessageBound) {
  std::vector<std::uint64_t> ids;
  // One page with ids 11 to 2510, so the bound on messages and not the one on pages has to stop
  // the fill.
  for (std::uint64_t i = 11; i < 11 + 2500; ++i) ids.push_back(i);
  f.service().set("GET", "/api/mobile/support", Reply::json(200, snapshot_json(7, ids, true)));
  SupportHistory snapshot{"open", 7, {SupportMessage{100000, "support", "x", "t"}}, true, false};
  // Runs the fill alone, without a stream or a socket. It works on the snapshot in place, with 10
  // as the last id already held.
  f.fx.run(support::fill_history_gap(*f.fx.client, testing::kSession, snapshot, 10));
  // The one extra is the snapshot's own message, which does not count towards the bound.
  ASSERT_EQ(snapshot.messages.size(), support::kGapFillMaxMessages + 1);
  // The fill keeps the messages next to the held id 10 and cuts at the far end, so the stored
  // conversation goes on without a hole at 11.
  EXPECT_EQ(snapshot.messages.front().id, 11u);
  EXPECT_EQ(snapshot.messages.back().id, 100000u);
  // What was gathered is delivered; no further page is asked for.
  EXPECT_EQ(f.service().requests_to("/api/mobile/support").size(), 1u);
}

// The service of the report: 1,000 new messages of 900 bytes in every snapshot, 120 snapshots
// (a minute at two a second). Each is waited for, so the bound is checked after every change.
TEST_F(SupportStreamTest, ALiveFloodKeepsTheStoredConversationBounded) {
  f.sockets().set("/support-ws", frames({}));
  show();
  ASSERT_TRUE(f.wait([&] { return f.sockets().open_sockets("/support-ws") == 1; }));
  const std::string text(900, 'w');
  // Runs on through the rounds: the first sends 1 to 1000, the second 1001 to 2000, the last ends
  // at 120000.
  std::uint64_t next_id = 1;
  for (std::uint64_t round = 1; round <= 120; ++round) {
    json::array list;
    for (int i = 0; i < 1000; ++i, ++next_id)
      list.push_back(json::object{{"id", next_id}, {"role", "support"}, {"text", text},
                                  {"createdAt", "2026-05-01T10:30:00Z"}});
    // No older page is announced, so no gap fill runs between the snapshots.
    ASSERT_EQ(f.sockets().broadcast("/support-ws", json::serialize(json::object{
                                                       {"status", "open"}, {"ticketId", 7}, {"messages", list},
                                                       {"hasMore", false}})),
              1u);
    ASSERT_TRUE(f.wait([&] { return f.with_state([](AppState& s) { return s.support.revision; }) == round; }));
    // Count, bytes and last id are taken in one call, so they describe the same record.
    const auto [count, bytes, last] = f.with_state([](AppState& s) {
      std::size_t b = 0;
      for (const auto& m : s.support.history->messages) b += support::stored_message_bytes(m);
      return std::tuple(s.support.history->messages.size(), b, s.support.history->messages.back().id);
    });
    ASSERT_LE(count, support::kMaxStoredMessages) << "round " << round;
    ASSERT_LE(bytes, support::kMaxStoredBytes) << "round " << round;
    ASSERT_EQ(last, next_id - 1) << "round " << round;
  }
  // next_id ends at 120001, so the stored ids are the newest kMaxStoredMessages up to 120000. With
  // texts of this size the count is the limit that is reached, not the bytes.
  EXPECT_EQ(f.stored_ids().front(), next_id - support::kMaxStoredMessages);
  // The service said false each time. Dropping the oldest messages turns the flag on, since older
  // ones now exist that are not held.
  EXPECT_TRUE(f.with_state([](AppState& s) { return s.support.history->hasMore; }));
  EXPECT_EQ(f.sockets().accepted("/support-ws"), 1u);  // every snapshot came on the one socket
}

// Takes the place of the tunnel's stop during a close and fails at once, which makes the close be
// given up.
boost::asio::awaitable<StopResult> refused_stop(StateHandle) { co_return StopResult::failed("the helper refused"); }

// Each change of what the stream needs, on its own: the chat on or off screen, a session begun or
// ended, a close begun or given up. After it, a task runs, for the session now held, exactly when
// the chat is on screen, a session is held and no close runs; a task that is no longer wanted
// has dropped its socket.
TEST(SupportStreamFollows, EveryChangeOfWhatItNeeds) {
  using Fixture = testing::SupportFixture;
  const std::string fresh = "T0123456789abcdefghijklmnopqrstu";
  auto show = [](Fixture& f) { support::start_support_stream(f.state(), true); };
  auto hide = [](Fixture& f) { support::start_support_stream(f.state(), false); };
  auto sign_in = [](Fixture& f) { start_session_task(f.state()); };
  auto sign_out = [](Fixture& f) { EXPECT_TRUE(start_sign_out(f.state())); };
  // Reads the generation first, so that the failure is charged to the session held now and not
  // ignored as an old one's.
  auto expire = [](Fixture& f) {
    const auto generation = f.with_state([](AppState& s) { return s.session_generation; });
    f.fx.run(handle_api_failure(f.state(), "expired", generation, FailureMode::session_expired));
  };
  auto close = [](Fixture& f) { EXPECT_TRUE(begin_close(f.state())); };
  auto close_given_up = [](Fixture& f) {
    // Has to be in place before the stop task runs, since its failure is what ends the close.
    f.state()->wiring.tunnel.stop_for_close = refused_stop;
    EXPECT_TRUE(begin_close(f.state()));
    f.fx.run(helper_stop_task(f.state(), {}, {}));
  };
  // One change and the situation it starts from. sockets counts the whole case, including the
  // connection opened before the change.
  struct Case {
    const char* name;
    bool signed_in;  // a stored session at the start
    bool shown;      // the chat on screen before the change
    bool registers;  // the service hands a new installation its session
    std::function<void(Fixture&)> change;
    bool streams;
    std::size_t sockets;  // the service has accepted by then
  };
  // Example: a sign-out that gets a new session counts 2, one socket for the old session and one
  // for the new, while a plain sign-out keeps the 1 from before.
  const Case cases[] = {
      {"chat shown while signed in", true, false, false, show, true, 1},
      {"chat shown while signed out", false, false, false, show, false, 0},
      {"chat hidden", true, true, false, hide, false, 1},
      {"sign-in with the chat on screen", false, true, true, sign_in, true, 1},
      {"sign-in with the chat hidden", false, false, true, sign_in, false, 0},
      {"sign-out", true, true, false, sign_out, false, 1},
      {"sign-out, then a new installation's session", true, true, true, sign_out, true, 2},
      {"session expired", true, true, false, expire, false, 1},
      {"session expired while hidden", true, false, false, expire, false, 0},
      {"close begun", true, true, false, close, false, 1},
      {"close given up: a fresh task", true, true, false, close_given_up, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.signed_in ? Fixture::signed_in() : Secrets{});
    // Keeps the silence limit out of the case, since a reconnect would add to the sockets counted.
    support::stream_timings().read_idle = std::chrono::minutes(5);
    // Wired by hand, so that changes of the session and of the close reach the stream.
    f.state()->wiring.follow_support_stream = support::follow_support_stream;
    f.service().set("POST", "/api/mobile/sign-out", Reply::json(200, "{}"));
    f.service().set("POST", "/api/mobile/installation",
                    c.registers ? Reply::json(200, R"({"access_token":")" + fresh + "\"}") : Reply::json(503, "{}"));
    f.sockets().set("/support-ws", frames({}));
    // Gives the generation the running task is registered for, or nothing without a task. The
    // state lock is taken before the slot's mutex.
    auto registered = [&]() -> std::optional<std::uint64_t> {
      auto s = f.state()->lock();
      std::lock_guard l(f.state()->support_stream_slot.mutex);
      return f.state()->support_stream_slot.generation;
    };
    if (c.shown) show(f);
    // Without a session no socket ever opens, so waiting for one would only run into the time
    // limit.
    if (c.shown && c.signed_in) ASSERT_TRUE(f.wait([&] { return f.sockets().open_sockets("/support-ws") == 1; }));

    c.change(f);
    ASSERT_TRUE(f.wait([&] { return f.fx.idle(); }));
    const auto [session, generation] = f.with_state([](AppState& s) { return std::pair(s.session, s.session_generation); });
    if (c.streams) {
      ASSERT_TRUE(session);
      // A task left over from the session before would show an older generation here.
      EXPECT_EQ(registered(), generation);
      // The socket of the session now held is open: the one the case expects, since a task that
      // went away may still hold the old one for a moment.
      EXPECT_TRUE(f.wait([&] {
        auto asked = f.service().requests_to("/api/mobile/support/socket");
        return !asked.empty() && asked.back().header("Authorization") == "Bearer " + *session &&
               f.sockets().accepted("/support-ws") == c.sockets && f.sockets().open_sockets("/support-ws") == 1;
      }));
    } else {
      EXPECT_EQ(registered(), std::nullopt);
      EXPECT_TRUE(f.wait([&] { return f.sockets().open_sockets("/support-ws") == 0; }));
    }
    // Checked once more after the waits: a second task for the same session would have raised the
    // count.
    EXPECT_EQ(f.sockets().accepted("/support-ws"), c.sockets);
  }
}

TEST(SupportBackoff, DelaysDoubleToTheirCapWithEvenJitter) {
  using std::chrono::milliseconds;
  // The delay is 1000 ms doubled per failure, plus 2 ms for each unit of the second argument: 255
  // adds 510, and one failure with 1 gives 2000 + 2.
  EXPECT_EQ(support::backoff_delay(0, 0), milliseconds(1000));
  EXPECT_EQ(support::backoff_delay(0, 255), milliseconds(1510));
  EXPECT_EQ(support::backoff_delay(1, 1), milliseconds(2002));
  EXPECT_EQ(support::backoff_delay(5, 0), milliseconds(32000));
  // Doubling stops at five, so 6 gives the same 32000 as 5.
  EXPECT_EQ(support::backoff_delay(6, 0), milliseconds(32000));
  // The largest count must neither overflow nor wrap. The jitter comes on top of the cap: 32000 +
  // 510.
  EXPECT_EQ(support::backoff_delay(UINT32_MAX, 255), milliseconds(32510));
}

TEST(SupportFailureRecord, JournalsTheFirstAndEveryTwelfth) {
  testing::JournalWatch journal;
  SupportState s;
  s.loading = true;
  for (int i = 0; i < 24; ++i) support::record_stream_failure(s, api::support_unreachable_error());
  EXPECT_FALSE(s.loading);
  EXPECT_EQ(s.stream_failures, 24u);
  EXPECT_EQ(s.load_error, tr("support_load_failed"));
  EXPECT_EQ(journal.lines("app").size(), 3u);  // failures 1, 12 and 24
  // A record without messages is enough: what counts is that a history is held, not what is in it.
  s.history = std::make_shared<const SupportHistory>();
  // Emptied first, so that a text written by the next failure would be noticed.
  s.load_error.clear();
  support::record_stream_failure(s, api::support_unreachable_error());
  EXPECT_EQ(s.load_error, "");  // a held history stays on screen
}

}  // namespace
}  // namespace zarnik

namespace zarnik {
namespace {

// The demo's desk end to end: history on open, a message sent once, the agent's answer live.
TEST(SupportDemoDesk, HistoryMessageAndLiveAnswer) {
  testing::SupportFixture f;
  // Declared after f and so destroyed before it, while the service it was given still exists.
  test::DemoSupport desk(f.service(), std::chrono::milliseconds(100));
  f.state()->ui.install(
      [](std::function<void()> fn) {
        // Runs the posted work at once on the posting thread, so the test needs no window loop.
        fn();
        return true;
      },
      nullptr);
  support::start_support_stream(f.state(), true);
  ASSERT_TRUE(f.wait([&] { return f.stored_ids() == std::vector<std::uint64_t>{1}; }));
  WindowPort none;
  support::on_send_support_message(f.state(), "My VPN is slow", none);
  // Three messages: the one from the history, the customer's and the agent's answer.
  ASSERT_TRUE(f.wait([&] { return f.stored_ids().size() == 3; }));
  auto history = f.with_state([](AppState& s) { return s.support.history; });
  EXPECT_EQ(history->messages[1].role, "customer");
  EXPECT_EQ(history->messages[1].text, "My VPN is slow");
  EXPECT_EQ(history->messages[2].role, "support");
  support::on_send_vpn_report(f.state());
  // The report brings two more messages, from 3 to 5.
  ASSERT_TRUE(f.wait([&] { return f.stored_ids().size() == 5; }));
  EXPECT_EQ(f.service().requests_to("/api/mobile/support").size(), 1u);
  EXPECT_EQ(f.service().requests_to("/api/mobile/support/report").size(), 1u);
  EXPECT_EQ(f.service().requests_to("/support-ws").size(), 1u);  // all live on the one socket
  // The stream is ended before the UI hook is removed, so the hook is still there while the chat
  // is being left.
  support::start_support_stream(f.state(), false);
  f.state()->ui.remove();
}

}  // namespace
}  // namespace zarnik
