// What the supervisor takes as the worker's program, and the start from the checked file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/inherited.hpp"
#include "base/process.hpp"
#include "supervisor/worker_program.hpp"
#include "unique_fd.hpp"

using namespace zarnik::helper;

namespace {

struct stat file_status(mode_t mode, uid_t uid, gid_t gid) {
  struct stat st {};
  st.st_mode = mode;
  st.st_uid = uid;
  st.st_gid = gid;
  return st;
}

// Only root may change the program and read it: the user the worker runs as may only run it.
TEST(WorkerProgram, OnlyRootMayChangeOrReadIt) {
  struct {
    mode_t mode;
    uid_t uid;
    gid_t gid;
    const char* why;  // "" when accepted
  } cases[] = {
      {S_IFREG | 0711, 0, 0, ""},
      {S_IFREG | 0700, 0, 0, ""},
      {S_IFREG | 0751, 0, 0, ""},  // group root may read
      {S_IFREG | 0511, 0, 0, ""},
      {S_IFREG | 0755, 0, 0, "mode 0755, readable by other users"},
      {S_IFREG | 0715, 0, 0, "mode 0715, readable by other users"},
      {S_IFREG | 0744, 0, 0, "mode 0744, readable by other users"},
      {S_IFREG | 0751, 0, 1000, "mode 0751, readable by other users"},
      {S_IFREG | 0731, 0, 0, "mode 0731, writable by other users"},
      {S_IFREG | 0713, 0, 0, "mode 0713, writable by other users"},
      {S_IFREG | 04711, 0, 0, ""},
      {S_IFREG | 0711, 1000, 0, "owned by user 1000, not by root"},
      {S_IFDIR | 0711, 0, 0, "not a regular file"},
      {S_IFLNK | 0711, 0, 0, "not a regular file"},
  };
  for (const auto& c : cases) {
    Status got = unsafe_worker_program(file_status(c.mode, c.uid, c.gid));
    if (*c.why == 0) {
      EXPECT_FALSE(got) << std::oct << c.mode << ": " << got->text;
    } else {
      ASSERT_TRUE(got) << std::oct << c.mode;
      EXPECT_EQ(got->text, c.why);
    }
  }
}

TEST(WorkerProgram, RefusalsCarryTheirCodes) {
  auto missing = open_worker_program("/nonexistent/zarnik-tunnel");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "core_start_failed");
  // A file of the test run: readable by all, or not root's when the test does not run as root.
  char path[] = "/tmp/zarnik-program-XXXXXX";
  ASSERT_TRUE(zarnik::UniqueFd(mkstemp(path)));
  ASSERT_EQ(chmod(path, 0755), 0);
  auto readable = open_worker_program(path);
  ASSERT_EQ(chmod(path, 0711), 0);
  auto as_installed = open_worker_program(path);
  unlink(path);
  ASSERT_FALSE(readable);
  EXPECT_EQ(readable.error().code, "install_unsafe");
  EXPECT_NE(readable.error().text.find(std::string(path) + ": "), std::string::npos) << readable.error().text;
  if (geteuid() == 0) {
    EXPECT_TRUE(as_installed) << as_installed.error().text;
  }
}

// The child runs the open file it was given, not whatever sits at its path by then.
TEST(Spawn, RunsTheOpenFileItWasGiven) {
  zarnik::UniqueFd program(open("/bin/true", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(program);
  SpawnRequest req;
  req.path = "/nonexistent/program";
  req.exec_fd = program.get();
  req.env = {"PATH=/usr/bin"};
  auto started = spawn(req);
  program.reset();
  ASSERT_TRUE(started) << started.error().text;
  Child c = std::move(started.value());
  int status = wait_child(c);
  release_child(c);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The descriptor limit that a caller leaves: raised to the hard limit, refused below the need.
TEST(InheritedState, DescriptorLimit) {
  rlimit mine{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &mine), 0);
  if (mine.rlim_max < kDescriptorsNeeded) GTEST_SKIP() << "the hard limit here is below the need";
  struct {
    rlim_t soft, hard;
    bool ok;
    rlim_t soft_after;
  } cases[] = {
      {20, kDescriptorsNeeded, true, kDescriptorsNeeded},
      {8, kDescriptorsNeeded + 1, true, kDescriptorsNeeded + 1},
      {20, 20, false, 20},
      {kDescriptorsNeeded - 1, kDescriptorsNeeded - 1, false, kDescriptorsNeeded - 1},
  };
  for (const auto& c : cases) {
    // In a child: the limits, once lowered, stay lowered. Unprivileged, as a process without
    // the capability to raise a hard limit.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit given{c.soft, c.hard};
      if (setrlimit(RLIMIT_NOFILE, &given) != 0) _exit(10);
      Status st = reset_inherited_state(false);
      rlimit after{};
      getrlimit(RLIMIT_NOFILE, &after);
      if (!st != c.ok) _exit(11);
      if (st && st->text != std::to_string(c.soft_after) + " allowed, " + std::to_string(kDescriptorsNeeded) + " needed")
        _exit(12);
      _exit(after.rlim_cur == c.soft_after ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.soft << "/" << c.hard << " (11: outcome, 12: text, 13: limit after)";
  }
}

// A caller's interval timers, kept across exec, would end the helper with their signal.
TEST(InheritedState, IntervalTimersCleared) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int timers[] = {ITIMER_REAL, ITIMER_VIRTUAL, ITIMER_PROF};
    const itimerval later{{0, 0}, {600, 0}};
    for (int t : timers)
      if (setitimer(t, &later, nullptr) != 0) _exit(10);
    (void)reset_inherited_state(false);
    for (int t : timers) {
      itimerval left{};
      if (getitimer(t, &left) != 0) _exit(11);
      if (left.it_value.tv_sec != 0 || left.it_value.tv_usec != 0) _exit(20 + t);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "20 + the timer still running";
}

}  // namespace
