/*
 * Runs a real child program through HelperProcess and checks its pipes, exit state and bounded
 * line reader. The coroutine tests hand a task to a Runtime, spawn the fake helper with arguments
 * that choose its behaviour, and return a value that the test body compares once run returns. They
 * store the pid in a Reaper declared outside the coroutine, so a helper that outlives a failed
 * test is still ended.
 */
#include "platform/helper_client/helper_process.hpp"
#include "tunnel_client_fixture.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

namespace zarnik::helper_client {
namespace {
namespace asio = boost::asio;
using zarnik::testing::fake_helper_path;

// Kills and reaps what a failed test leaves behind.
struct Reaper {
  // Stays -1 until a spawn succeeds. The destructor must skip that value, since kill with -1
  // signals every process the caller may signal.
  pid_t pid = -1;
  ~Reaper() {
    // kill fails once the child has been reaped, so waitpid is skipped then; otherwise it collects
    // the killed child and leaves no zombie.
    if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
  }
};

TEST(TunnelClientProcess, StartsWithPipesAndTheGivenArguments) {
  test::TempDir dir;
  const auto record = dir.file("record");
  test::Runtime runtime;
  Reaper reaper;
  auto task = [&]() -> asio::awaitable<std::string> {
    auto ex = co_await asio::this_coro::executor;
    auto h = HelperProcess::spawn(ex, {fake_helper_path(), {"--record", record, "connected", "9"}});
    if (!h) co_return "spawn failed";
    reaper.pid = h->pid();
    EXPECT_EQ(h->status.status, "disconnected");
    EXPECT_FALSE(h->status.connected);
    if (!co_await h->write_input("{\"a\":1}\n")) co_return "write failed";
    auto line = co_await h->read_line(4096);
    // The helper has answered but its input is still open, so it must be alive here. Closing the
    // input lets it end, and Exited is expected only after wait_exit.
    EXPECT_EQ(h->check_exit(), ExitCheck::Running);
    h->close_input();
    EXPECT_FALSE(h->input_open());
    const bool ended = co_await h->wait_exit();
    EXPECT_TRUE(ended);
    EXPECT_EQ(h->check_exit(), ExitCheck::Exited);
    const auto* got = std::get_if<std::string>(&line);
    co_return got ? *got : std::string("no line");
  };
  EXPECT_EQ(runtime.run(task()), "{\"status\":\"connected\",\"pingMs\":9}\n");
  // The record lists the arguments one per line, then a -- line, then the input, compared here
  // without its newline.
  EXPECT_EQ(test::read_file(record),
            "--record\n" + record + "\nconnected\n9\n--\n{\"a\":1}");
}

TEST(TunnelClientProcess, MissingProgramDoesNotStart) {
  asio::io_context io;
  auto h = HelperProcess::spawn(io.get_executor(), {"/nonexistent/zarnik-pkexec", {}});
  EXPECT_FALSE(h.has_value());
}

TEST(TunnelClientProcess, WriteToAHelperThatLeftFailsWithoutEndingTheClient) {
  test::Runtime runtime;
  Reaper reaper;
  auto task = [&]() -> asio::awaitable<bool> {
    auto ex = co_await asio::this_coro::executor;
    auto h = HelperProcess::spawn(ex,
                                  {fake_helper_path(), {"answer-unread"}});
    // Returns true so that a failed spawn fails the test instead of passing for a failed write.
    if (!h) co_return true;
    reaper.pid = h->pid();
    const bool ended = co_await h->wait_exit();
    EXPECT_TRUE(ended);
    // Far more than a pipe holds, so the write must meet the closed end.
    const std::string big(1 << 20, 'x');
    // A write to a pipe without a reader raises SIGPIPE, whose default action would end the test
    // process, so returning false at all is part of the check.
    co_return co_await h->write_input(big);
  };
  EXPECT_FALSE(runtime.run(task()));
}

TEST(TunnelClientProcess, ReaderStopsAtTheLimitAndKeepsWhatFollows) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::string written;
    Lines lines;  // successive read_line(8) results
  };
  const Case cases[] = {
      {"abc\ndef\n", Lines{"abc\n", "def\n", ""}},
      {"12345678\n", Lines{"12345678\n", ""}},        // the limit plus one, with newline
      {"123456789\n", Lines{"123456789", "\n", ""}},  // cut after limit + 1 bytes
      {"partial", Lines{"partial", ""}},
  };
  for (const auto& c : cases) {
    test::Runtime runtime;
    Reaper reaper;
    auto task = [&]() -> asio::awaitable<std::vector<std::string>> {
      auto ex = co_await asio::this_coro::executor;
    auto h = HelperProcess::spawn(ex,
                                    {fake_helper_path(), {"line-exit", c.written}});
      std::vector<std::string> got;
      if (!h) co_return got;
      reaper.pid = h->pid();
      co_await h->write_input("{}\n");
      // The last "" expected in each case is the end of the output. For "123456789\n" the first
      // read takes 9 bytes and the second gets the newline left over, so nothing is lost.
      for (std::size_t i = 0; i < c.lines.size(); ++i) {
        auto line = co_await h->read_line(8);
        const auto* read = std::get_if<std::string>(&line);
        // Marks a result that is not a string; no case expects "?", so it fails the comparison.
        got.push_back(read ? *read : std::string("?"));
      }
      co_await h->wait_exit();
      co_return got;
    };
    EXPECT_EQ(runtime.run(task()), c.lines) << c.written;
  }
}

TEST(TunnelClientProcess, KillEndsAHelperThatIgnoresItsClosedInput) {
  test::Runtime runtime;
  Reaper reaper;
  auto task = [&]() -> asio::awaitable<bool> {
    auto ex = co_await asio::this_coro::executor;
    auto h = HelperProcess::spawn(ex,
                                  {fake_helper_path(), {"ignore-close"}});
    if (!h) co_return false;
    reaper.pid = h->pid();
    co_await h->write_input("{}\n");
    // Waiting for a line shows the helper is up and has answered before its input is closed.
    co_await h->read_line(4096);
    h->close_input();
    EXPECT_EQ(h->check_exit(), ExitCheck::Running);
    h->request_kill();
    co_return co_await h->wait_exit();
  };
  EXPECT_TRUE(runtime.run(task()));
}

}  // namespace
}  // namespace zarnik::helper_client
