// The real client program started with bad environments and stored files.
#include <gtest/gtest.h>

#include "core_fixture.hpp"
#include "core/storage.hpp"
#include "platform/single_instance.hpp"
#include "unique_fd.hpp"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>

#include <chrono>
#include <map>

namespace zarnik {
namespace {
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

const fs::path kClient = ZARNIK_BINARY_DIR "/src/zarnik-vpn";

struct ClientRun {
  int status = -1;  // exit status, or -1 when it had to be killed
  std::string err;
};

// In a forked child: runs the client with exactly these variables, standard error to err_fd.
[[noreturn]] void exec_client(const std::map<std::string, std::string>& env, int err_fd) {
  ::dup2(err_fd, 2);
  ::close(err_fd);
  // All strings are built before any pointer is taken, because a growing vector moves its strings
  // and would leave pointers dangling. The pair LANG and C.UTF-8 becomes "LANG=C.UTF-8".
  std::vector<std::string> vars;
  for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  // execve finds the end of both arrays by their null entry.
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(kClient.c_str()), nullptr};
  ::execve(kClient.c_str(), argv, envp.data());
  ::_exit(127);
}

// Starts the client with exactly these variables and collects its standard error; one still
// running after `limit` is killed (status -1).
ClientRun run_client(const std::map<std::string, std::string>& env, std::chrono::milliseconds limit) {
  int pipe_fd[2];
  // Without a pipe the default result is returned, whose status of -1 looks like a killed client.
  if (::pipe(pipe_fd) != 0) return {};
  UniqueFd read_end(pipe_fd[0]), write_end(pipe_fd[1]);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Until the exec, by number: the child never runs the owners' destructors.
    ::close(pipe_fd[0]);
    exec_client(env, pipe_fd[1]);
  }
  // The parent's copy must go, or the read below would never report the end and each run would
  // last until the limit.
  write_end.reset();
  ClientRun r;
  // One deadline covers both reading the error text and waiting for the exit.
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool killed = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Checked before the poll, since a negative timeout would make poll wait without end.
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd p{read_end.get(), POLLIN, 0};
    // A timeout and an interrupted call both go back to the deadline check.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(read_end.get(), buf, sizeof buf);
    // Zero means every write end is closed, normally because the client has ended.
    if (n <= 0) break;
    r.err.append(buf, static_cast<std::size_t>(n));
  }
  read_end.reset();
  int status = 0;
  if (!killed) {
    // stderr closed: the program is ending; a running one is stopped once the limit passes.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        // The loop goes on after the kill, so the next waitpid calls reap the process. The flag
        // makes the result -1.
        killed = true;
      }
      ::usleep(2000);
    }
  } else {
    ::waitpid(pid, &status, 0);
  }
  // Death by a signal also gives -1, so a crash cannot pass for an exit status.
  r.status = (!killed && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return r;
}

// Gives each test its own runtime and data folders. A skip in SetUp keeps the test body from
// running. The runtime folder is set to 0700 so that its mode is not what stops the client.
class CoreStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kClient)) GTEST_SKIP() << "client not built";
    ::chmod(runtime.path().c_str(), 0700);
  }
  // This is the client's entire environment, as nothing is inherited. The offscreen platform lets
  // it run without a display, and HOME points into the temporary folder too.
  std::map<std::string, std::string> env() const {
    return {{"XDG_RUNTIME_DIR", runtime.path().string()},
            {"XDG_DATA_HOME", data.path().string()},
            {"HOME", data.path().string()},
            {"LANG", "C.UTF-8"},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"QT_QUICK_BACKEND", "software"}};
  }
  fs::path store() const { return data.path() / "zarnik-vpn"; }
  TempDir runtime;
  TempDir data;
};

TEST_F(CoreStartup, BadRuntimeFolderFailsBeforeAnyWindow) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
  };
  const Case cases[] = {{"unset", std::nullopt}, {"empty", ""}, {"relative", "run/user/1000"}};
  for (const auto& c : cases) {
    auto e = env();
    // An empty value still passes "XDG_RUNTIME_DIR=", which is a different case from leaving the
    // variable out.
    if (c.value) e["XDG_RUNTIME_DIR"] = *c.value;
    else e.erase("XDG_RUNTIME_DIR");
    ClientRun r = run_client(e, std::chrono::seconds(10));
    EXPECT_EQ(r.status, 1) << c.name;
    // Compared in full, so any other line on standard error, such as a toolkit warning, fails the
    // test.
    EXPECT_EQ(r.err, "Error: \"Couldn’t start the app in this user session.\"\n") << c.name;
  }
}

TEST_F(CoreStartup, DamagedOrUnsafeStoredFilesStopTheStartAndStayAsTheyAre) {
  struct Case {
    const char* name;
    const char* file;
    std::function<void(const fs::path&)> make;
    const char* says;
  };
  // The last two rows hold well-formed JSON, so what is refused there is the way the file is
  // stored and not its text.
  const Case cases[] = {
      {"truncated settings", "settings.json", [](const fs::path& f) { write_file(f, R"({"theme":1,"lang)"); }, "damaged"},
      {"non-JSON account", "account.json", [](const fs::path& f) { write_file(f, "session=abc"); }, "damaged"},
      {"readable by others", "account.json", [](const fs::path& f) { write_file(f, "{}", 0644); }, "only you"},
      {"symbolic link", "settings.json", [](const fs::path& f) {
         write_file(f.string() + ".target", "{}");
         fs::create_symlink(f.string() + ".target", f);
       }, "only you"},
  };
  for (const auto& c : cases) {
    // Starts each row from an empty private folder, so neither the file of the row before nor the
    // folder's mode can cause the refusal.
    fs::remove_all(store());
    fs::create_directories(store());
    ::chmod(store().c_str(), 0700);
    fs::path file = store() / c.file;
    c.make(file);
    std::string before = test::read_file(file);
    ClientRun r = run_client(env(), std::chrono::seconds(10));
    EXPECT_EQ(r.status, 1) << c.name;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(r.err.rfind("Error: \"", 0), 0u) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.file), std::string::npos) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
    // The client must not repair, replace or empty a file it refuses.
    EXPECT_EQ(test::read_file(file), before) << c.name;
  }
  // A storage folder open to others is refused too.
  fs::remove_all(store());
  // The folder holds no files this time, so only its mode can be the reason.
  fs::create_directories(store());
  ::chmod(store().c_str(), 0755);
  ClientRun r = run_client(env(), std::chrono::seconds(10));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("only you"), std::string::npos) << r.err;
}

TEST_F(CoreStartup, NoDisplayFailsWithStatusOne) {
  auto e = env();
  // With the offscreen platform gone and neither DISPLAY nor WAYLAND_DISPLAY in the environment,
  // there is nothing to open a window on.
  e.erase("QT_QPA_PLATFORM");
  ClientRun r = run_client(e, std::chrono::seconds(10));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: \"Couldn’t open the window: no display is available.\"\n");
  // The storage folder was made private on the way.
  EXPECT_EQ(test::mode_of(store()), 0700u);
}

TEST_F(CoreStartup, SecondStartRaisesTheRunningOneAndExitsZero) {
  native::SingleInstance first;
  // The test itself takes the primary role in the same runtime folder, which makes the client the
  // second start.
  ASSERT_EQ(first.acquire(runtime.path().c_str()), native::SingleInstance::Outcome::Primary);
  ClientRun r = run_client(env(), std::chrono::seconds(10));
  EXPECT_EQ(r.status, 0) << r.err;
  bool got = false;
  // The request may arrive a little later, so it is polled for up to 100 times 5 ms, half a
  // second.
  for (int i = 0; i < 100 && !got; ++i, ::usleep(5000)) got = first.drain_open();
  EXPECT_TRUE(got);
}

TEST_F(CoreStartup, RunningClientHoldsTheLockUntilItEnds) {
  // Forked by hand because run_client would wait for the end, and this client has to keep running.
  pid_t pid = ::fork();
  if (pid == 0) {
    // Does not return, so the child never goes on into the rest of the test.
    exec_client(env(), ::open("/dev/null", O_WRONLY));
  }
  // Once the socket exists, a second start hands over and ends with 0.
  fs::path sock = runtime.path() / native::kSocketName;
  // Waits up to 400 times 5 ms, that is 2 s, for the first client to come up.
  for (int i = 0; i < 400 && !fs::exists(sock); ++i) ::usleep(5000);
  ASSERT_TRUE(fs::exists(sock));
  ClientRun second = run_client(env(), std::chrono::seconds(10));
  EXPECT_EQ(second.status, 0) << second.err;
  int status = 0;
  // With WNOHANG a result of 0 means the child is still running.
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the first client ended early";
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  // SIGKILL gave the client no chance to tidy up, so whatever it left in the folder must not keep
  // a new start from becoming primary.
  native::SingleInstance after;
  EXPECT_EQ(after.acquire(runtime.path().c_str()), native::SingleInstance::Outcome::Primary);
}

}  // namespace
}  // namespace zarnik
