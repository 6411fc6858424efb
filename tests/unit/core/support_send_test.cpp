/*
 * Drives the support message and VPN report handlers against a fake HTTP service and checks what
 * goes out and what each answer leaves behind. The fixture installs a UI hook and default answers.
 * A test then replaces an answer, calls a handler, waits for its sending flag to clear, and reads
 * the recorded requests, the app state and the composer. State carries over between sends within
 * one test, which is how retries, pending ids and late answers are exercised.
 */
#include "support_fixture.hpp"

#include "service/support_socket.hpp"
#include "connection_journal.hpp"
#include "localization/tr.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace zarnik {
namespace {

using test::Reply;
using testing::snapshot_json;
namespace json = boost::json;

// The window's composer text, reached as the handlers reach it.
struct FakeComposer {
  // The port's lambdas capture this object and ignore the name they are given, so each read or
  // write lands on the one text. The object must outlive any send that holds the port. The mutex
  // is there because a handler's work may finish on another thread than the test's.
  std::mutex m;
  std::string text;
  WindowPort port() {
    WindowPort p;
    p.read_text = [this](std::string_view) {
      std::lock_guard l(m);
      return text;
    };
    p.write_text = [this](std::string_view, const std::string& v) {
      std::lock_guard l(m);
      text = v;
    };
    return p;
  }
  std::string get() {
    std::lock_guard l(m);
    return text;
  }
};

class SupportSendTest : public ::testing::Test {
 protected:
  // The UI hook runs posted work inline and reports success, so the handlers' window updates need
  // no event loop.
  SupportSendTest() {
    f.state()->ui.install(
        [](std::function<void()> fn) {
          fn();
          return true;
        },
        nullptr);
    f.service().set("POST", "/api/mobile/support", Reply::json(200, snapshot_json(7, {1, 2})));
    f.service().set("POST", "/api/mobile/support/report", Reply::json(200, snapshot_json(7, {1, 2})));
  }
  // The body runs before the members are destroyed, so the hook is removed while the state it sits
  // in still exists.
  ~SupportSendTest() override { f.state()->ui.remove(); }

  // The wait relies on the handler raising the flag before it returns; raised later, the wait
  // could pass before the request went out. A text that is refused leaves the flag down, so the
  // same helper serves refusals and returns at once.
  void send(const std::string& text) {
    support::on_send_support_message(f.state(), text, composer.port());
    EXPECT_TRUE(f.wait([&] { return !f.with_state([](AppState& s) { return s.support.sending; }); }));
  }
  void report() {
    support::on_send_vpn_report(f.state());
    EXPECT_TRUE(f.wait([&] { return !f.with_state([](AppState& s) { return s.support.report_sending; }); }));
  }
  std::vector<json::object> bodies(const std::string& path) {
    std::vector<json::object> out;
    for (const auto& r : f.service().requests_to(path)) out.push_back(json::parse(r.body).as_object());
    return out;
  }
  std::string send_error() { return f.with_state([](AppState& s) { return s.support.send_error; }); }
  std::string notice() { return f.with_state([](AppState& s) { return s.notice.text; }); }

  testing::SupportFixture f;
  FakeComposer composer;
};

TEST_F(SupportSendTest, AMessageIsTrimmedSentOnceAndClearsTheComposer) {
  testing::JournalWatch journal;
  composer.text = "  \n hello there \n ";
  send(composer.text);
  auto sent = bodies("/api/mobile/support");
  ASSERT_EQ(sent.size(), 1u);
  // With start position 0, rfind can match only at the beginning, so this is a prefix test.
  // boost::json keeps members in parsed order, so serializing the body again still shows the order
  // that was sent.
  EXPECT_EQ(json::serialize(sent[0]).rfind(R"({"clientId":")", 0), 0u);  // keys in their order
  EXPECT_EQ(sent[0].at("text").as_string(), "hello there");
  const std::string id(sent[0].at("clientId").as_string());
  // The text form of a UUID has 32 hex digits and 4 hyphens, 36 in all. Index 14 (8+1+4+1) is the
  // first digit of the third group, the version, and 4 marks a random UUID.
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(f.stored_ids(), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(composer.get(), "");
  EXPECT_EQ(send_error(), "");
  EXPECT_FALSE(f.with_state([](AppState& s) { return s.support.pending_message.has_value(); }));
  const auto lines = journal.lines("app");
  // Only the first and last lines are pinned, so other app lines may come between them. The
  // elapsed time has to arrive masked as N, since the real figure differs from run to run.
  EXPECT_EQ(lines.front(), "app info support_send_started");
  EXPECT_EQ(lines.back(), "app info support_send outcome=confirmed elapsed_ms=N");

  // A composer changed while the send ran keeps its text.
  f.service().set("POST", "/api/mobile/support", Reply::json(200, snapshot_json(7, {1, 2, 3})));
  composer.text = "first";
  // The handler is called directly because send() would wait for the end of the send, and the edit
  // below has to come before that wait.
  support::on_send_support_message(f.state(), "first", composer.port());
  composer.text = "first and more";
  EXPECT_TRUE(f.wait([&] { return !f.with_state([](AppState& s) { return s.support.sending; }); }));
  EXPECT_EQ(composer.get(), "first and more");
}

TEST_F(SupportSendTest, LengthIsCountedInUtf16Units) {
  // One emoji is 4 bytes in UTF-8, 1 code point and 2 UTF-16 units. So 1000 of them make exactly
  // 2000 units and pass, though they are 4000 bytes, while 1001 make 2002 and fail, though they
  // are only 1001 code points. Counting bytes or code points would break one of the two cases.
  const std::string emoji = "\xF0\x9F\x98\x80";
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string text;
    // Blank and empty texts are refused with the same notice as a text that is too long.
    bool sent;
  } cases[] = {{std::string(2000, 'a'), true}, {std::string(2001, 'a'), false}, {repeat(emoji, 1000), true},
               {repeat(emoji, 1001), false},   {" \n\t ", false},                {"", false}};
  std::size_t expected = 0;
  for (const auto& c : cases) {
    // Clearing the notice keeps a refusal in one case from showing up in the next one's check.
    f.with_state([](AppState& s) {
      s.notice = {};
      return 0;
    });
    send(c.text);
    // The service keeps earlier requests, so the expected count is a running total: 1, 1, 2, 2, 2,
    // 2.
    if (c.sent) ++expected;
    EXPECT_EQ(f.service().requests_to("/api/mobile/support").size(), expected) << c.text.size();
    EXPECT_EQ(notice(), c.sent ? "" : tr("support_message_too_long")) << c.text.size();
  }
}

TEST_F(SupportSendTest, ClientIdIsReusedOnlyForTheSameUncertainText) {
  // A 503 does not tell whether the message was taken, so text and id are held for a retry. The
  // sends are A, A, B failing, then B, B succeeding, and their ids run x, x, y, y, z: a changed
  // text or a confirmed send ends the reuse.
  f.service().set("POST", "/api/mobile/support", Reply::json(503, R"({"error":"unavailable"})"));
  send("A");
  EXPECT_EQ(send_error(), tr("support_send_unconfirmed"));
  send("A");
  send("B");
  f.service().set("POST", "/api/mobile/support", Reply::json(200, snapshot_json(7, {1})));
  send("B");
  send("B");
  auto sent = bodies("/api/mobile/support");
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].at("clientId"), sent[1].at("clientId"));
  EXPECT_NE(sent[1].at("clientId"), sent[2].at("clientId"));
  EXPECT_EQ(sent[2].at("clientId"), sent[3].at("clientId"));
  EXPECT_NE(sent[3].at("clientId"), sent[4].at("clientId"));  // after a confirmed B, a new id
}

TEST_F(SupportSendTest, FailureTexts) {
  f.service().set("POST", "/api/mobile/support", Reply::json(403, R"({"error":"support_forbidden"})"));
  send("hello");
  // The first check pins how the text is built from its keys, the second the English wording the
  // user sees.
  EXPECT_EQ(send_error(), tr_args("support_send_unconfirmed_detail", {{"error", tr("api_support_forbidden")}}));
  EXPECT_EQ(send_error(), "Couldn’t confirm the message was sent. " + tr("api_support_forbidden"));
  // A 200 whose body is not a complete snapshot confirms nothing, so it gives the same unconfirmed
  // text with another detail.
  f.service().set("POST", "/api/mobile/support", Reply::json(200, R"({"status":"open"})"));
  send("hello");
  EXPECT_EQ(send_error(), "Couldn’t confirm the message was sent. " + tr("invalid_support_response"));
  EXPECT_FALSE(f.with_state([](AppState& s) { return s.support.history != nullptr; }));  // untouched by a failure
}

TEST_F(SupportSendTest, NothingIsSentWhileBlockedBusyOrSignedOut) {
  auto blocked = std::make_shared<const SupportHistory>(SupportHistory{"open", 7, {}, false, true});
  const std::function<void(AppState&)> setups[] = {
      [&](AppState& s) { s.support.history = blocked; },
      [](AppState& s) { s.support.loading = true; },
      [](AppState& s) { s.support.report_sending = true; },
      [](AppState& s) { s.closing = true; },
      [](AppState& s) { s.session.reset(); },
  };
  // Each round starts from a fresh support state and a valid session, so just one obstacle is in
  // force when both handlers are called.
  for (const auto& setup : setups) {
    f.with_state([&](AppState& s) {
      s.support = SupportState{};
      s.closing = false;
      s.session = testing::kSession;
      setup(s);
      return 0;
    });
    support::on_send_support_message(f.state(), "hello", composer.port());
    support::on_send_vpn_report(f.state());
  }
  // The handlers return before their work is done, so counting without settling first could miss a
  // request still on its way.
  ASSERT_TRUE(f.fx.settle());
  EXPECT_TRUE(f.service().requests_to("/api/mobile/support").empty());
  // The stream's first load holds back a message, not an upload.
  EXPECT_EQ(f.service().requests_to("/api/mobile/support/report").size(), 1u);
}

TEST_F(SupportSendTest, AnUncertainReportIsKeptWithItsId) {
  f.service().set("POST", "/api/mobile/support/report", Reply::json(503, R"({"error":"support_unavailable"})"));
  report();
  // Reports and messages share send_error, so a failed upload appears where a failed message
  // would.
  EXPECT_EQ(send_error(), "Couldn’t send the VPN report. " + tr("api_support_unavailable"));
  f.service().set("POST", "/api/mobile/support/report", Reply::json(200, "not json"));
  report();  // a 2xx whose answer is broken may have been taken too
  f.service().set("POST", "/api/mobile/support/report", Reply::json(200, R"({"status":"bad"})"));
  report();
  f.service().set("POST", "/api/mobile/support/report", Reply::json(403, R"({"error":"support_forbidden"})"));
  report();  // refused: dropped
  f.service().set("POST", "/api/mobile/support/report", Reply::json(200, snapshot_json(7, {1})));
  report();
  auto sent = bodies("/api/mobile/support/report");
  ASSERT_EQ(sent.size(), 5u);
  // The 403 is the answer to the fourth upload, so that request still carries the kept id and the
  // same report text, and the report is dropped only afterwards. The fifth upload therefore starts
  // with a new id.
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(sent[i].at("clientId"), sent[0].at("clientId")) << i;
    EXPECT_EQ(sent[i].at("report"), sent[0].at("report")) << i;
  }
  EXPECT_NE(sent[4].at("clientId"), sent[0].at("clientId"));
  EXPECT_FALSE(sent[0].at("report").as_string().empty());
  EXPECT_FALSE(f.with_state([](AppState& s) { return s.support.pending_report.has_value(); }));
  EXPECT_EQ(f.stored_ids(), (std::vector<std::uint64_t>{1}));
  // A confirmed upload leaves the text the start emptied.
  EXPECT_EQ(send_error(), "");
}

TEST_F(SupportSendTest, ExpiredSessionEndsItAndALateAnswerIsDropped) {
  f.service().set("POST", "/api/mobile/support", Reply::json(401, R"({"error":"unauthorized"})"));
  send("hello");
  ASSERT_TRUE(f.wait([&] { return !f.with_state([](AppState& s) { return s.session.has_value(); }); }));
  EXPECT_FALSE(f.with_state([](AppState& s) { return s.support.pending_message.has_value(); }));

  f.with_state([](AppState& s) {
    s.session = testing::kSession;
    return 0;
  });
  // The delay leaves time to change the session generation while the request is still unanswered.
  Reply slow = Reply::json(200, snapshot_json(7, {5}));
  slow.delay = std::chrono::milliseconds(300);
  f.service().set("POST", "/api/mobile/support", slow);
  support::on_send_support_message(f.state(), "late", composer.port());
  // The count is 2 because the 401 attempt was recorded too. Waiting for it makes sure the request
  // left under the old generation.
  ASSERT_TRUE(f.wait([&] { return f.service().requests_to("/api/mobile/support").size() == 2; }));
  f.with_state([](AppState& s) {
    ++s.session_generation;
    return 0;
  });
  // The late answer has been sent, taken and dropped.
  ASSERT_TRUE(f.wait([&] { return f.service().answers_to("/api/mobile/support") == 2; }));
  ASSERT_TRUE(f.fx.settle());
  // Had the late answer been applied, its snapshot with id 5 would have filled the history.
  EXPECT_FALSE(f.with_state([](AppState& s) { return s.support.history != nullptr; }));
}

}  // namespace
}  // namespace zarnik
