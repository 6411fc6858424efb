#include "connection_journal.hpp"
#include "session_fixture.hpp"

#include "localization/tr.hpp"
#include "features/session/session.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace zarnik {
namespace {

using test::Reply;

const char* kBareAccount = R"({"subscription":{"status":"none"},"devices":{}})";

TEST(SessionTask, RegistersTheInstallationAndRefreshes) {
  test::SessionFixture f(Secrets{});
  const std::string token = "T0123456789abcdefghijklmnopqrstu";
  f.service.set("POST", "/api/mobile/installation", Reply::json(200, R"({"access_token":")" + token + "\"}"));
  f.service.set("GET", "/api/mobile/account", Reply::json(200, kBareAccount));
  start_session_task(f.state);
  ASSERT_TRUE(test::wait_until([&] { return !f.service.requests_to("/api/mobile/account").empty(); }));
  ASSERT_TRUE(test::wait_until([&] { return f.idle(); }));
  const auto stored = f.stored();
  EXPECT_EQ(stored.at("session"), boost::json::value(token));
  const auto secret = stored.at("installation_secret").as_string();
  EXPECT_EQ(secret.size(), 36u);
  EXPECT_EQ(stored.at("hwid").as_string().size(), 36u);
  const auto install = f.service.requests_to("/api/mobile/installation").at(0);
  EXPECT_EQ(install.body, std::string(R"({"installation_secret":")") + std::string(secret) + "\"}");
  auto s = f.state->lock();
  EXPECT_EQ(s->session, token);
  EXPECT_EQ(s->session_generation, 1u);
  EXPECT_TRUE(s->account);
  EXPECT_TRUE(s->notice.text.empty());  // the program's own refresh shows no notice
}

TEST(SessionTask, FirstRequestOfARun) {
  for (bool signed_in_before : {false, true}) {
    test::SessionFixture f(signed_in_before ? test::signed_in_secrets() : Secrets{});
    f.service.set("POST", "/api/mobile/installation", Reply::json(503, "{}"));
    f.service.set("GET", "/api/mobile/account", Reply::json(200, kBareAccount));
    start_first_service_request(f.state);
    ASSERT_TRUE(test::wait_until([&] { return !f.service.requests().empty() && f.idle(); }));
    EXPECT_EQ(f.service.requests().at(0).path,
              signed_in_before ? "/api/mobile/account" : "/api/mobile/installation");
  }
}

TEST(SessionTask, FailedRegistrationKeepsNothing) {
  test::SessionFixture f(Secrets{});
  f.service.set("POST", "/api/mobile/installation", Reply::json(200, R"({"access_token":"short"})"));
  start_session_task(f.state);
  ASSERT_TRUE(test::wait_until([&] { return f.idle(); }));
  EXPECT_EQ(f.stored(), boost::json::value(nullptr));
  auto s = f.state->lock();
  EXPECT_FALSE(s->session);
  EXPECT_EQ(s->load_error_text, tr("invalid_api_response"));
  EXPECT_TRUE(s->last_session_attempt);
}

TEST(SessionSignOut, Outcomes) {
  struct Case {
    const char* name;
    Reply reply;
    bool revoked;  // the service took the sign-out; the local session ends either way
  };
  Reply offline;
  offline.hang_up = true;
  const std::vector<Case> cases = {
      {"accepted", Reply::json(204, ""), true},
      {"401 alike", Reply::json(401, R"({"error":"unauthorized"})"), true},
      {"refused", Reply::json(500, "{}"), false},
      {"connection dropped", offline, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::SessionFixture f(test::signed_in_secrets());
    {
      auto s = f.state->lock();
      s->refresh_mode = RefreshMode::Retry;
    }
    f.service.set("POST", "/api/mobile/sign-out", c.reply);
    f.service.set("POST", "/api/mobile/installation", Reply::json(503, "{}"));
    ASSERT_TRUE(start_sign_out(f.state));
    EXPECT_FALSE(start_sign_out(f.state));
    ASSERT_TRUE(test::wait_until([&] { return f.idle(); }));
    const auto out = f.service.requests_to("/api/mobile/sign-out").at(0);
    EXPECT_EQ(out.body, R"({"installation_secret":"inst-secret"})");
    auto s = f.state->lock();
    EXPECT_FALSE(s->session.has_value());
    EXPECT_FALSE(s->signing_out);
    EXPECT_EQ(s->session_generation, 1u);
    if (c.revoked) {
      EXPECT_TRUE(s->notice.text.empty());  // signing out is not an expiry
    } else {
      // Never reported as success: the user learns the service was not told.
      EXPECT_EQ(s->notice.text, tr("sign_out_revoke_failed"));
      EXPECT_EQ(s->notice.kind, NoticeKind::Error);
    }
    s.unlock();
    EXPECT_TRUE(f.stored().at("session").is_null());
    EXPECT_TRUE(test::wait_until(
        [&] { return !f.service.requests_to("/api/mobile/installation").empty(); }));
  }
}

TEST(SessionDevices, Removal) {
  struct Case {
    const char* name;
    std::string id;
    Reply reply;
    bool request_sent;
    std::string status_key;  // empty: none
    bool refreshed;
    std::string journal;  // the removal's line; empty: none
  };
  const std::string id = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  // Only the canonical form of the parsed id goes into the path.
  const std::string path = "/api/mobile/devices/6f9619ff-8b86-d011-b42d-00c04fc964ff";
  Reply dropped;
  dropped.hang_up = true;
  const std::string failed = "app warn phase=device_removal outcome=error ";
  const std::vector<Case> cases = {
      {"removed", id, Reply::json(204, ""), true, "", true, ""},
      {"removed, 200 without a body", id, Reply::json(200, ""), true, "", true, ""},
      {"removed, braced id", "{6f9619ff-8b86-d011-b42d-00c04fc964ff}", Reply::json(202, "{}"), true, "", true, ""},
      {"not found", id, Reply::json(404, R"({"error":"device_not_found"})"), true, "api_device_not_found", false,
       failed + "http_status=404 error_class=device_not_found elapsed_ms=N"},
      {"connection dropped", id, dropped, true, "api_unreachable", false,
       failed + "http_status=none error_class=transport_network elapsed_ms=N"},
      {"not a UUID", "../../account", Reply::json(204, ""), false, "invalid_device_id_response", false,
       failed + "http_status=none error_class=client elapsed_ms=N"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::JournalWatch journal;
    test::SessionFixture f(test::signed_in_secrets());
    f.service.set("DELETE", path, c.reply);
    f.service.set("GET", "/api/mobile/account", Reply::json(200, kBareAccount));
    ASSERT_TRUE(start_remove_device(f.state, c.id));
    ASSERT_TRUE(test::wait_until([&] { return f.idle(); }));
    if (c.refreshed) {
      ASSERT_TRUE(test::wait_until(
          [&] { return !f.service.requests_to("/api/mobile/account").empty() && f.idle(); }));
    }
    EXPECT_EQ(f.service.requests_to(path).size(), c.request_sent ? 1u : 0u);
    EXPECT_EQ(f.service.requests().size(), f.service.requests_to(path).size() +
                                                   f.service.requests_to("/api/mobile/account").size());
    auto s = f.state->lock();
    EXPECT_EQ(s->load_error_text, c.status_key.empty() ? std::string() : tr(c.status_key));
    EXPECT_TRUE(s->notice.text.empty());
    // A failure leaves its outcome in the journal, never the device's id.
    std::vector<std::string> removal;
    for (const auto& line : journal.lines())
      if (line.find("device_removal") != std::string::npos) removal.push_back(line);
    EXPECT_EQ(removal, c.journal.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.journal});
  }
}

TEST(SessionDevices, ADroppedRemovalGivesBackItsMark) {
  test::SessionFixture f(test::signed_in_secrets());
  Reply slow = Reply::json(204, "");
  slow.delay = std::chrono::milliseconds(300);
  f.service.set("DELETE", "/api/mobile/devices/6f9619ff-8b86-d011-b42d-00c04fc964ff", slow);
  f.service.set("POST", "/api/mobile/installation", Reply::json(503, "{}"));
  ASSERT_TRUE(start_remove_device(f.state, "6f9619ff-8b86-d011-b42d-00c04fc964ff"));
  EXPECT_FALSE(start_remove_device(f.state, "6f9619ff-8b86-d011-b42d-00c04fc964ff"));  // one at a time
  {
    // The session changes while the request is out; the flags of the old one stay as they were.
    auto s = f.state->lock();
    ++s->session_generation;
    s->account_request_running = false;
  }
  ASSERT_TRUE(test::wait_until([&] { return !f.state->lock()->device_removal_running; }));
  EXPECT_TRUE(f.service.requests_to("/api/mobile/account").empty());  // the result itself was dropped
  // and the next removal is not refused for ever
  f.service.set("DELETE", "/api/mobile/devices/6f9619ff-8b86-d011-b42d-00c04fc964ff", Reply::json(204, ""));
  f.service.set("GET", "/api/mobile/account", Reply::json(200, kBareAccount));
  {
    auto s = f.state->lock();
    s->session_generation = 0;
  }
  EXPECT_TRUE(start_remove_device(f.state, "6f9619ff-8b86-d011-b42d-00c04fc964ff"));
  ASSERT_TRUE(test::wait_until([&] { return f.idle(); }));
}

TEST(SessionExpiry, ClearsTheSessionOnce) {
  test::SessionFixture f(test::signed_in_secrets());
  Reply later = Reply::json(503, "{}");
  later.delay = std::chrono::milliseconds(1500);  // the new session step is still waiting below
  f.service.set("POST", "/api/mobile/installation", later);
  {
    auto s = f.state->lock();
    s->refresh_mode = RefreshMode::Retry;
    s->support.send_error = "x";
  }
  f.run(handle_api_failure(f.state, "gone", 0, FailureMode::session_expired));
  f.run(handle_api_failure(f.state, "again", 0, FailureMode::session_expired));  // stale now
  EXPECT_TRUE(f.stored().at("session").is_null());
  auto s = f.state->lock();
  EXPECT_TRUE(s->account_request_running);  // the new session step started
  EXPECT_FALSE(s->session);
  EXPECT_EQ(s->session_generation, 1u);
  EXPECT_EQ(s->connection.operation_generation, 1u);
  EXPECT_EQ(s->notice.text, tr("subscription_sign_in_again"));
  EXPECT_EQ(s->load_error_text, "gone");
  EXPECT_TRUE(s->support.send_error.empty());
}

TEST(SessionExpiry, RunsToItsEndWhenTheCallerIsCancelled) {
  test::SessionFixture f(test::signed_in_secrets());
  Reply later = Reply::json(503, "{}");
  later.delay = std::chrono::milliseconds(1500);
  f.service.set("POST", "/api/mobile/installation", later);
  // Hold the storage lock so that the routine waits at its first step.
  auto held = f.run(f.state->storage_lock.lock());
  boost::asio::cancellation_signal cancel;
  auto strand = boost::asio::make_strand(f.runtime.context());
  auto done = boost::asio::co_spawn(
      strand, handle_api_failure(f.state, "gone", 0, FailureMode::session_expired),
      boost::asio::bind_cancellation_slot(cancel.slot(), boost::asio::use_future));
  // Posted to the routine's strand, the cancel comes after its first steps: it meets a routine
  // that has started and waits at the lock.
  std::promise<void> cancelled;
  boost::asio::post(strand, [&] {
    cancel.emit(boost::asio::cancellation_type::all);
    cancelled.set_value();
  });
  cancelled.get_future().wait();
  held.release();
  ASSERT_TRUE(test::wait_until([&] { return f.state->lock()->session_generation == 1; }));
  EXPECT_FALSE(f.state->lock()->session);
  EXPECT_TRUE(f.stored().at("session").is_null());
  done.wait_for(std::chrono::seconds(5));
}

}  // namespace
}  // namespace zarnik
