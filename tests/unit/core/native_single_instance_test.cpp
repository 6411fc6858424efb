/*
 * Checks that one process per runtime folder becomes the primary and that a later start only asks
 * it to open its window. The primary holds a lock file and a Unix datagram socket in that folder;
 * a second process finds them taken, sends "open" and reports Secondary. Child processes play the
 * second start, and the parent then drains the request from the socket.
 */
#include <gtest/gtest.h>

#include "core_fixture.hpp"
#include "platform/single_instance.hpp"
#include "unique_fd.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace zarnik::native {
namespace {
using test::TempDir;
namespace fs = std::filesystem;

// Waits a bounded time for an "open" to arrive.
bool wait_open(SingleInstance& s) {
  return test::wait_until([&] { return s.drain_open(); });
}

// acquire() in a child process; its outcome as the exit status.
int outcome_in_child(const fs::path& dir) {
  // The child leaves through _exit, so it runs neither the destructor of its instance nor the exit
  // handlers and test teardown inherited from the parent.
  pid_t pid = ::fork();
  if (pid == 0) {
    SingleInstance other;
    ::_exit(static_cast<int>(other.acquire(dir.c_str())));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // An exit status lies in 0..255, so -1 cannot be mistaken for an outcome of a child that ended
  // normally.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(NativeSingleInstance, RuntimeFolderMustBeUsable) {
  TempDir dir;
  // The 120 characters of the last folder name alone exceed the 107 bytes a socket path may have,
  // wherever the temporary folder lies.
  std::string long_dir = (dir.path() / std::string(120, 'd')).string();
  fs::create_directories(long_dir);
  struct Case {
    const char* name;
    const char* value;
    const char* reason;
  };
  const Case cases[] = {
      {"unset", nullptr, "runtime_dir_missing"},
      {"empty", "", "runtime_dir_missing"},
      {"relative", "run/user", "runtime_dir_relative"},
      {"missing folder", "/nonexistent/zarnik-test", "lock_open"},
      {"socket path over 107 bytes", long_dir.c_str(), "socket_path_too_long"},
  };
  for (const auto& c : cases) {
    SingleInstance s;
    EXPECT_EQ(s.acquire(c.value), SingleInstance::Outcome::Failed) << c.name;
    EXPECT_EQ(s.reason(), c.reason) << c.name;
  }
}

TEST(NativeSingleInstance, SocketPathOfExactly107BytesBinds) {
  TempDir dir;
  // Appending "" adds the trailing slash, so base covers the folder, one slash and the socket
  // name.
  std::size_t base = (dir.path() / "").string().size() + kSocketName.size();
  ASSERT_LT(base, kMaxSocketPath);
  // The extra 1 is the slash after the new folder. With a base of 40, 107 - 40 - 1 gives 66
  // characters, and 40 + 66 + 1 is 107 again.
  fs::path folder = dir.path() / std::string(kMaxSocketPath - base - 1, 'x');
  fs::create_directories(folder);
  ASSERT_EQ((folder / kSocketName).string().size(), kMaxSocketPath);
  SingleInstance s;
  EXPECT_EQ(s.acquire(folder.c_str()), SingleInstance::Outcome::Primary) << s.reason();
}

TEST(NativeSingleInstance, SecondProcessRaisesTheFirstAndLeaves) {
  TempDir dir;
  // A stale socket file of an earlier run is replaced.
  test::write_file(dir.path() / kSocketName, "stale");
  SingleInstance first;
  ASSERT_EQ(first.acquire(dir.path().c_str()), SingleInstance::Outcome::Primary) << first.reason();
  EXPECT_EQ(test::mode_of(dir.path() / kLockName), 0600u);
  EXPECT_EQ(test::mode_of(dir.path() / kSocketName) & 0777, 0600u);

  EXPECT_EQ(outcome_in_child(dir.path()), static_cast<int>(SingleInstance::Outcome::Secondary));
  EXPECT_TRUE(wait_open(first));
  EXPECT_FALSE(first.drain_open());  // drained

  // Once the first is gone, the next start becomes the first.
  first = SingleInstance();
  EXPECT_EQ(outcome_in_child(dir.path()), static_cast<int>(SingleInstance::Outcome::Primary));
}

TEST(NativeSingleInstance, OnlyExactOpenFromThisUserCounts) {
  TempDir dir;
  SingleInstance first;
  ASSERT_EQ(first.acquire(dir.path().c_str()), SingleInstance::Outcome::Primary);
  // Zeroed first, so the path copied in without its terminator still ends in a null byte.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = first.socket_path().string();
  std::memcpy(addr.sun_path, path.data(), path.size());
  auto send = [&](std::string_view bytes) {
    const UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM, 0));
    ::sendto(fd.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  };
  // Each one is drained before the next is sent. The empty string still sends a datagram, one of
  // zero length.
  for (std::string_view junk : {"ope", "open\n", "OPEN", "openopen", ""}) {
    send(junk);
    EXPECT_FALSE(first.drain_open()) << junk;
  }
  // Only root can switch to another user, so this part is skipped in an ordinary run.
  if (::getuid() == 0) {
    // Another user may not raise the window (the socket is private, and the sender is checked).
    ::chmod(first.socket_path().c_str(), 0666);
    ::chmod(dir.path().c_str(), 0755);
    pid_t pid = ::fork();
    if (pid == 0) {
      // The group has to go first, because after setuid the process may no longer change it.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      ::_exit(send_open(first.socket_path()) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Status 0 means the message was sent, so the refusal below comes from the receiving side.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(first.drain_open());
  }
  // Shows that the refused messages have not stopped the socket from taking a proper one.
  send("open");
  EXPECT_TRUE(first.drain_open());
}

}  // namespace
}  // namespace zarnik::native
