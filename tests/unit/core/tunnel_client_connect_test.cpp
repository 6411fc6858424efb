/*
 * Runs TunnelClient against a fake helper process and checks what connect_tunnel and
 * disconnect_tunnel make of its behaviour. A connect checks the JSON profile, starts the helper,
 * writes the profile to its input and waits for the first line of output; that line, an early
 * exit, the reply limit or a cancel decides the result. A running helper stays in the client's
 * helper slot, which must be emptied by a disconnect before the next connect can succeed. The fake
 * writes its arguments and input to a record file, from which the tests read what was sent.
 */
#include "localization/tr.hpp"
#include "platform/helper_client/helper_reply.hpp"
#include "platform/helper_client/tunnel_client.hpp"
#include "connection_journal.hpp"
#include "tunnel_client_fixture.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <future>

namespace zarnik {
namespace {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using helper_client::ConnectResult;
using zarnik::testing::fake_helper_path;
using test::read_file;

// The keys are out of alphabetical order on purpose of the checks: the helper receives them
// sorted, which shows that the profile is parsed and written anew.
constexpr const char* kProfile = R"({"outbounds":[{"protocol":"vless"}],"inbounds":[]})";

// Flattens both alternatives of the result into one text, so that a table can hold successes and
// errors in the same column.
std::string describe(const ConnectResult& r) {
  if (const auto* s = std::get_if<TunnelStatus>(&r)) {
    return "connected ping=" + (s->ping_ms ? std::to_string(*s->ping_ms) : std::string("none"));
  }
  return "error:" + std::get<std::string>(r);
}
// Translates at the moment of the call, so a table of expected texts must be built after the
// language is set.
std::string err(const char* key) { return "error:" + tr(key); }

// Suspends only the coroutine; the runtime's thread stays free for other work.
asio::awaitable<void> sleep_ms(int ms) {
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await t.async_wait(asio::use_awaitable);
}

// Waits (bounded) until the fake has written its record, i.e. it runs and read the profile.
asio::awaitable<bool> wait_for_file(std::string path) {
  // 500 tries of 10 ms, about five seconds, and then false.
  for (int i = 0; i < 500; ++i) {
    if (std::filesystem::exists(path)) co_return true;
    co_await sleep_ms(10);
  }
  co_return false;
}

class TunnelClientTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // A helper a failed test left in the slot is killed and reaped.
    for (auto& c : clients_) {
      if (c->helper) {
        ::kill(c->helper->pid(), SIGKILL);
        ::waitpid(c->helper->pid(), nullptr, 0);
      }
    }
    // The language outlives the test object, so a test that changed it must not pass it on to the
    // next.
    set_current_language("en");
  }

  TunnelClient& client(std::vector<std::string> args, std::chrono::milliseconds reply = 3000ms,
                       std::chrono::milliseconds stop = 3000ms) {
    // The record option goes in front of the test's own arguments, so the fake's mode and its
    // values stay together at the end.
    std::vector<std::string> full{"--record", record_};
    full.insert(full.end(), args.begin(), args.end());
    return client_for({fake_helper_path(), full}, reply, stop);
  }
  TunnelClient& client_for(helper_client::HelperCommand cmd, std::chrono::milliseconds reply = 3000ms,
                           std::chrono::milliseconds stop = 3000ms) {
    clients_.push_back(std::make_unique<TunnelClient>(helper_client::HelperSettings{cmd, reply, stop}));
    return *clients_.back();
  }
  // The record exists only once a fake has run. A test that starts several removes it in between,
  // or an old one would answer.
  bool helper_started() const { return std::filesystem::exists(record_); }
  std::string sent_line() const {
    // The record lists the arguments, then a line "--", then the input. The newline in the pattern
    // keeps an option such as --record from matching.
    auto rec = read_file(record_);
    return rec.substr(rec.find("--\n") + 3);
  }

  test::TempDir dir_;
  // Uses dir_, so it has to be declared after it.
  std::string record_ = dir_.file("record");
  test::Runtime runtime_;
  // Declared last and so destroyed first, while runtime_ still exists. The pointers keep every
  // client at its address when the vector grows, so references handed out earlier stay valid.
  std::vector<std::unique_ptr<TunnelClient>> clients_;
};

TEST_F(TunnelClientTest, FirstReplyDecidesTheOutcome) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
    std::string journal_code = {};  // the code the failure's journal line names
  };
  // Well beyond the longest reply that is accepted, which the two padded cases pin down: 4096
  // passes and 4097 fails.
  const std::string big(5000, 'x');
  // A reply counts only with its newline: the same valid text without one, from a helper that
  // exits, is an early exit. A negative ping is dropped but the connection stands. A code that is
  // not known is journaled as "unknown", so the helper's own text stays out of the journal.
  const Case cases[] = {
      {{"connected", "42"}, "connected ping=42"},
      {{"connected"}, "connected ping=none"},
      {{"line", "{\"status\":\"connected\",\"pingMs\":-3}\n"}, "connected ping=none"},
      {{"line", "{\"pingMs\":5,\"more\":[1],\"status\":\"connected\"} \n"}, "connected ping=5"},
      {{"padded", "4096"}, "connected ping=7"},
      {{"padded", "4097"}, err("vpn_service_exited_early")},
      {{"line", big + "\n"}, err("vpn_service_exited_early")},
      {{"line-exit", "{\"status\":\"connected\"}"}, err("vpn_service_exited_early")},
      {{"line-exit", ""}, err("vpn_service_exited_early")},
      {{"line", "\n"}, err("vpn_service_invalid_response")},
      {{"line", "{\"status\":\"connected\"} x\n"}, err("vpn_service_invalid_response")},
      {{"line", "not json\n"}, err("vpn_service_invalid_response")},
      {{"line", "{\"status\":\"disconnected\"}\n"}, err("vpn_connect_failed")},
      {{"error", "server_unreachable"}, err("vpn_server_unreachable"), "server_unreachable"},
      {{"error", "profile_unsupported"}, err("vpn_profile_not_supported"), "profile_unsupported"},
      {{"error", "core_start_failed"}, err("vpn_linux_core_failed"), "core_start_failed"},
      {{"error", "no_such_code"}, err("vpn_connect_failed"), "unknown"},
      {{"error", "Сервер $(id) занят"}, err("vpn_connect_failed"), "unknown"},
      {{"error-message", "Сервер занят"}, err("vpn_connect_failed")},
      {{"hang"}, err("vpn_service_start_timeout")},
  };
  for (const auto& c : cases) {
    // Otherwise sent_line could read the input of the case before.
    std::filesystem::remove(record_);
    // Only the silent helper needs the reply limit; the others answer well within it.
    auto& tc = client(c.args, c.args[0] == "hang" ? 500ms : 10000ms);
    zarnik::testing::JournalWatch journal;
    EXPECT_EQ(describe(runtime_.run(connect_tunnel(tc, kProfile))), c.expected) << c.args[0];
    const bool ok = c.expected.rfind("connected", 0) == 0;
    // A failed connect stops its helper and leaves the slot empty.
    EXPECT_EQ(tc.helper.has_value(), ok) << c.args[0];
    if (ok) {
      EXPECT_TRUE(tc.helper->status.connected);
      EXPECT_EQ(tc.helper->status.status, "connected");
      // The bound checks the unit as well: a time in seconds would be about a thousand times too
      // small.
      EXPECT_GT(tc.helper->status.connected_at_ms, 1'700'000'000'000u);
      // Has to come before the next case, since a connected helper keeps running until it is
      // disconnected.
      EXPECT_EQ(runtime_.run(disconnect_tunnel(tc)), StopResult::done());
      EXPECT_FALSE(tc.helper.has_value());
      // The whole list is compared, so the order matters and an additional line fails the test.
      EXPECT_EQ(journal.lines("tunnel"),
                (std::vector<std::string>{"tunnel info linux_helper_started",
                                          "tunnel info linux_tun_ready",
                                          "tunnel info linux_tun_stopped"}));
    } else {
      EXPECT_EQ(journal.lines("tunnel"),
                (std::vector<std::string>{
                    "tunnel info linux_helper_started",
                    "tunnel warn linux_tun_start_failed" +
                        (c.journal_code.empty() ? "" : " code=" + c.journal_code)}))
          << c.args[0];
    }
    // Holds for refused and silent helpers too: the profile is sent in full whatever the reply
    // turns out to be.
    EXPECT_EQ(sent_line(), "{\"inbounds\":[],\"outbounds\":[{\"protocol\":\"vless\"}]}") << c.args[0];
  }
}

TEST_F(TunnelClientTest, RussianInterfaceShowsTheHelpersOwnMessageOnlyWithoutAKnownCode) {
  // Comes before the table, because err translates while the table is being built.
  set_current_language("ru");
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // The same message in the English interface gives the general text. A message of blanks counts
  // as none.
  const Case cases[] = {
      {{"error", "server_unreachable"}, err("vpn_server_unreachable")},
      {{"error-message", "Сервер занят"}, "error:Сервер занят"},
      {{"error-message", "   "}, err("vpn_connect_failed")},
  };
  for (const auto& c : cases) {
    auto& tc = client(c.args);
    EXPECT_EQ(describe(runtime_.run(connect_tunnel(tc, kProfile))), c.expected) << c.args[1];
  }
}

TEST_F(TunnelClientTest, ProfileIsCheckedBeforeAnyProcessStarts) {
  auto of_size = [](std::size_t total) {
    // The text around the filler takes 8 characters, six before and two after, so total must be at
    // least 8 or the subtraction wraps.
    return std::string("{\"k\":\"") + std::string(total - 8, 'x') + "\"}";
  };
  struct Case {
    std::string config;
    std::string expected;
    bool started;
  };
  // The two sizes lie on either side of the limit: exactly kMaxProfileBytes is sent, and one byte
  // more is refused.
  const Case cases[] = {
      {"{\"outbounds\": [", err("vpn_profile_not_supported"), false},
      {of_size(helper_client::kMaxProfileBytes + 1), err("vpn_profile_too_large"), false},
      {of_size(helper_client::kMaxProfileBytes), "connected ping=none", true},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(record_);
    auto& tc = client({"connected"});
    zarnik::testing::JournalWatch journal;
    EXPECT_EQ(describe(runtime_.run(connect_tunnel(tc, c.config))), c.expected);
    EXPECT_EQ(helper_started(), c.started);
    if (!c.started) {
      // Not even the start of a helper is journaled, since the refusal comes first.
      EXPECT_TRUE(journal.lines("tunnel").empty());
    }
    if (c.started) {
      // One key and no blanks, so writing the JSON anew changes nothing and the text arrives as it
      // was given.
      EXPECT_EQ(sent_line(), c.config);
      EXPECT_EQ(runtime_.run(disconnect_tunnel(tc)), StopResult::done());
    }
  }
  // A JSON text that is not an object still goes to the helper, which refuses it.
  std::filesystem::remove(record_);
  auto& tc = client({"error", "profile_unsupported"});
  EXPECT_EQ(describe(runtime_.run(connect_tunnel(tc, " [1, 2] "))), err("vpn_profile_not_supported"));
  // The blanks are gone: arrays are parsed and written anew like objects.
  EXPECT_EQ(sent_line(), "[1,2]");
}

TEST_F(TunnelClientTest, StartFailuresOfTheProcessAndItsInput) {
  // The program does not exist, so the start itself fails and there is no reply to judge.
  auto& missing = client_for({"/nonexistent/pkexec", {"--disable-internal-agent"}});
  EXPECT_EQ(describe(runtime_.run(connect_tunnel(missing, kProfile))), err("vpn_permission_failed"));
  // A helper that answers and leaves without reading a profile larger than the pipe holds.
  auto& unread = client({"answer-unread"});
  // A filler of 1 MiB is far more than a Linux pipe holds by default (64 KiB), so the write cannot
  // finish unless the helper reads.
  std::string large = "{\"k\":\"" + std::string(1 << 20, 'x') + "\"}";
  // The broken write decides, although the helper has already sent an answer.
  EXPECT_EQ(describe(runtime_.run(connect_tunnel(unread, large))), err("vpn_profile_write_failed"));
  EXPECT_FALSE(unread.helper.has_value());
}

TEST_F(TunnelClientTest, StartsPkexecArgumentsExactly) {
  EXPECT_EQ(helper_client::installed_helper_command().program, "/usr/bin/pkexec");
  ::setenv("ZARNIK_FAKE_HELPER_MODE", "connected", 1);
  ::setenv("ZARNIK_FAKE_HELPER_RECORD", record_.c_str(), 1);
  // The arguments are the installed ones and leave no room for the fake's options, so it gets its
  // mode and record path from the environment.
  auto& tc = client_for({fake_helper_path(), helper_client::installed_helper_command().args});
  // A started process has its own copy of the environment, so the variables can be removed as soon
  // as the connect returns.
  auto result = runtime_.run(connect_tunnel(tc, "{\"b\":1,\"a\":2}"));
  ::unsetenv("ZARNIK_FAKE_HELPER_MODE");
  ::unsetenv("ZARNIK_FAKE_HELPER_RECORD");
  EXPECT_EQ(describe(result), "connected ping=none");
  // Shows the exact arguments, one on each line and in order, and then the input with its keys
  // sorted.
  EXPECT_EQ(read_file(record_),
            "--disable-internal-agent\n/usr/lib/zarnik-vpn/zarnik-tunnel\n--\n{\"a\":2,\"b\":1}");
  EXPECT_EQ(runtime_.run(disconnect_tunnel(tc)), StopResult::done());
}

TEST_F(TunnelClientTest, OneHelperAtATimeUntilADisconnectStopsIt) {
  auto& tc = client({"connected", "5"});
  EXPECT_EQ(describe(runtime_.run(connect_tunnel(tc, kProfile))), "connected ping=5");
  // Kept for the checks below, since the slot is empty after the disconnect.
  const pid_t first = tc.helper->pid();
  EXPECT_EQ(describe(runtime_.run(connect_tunnel(tc, kProfile))), err("vpn_previous_not_closed"));
  // The refused connect leaves the running helper alone: same process, not a restarted one.
  EXPECT_EQ(tc.helper->pid(), first);
  EXPECT_EQ(runtime_.run(disconnect_tunnel(tc)), StopResult::done());
  EXPECT_FALSE(tc.helper.has_value());
  // Signal 0 only asks whether the process exists. An ended child that has not been reaped still
  // exists, so the failure proves both.
  EXPECT_NE(::kill(first, 0), 0);  // ended and reaped
  // An empty slot: done at once, and the earlier signal does not cancel the next connect.
  EXPECT_EQ(runtime_.run(disconnect_tunnel(tc)), StopResult::done());
  EXPECT_EQ(describe(runtime_.run(connect_tunnel(tc, kProfile))), "connected ping=5");
  EXPECT_EQ(runtime_.run(disconnect_tunnel(tc)), StopResult::done());
}

// Connect and disconnect as the client runs them: two tasks on the runtime's threads, so that the
// cancel lands on one thread while the connect's race runs on another. Repeated, since a race
// whose branches cancel each other across threads crashed only now and then.
TEST_F(TunnelClientTest, DisconnectCancelsAConnectWaitingForTheFirstLine) {
  for (int round = 0; round < 50; ++round) {
    std::filesystem::remove(record_);
    // The reply limit of 10 s lies well above the 5 s allowed below, so a quick end can only come
    // from the cancel.
    auto& tc = client({"hang"}, 10s);
    // Needs a name: the coroutine reaches its captures through the lambda object, which must live
    // until run returns.
    auto disconnect_once_started = [&]() -> asio::awaitable<helper_client::StopResult> {
      // The record shows that the helper has read the profile, so the cancel meets a connect that
      // is waiting for the reply.
      co_await wait_for_file(record_);
      co_return co_await disconnect_tunnel(tc);
    };
    const auto start = std::chrono::steady_clock::now();
    auto connecting = asio::co_spawn(runtime_.context(), connect_tunnel(tc, kProfile), asio::use_future);
    EXPECT_EQ(runtime_.run(disconnect_once_started()), StopResult::done());
    // A bounded wait comes before get, which would block the test for good if the connect never
    // ended.
    ASSERT_EQ(connecting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(describe(connecting.get()), err("vpn_connection_cancelled")) << "round " << round;
    EXPECT_FALSE(tc.helper.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
}

TEST_F(TunnelClientTest, DisconnectCancelsAConnectWaitingForTheSlot) {
  auto& tc = client({"connected"});
  auto task = [&]() -> asio::awaitable<ConnectResult> {
    // The test takes the slot itself, so the connect has to queue behind it.
    auto held = co_await tc.slot.lock();
    auto release_after_signal = [&]() -> asio::awaitable<void> {
      // The signal comes before the release: by the time the connect gets the slot the cancel is
      // already there, and it must not go on to start a helper.
      tc.connect_cancel.signal();
      held.release();
      co_return;
    };
    // With one side giving nothing, the pair gives the connect's result alone.
    co_return co_await (connect_tunnel(tc, kProfile) && release_after_signal());
  };
  // On one strand the two sides start in order: the connect is queued on the slot before the
  // signal comes.
  auto strand = asio::make_strand(runtime_.context());
  EXPECT_EQ(describe(asio::co_spawn(strand, task(), asio::use_future).get()), err("vpn_connection_cancelled"));
  // Cancelled before the slot was its own, so no process was ever started.
  EXPECT_FALSE(helper_started());
}

TEST_F(TunnelClientTest, StopThatRunsOutKeepsTheHelperInTheSlot) {
  // Connected, then the helper ignores its closed input: the stop asks for a kill and fails.
  auto& tc = client({"ignore-close"}, 3000ms, 300ms);
  EXPECT_EQ(describe(runtime_.run(connect_tunnel(tc, kProfile))), "connected ping=3");
  EXPECT_EQ(runtime_.run(disconnect_tunnel(tc)), StopResult::failed(tr("vpn_service_stopping")));
  ASSERT_TRUE(tc.helper.has_value());
  // The failed stop has already closed the input, so the kept helper is of no use for another
  // connect and only waits to be reaped.
  EXPECT_FALSE(tc.helper->input_open());
  EXPECT_EQ(describe(runtime_.run(connect_tunnel(tc, kProfile))), err("vpn_previous_not_closed"));
  // The kill ended it; the next disconnect only waits and is done.
  EXPECT_EQ(runtime_.run(disconnect_tunnel(tc)), StopResult::done());
  EXPECT_FALSE(tc.helper.has_value());

  // A refused connect whose stop fails still reports the refusal; the helper is kept.
  auto& refused = client({"error-stay", "server_unreachable"}, 3000ms, 300ms);
  // The reason for the refusal matters more to the user than the failed stop, which shows only in
  // the slot that stays filled.
  EXPECT_EQ(describe(runtime_.run(connect_tunnel(refused, kProfile))), err("vpn_server_unreachable"));
  ASSERT_TRUE(refused.helper.has_value());
  EXPECT_EQ(describe(runtime_.run(connect_tunnel(refused, kProfile))), err("vpn_previous_not_closed"));
  EXPECT_EQ(runtime_.run(disconnect_tunnel(refused)), StopResult::done());
}

TEST_F(TunnelClientTest, StopAtExitBlocksUntilTheHelperEnded) {
  // This helper takes a while to end after it is told to, so a call that returned early would
  // leave it alive for the last check.
  auto& tc = client({"slow-stop", "200"});
  EXPECT_EQ(describe(runtime_.run(connect_tunnel(tc, kProfile))), "connected ping=3");
  const pid_t pid = tc.helper->pid();
  // The runtime the helper's pipes belong to keeps running on its own threads.
  auto result = stop_tunnel_at_exit(runtime_.context().get_executor(), tc);
  EXPECT_TRUE(result.ok());
  EXPECT_FALSE(tc.helper.has_value());
  // Checked without waiting: the process was ended and reaped before the call returned.
  EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
}  // namespace zarnik
