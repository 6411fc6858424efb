/*
 * Lets a support test script the fake service and watch the resulting state. The fixture shortens
 * the stream's global timings and sets the token and account replies before a test starts the
 * stream. snapshot_json and frames build what the service sends; stored_ids and wait show what
 * arrived. Its destructor stops the stream and undoes the timings.
 */
#pragma once
// A state, signed in unless told otherwise, over the fake service with its support socket, and snapshot builders.
#include "session_fixture.hpp"

#include "features/support/support.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <string>
#include <vector>

namespace zarnik::testing {

inline const std::string kSocketToken(64, 'a');
inline const std::string kSession = "S0123456789abcdefghijklmnopqrstu";

// Odd ids become support messages, even ones customer messages. Without a ticket the key is left
// out, not sent as null.
inline std::string snapshot_json(std::optional<std::uint64_t> ticket, const std::vector<std::uint64_t>& ids,
                                 bool has_more = false, bool blocked = false, const std::string& status = "open") {
  boost::json::array list;
  for (auto id : ids)
    list.push_back(boost::json::object{{"id", id},
                                       {"role", id % 2 ? "support" : "customer"},
                                       {"text", fmt::format("message {}", id)},
                                       {"createdAt", "2026-05-01T10:30:00Z"}});
  boost::json::object o{{"status", status}, {"messages", list}, {"hasMore", has_more}, {"blocked", blocked}};
  if (ticket) o["ticketId"] = *ticket;
  return boost::json::serialize(o);
}

inline test::SocketScript frames(std::vector<test::SocketStep> steps) {
  test::SocketScript s;
  s.steps = std::move(steps);
  return s;
}

class SupportFixture {
 public:
  // stream_timings returns a reference to shared settings. They change before a stream starts, so
  // that reconnects take milliseconds.
  explicit SupportFixture(Secrets secrets = signed_in()) : fx(std::move(secrets)) {
    support::stream_timings().backoff_base = std::chrono::milliseconds(20);
    support::stream_timings().read_idle = std::chrono::seconds(5);
    service().set("GET", "/api/mobile/support/socket",
                  test::Reply::json(200, boost::json::serialize(boost::json::object{{"token", kSocketToken}})));
    service().set("GET", "/api/mobile/account", test::Reply::json(200, R"({"email":"a@b.c"})"));
  }
  // The order matters: stop the stream, wait up to five seconds for its sockets to close, and only
  // then restore the timings it reads.
  ~SupportFixture() {
    support::start_support_stream(fx.state, false);
    test::wait_until([this] { return service().sockets().open_sockets("/support-ws") == 0; },
                                     std::chrono::seconds(5));
    support::stream_timings() = support::StreamTimings{};
  }

  static Secrets signed_in() {
    Secrets s;
    s.session = kSession;
    s.installation_secret = "inst-secret";
    s.hwid = "hwid-0123456789";
    return s;
  }

  test::FakeService& service() { return fx.service; }
  test::SocketService& sockets() { return fx.service.sockets(); }
  StateHandle state() { return fx.state; }

  // The state stays locked while f runs, so f must not lock it again. The result is returned by
  // value.
  template <class F>
  auto with_state(F f) {
    auto s = fx.state->lock();
    return f(*s);
  }
  // No stored history and an empty one both give an empty list.
  std::vector<std::uint64_t> stored_ids() {
    return with_state([](AppState& s) {
      std::vector<std::uint64_t> out;
      if (s.support.history)
        for (const auto& m : s.support.history->messages) out.push_back(m.id);
      return out;
    });
  }
  bool wait(const std::function<bool()>& f, std::chrono::milliseconds limit = test::kWaitLimit) {
    return test::wait_until(f, limit);
  }

  test::SessionFixture fx;
};

}  // namespace zarnik::testing
