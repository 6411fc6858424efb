// The real zarnik-tunnel in worker mode and the mode test, started as an unprivileged user.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/process.hpp"
#include "supervisor/handover.hpp"
#include "unique_fd.hpp"

using namespace zarnik::helper;

namespace {

const std::string kBinary = std::string(ZARNIK_BINARY_DIR) + "/helper/zarnik-tunnel";
constexpr Credentials kNobody{65534, 65534};

struct Outcome {
  std::string out;
  // Raw wait status, to be read with WIFEXITED and its kin; stays -1 when the program could not be
  // started.
  int status = -1;
};

struct Started {
  std::optional<Child> child;
  zarnik::UniqueFd out;     // read end of its output
  std::thread handover;     // serves a worker's request for its descriptors
  // A test can return early through an ASSERT, and destroying a std::thread that is still joinable
  // would end the whole test program.
  ~Started() {
    if (handover.joinable()) handover.join();
  }
};

// Starts the program on `in_fd`. A worker asks for its TUN device and answer pipe as it would
// of the supervisor; it is served the null device and the pipe.
void start(Started& s, std::vector<std::string> args, int in_fd, std::optional<Credentials> creds,
           std::vector<std::string> env) {
  // Everything else, root with --worker included, is started as a plain program whose answer is
  // read from its standard output.
  const bool worker = args == std::vector<std::string>{"--worker"} && creds && creds->uid != 0;
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  s.out.reset(out[0]);
  zarnik::UniqueFd out_write(out[1]);
  zarnik::UniqueFd channel, worker_channel;
  if (worker) ASSERT_FALSE(make_handover_channel(&channel, &worker_channel));
  SpawnRequest req;
  req.path = kBinary;
  req.args = std::move(args);
  req.env = std::move(env);
  req.creds = creds;
  req.stdin_fd = in_fd;
  // A worker gets no standard output here; its answer goes into the pipe that is handed over
  // below.
  req.stdout_fd = worker ? -1 : out_write.get();
  req.fd3 = worker_channel.get();
  auto child = spawn(req);
  worker_channel.reset();
  if (!child) {
    ADD_FAILURE() << child.error().text;
    return;
  }
  const pid_t pid = child->pid;
  s.child = std::move(*child);
  // out_write closes on return, which leaves the child's copy as the write end, so run() sees end
  // of file when the child exits.
  if (!worker) return;
  s.handover = std::thread([channel = std::move(channel), answer = std::move(out_write), pid,
                            uid = creds ? creds->uid : 0]() mutable {
    zarnik::UniqueFd tun(open("/dev/null", O_RDWR | O_CLOEXEC));
    const int tun_fd = tun.get();
    pollfd p{channel.get(), POLLIN, 0};
    if (poll(&p, 1, 5000) == 1)
      if (auto st = hand_over(channel.get(), pid, uid, {&tun_fd, 1}, answer.get()))
        ADD_FAILURE() << "hand-over: " << st->text;
    tun.reset();
    // The same holds for a worker: with a copy left open here, the reader would wait on after the
    // worker had exited.
    answer.reset();
    channel.reset();
  });
}

// Starts the program with `args`, writes `input` and closes it, reads all output (5 s at most).
Outcome run(std::vector<std::string> args, const std::string& input, std::optional<Credentials> creds,
        std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin", "ZARNIK_BOOTSTRAP_DNS="}) {
  int in[2];
  EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
  zarnik::UniqueFd in_read(in[0]), in_write(in[1]);
  Started started;
  start(started, std::move(args), in_read.get(), creds, std::move(env));
  // With the test's read end closed, a child that stops reading early makes the writer's write
  // fail. Kept open, it would leave the writer blocked on a full pipe and the join below stuck.
  in_read.reset();
  Outcome r;
  if (!started.child) return r;
  Child* child = &*started.child;
  // Runs beside the read loop because a profile over 2 MiB does not fit in a pipe, and writing it
  // first could block before any output is read.
  std::thread writer([&input, fd = std::move(in_write)]() mutable {
    std::string_view rest = input;
    while (!rest.empty()) {
      ssize_t n = write(fd.get(), rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    fd.reset();
  });
  char buf[4096];
  pollfd p{started.out.get(), POLLIN, 0};
  while (poll(&p, 1, 5000) > 0) {
    ssize_t n = read(started.out.get(), buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<std::size_t>(n));
  }
  started.out.reset();
  signal_child(*child, SIGKILL);  // only if it hangs
  r.status = wait_child(*child);
  release_child(*child);
  // Joined after the child is gone: its read end went with it, so a writer still blocked gets an
  // error and finishes.
  writer.join();
  return r;
}

class WorkerBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start the worker as another user";
    // By default a write into a pipe without a reader would kill the test process; ignored, the
    // signal leaves a failed write, which ends the writer's loop.
    signal(SIGPIPE, SIG_IGN);  // the worker stops reading at its limit
  }
};

struct ProfileCase {
  const char* name;
  std::string profile;
  bool accepted;
};

TEST_F(WorkerBinary, ProfileRulesDecideTheAnswer) {
  // With no bootstrap DNS an accepted profile ends at the dialer step ("worker-error"); a refused
  // one never gets there ("invalid-profile").
  const ProfileCase cases[] = {
      {"vless", R"({"outbounds":[{"protocol":"vless"}]})", true},
      {"hysteria with helpers", R"({"outbounds":[{"protocol":"hysteria"},{"protocol":"freedom"},{"protocol":"blackhole"}]})", true},
      {"first freedom", R"({"outbounds":[{"protocol":"freedom"},{"protocol":"vless"}]})", false},
      {"reserved tag", R"({"outbounds":[{"protocol":"vless","tag":"ZARNIK-LINUX-DNS"}]})", false},
      {"interface key", R"({"outbounds":[{"protocol":"vless","streamSettings":{"sockopt":{"interface":"eth0"}}}]})", false},
      {"file key", R"({"outbounds":[{"protocol":"vless"}],"dns":{"hostsFile":"/etc/shadow"}})", false},
      {"ext value", R"({"outbounds":[{"protocol":"vless"}],"routing":{"rules":[{"ip":["ext:x.dat:y"]}]}})", false},
      {"inbound tag text", R"({"outbounds":[{"protocol":"vless"}],"routing":{"rules":[{"inboundTag":"in"}]}})", false},
      {"not json", "vless://uuid@host:443", false},
      {"empty", "", false},
      {"over 2 MiB", R"({"outbounds":[{"protocol":"vless"}],"stats":")" + std::string(2097152, 'x') + "\"}", false},
      {"trailing newline", std::string(R"({"outbounds":[{"protocol":"vless"}]})") + "\n", true},
  };
  for (const auto& c : cases) {
    Outcome r = run({"--worker"}, c.profile, kNobody);
    // Both outcomes exit with 1, so the line of output is what tells them apart. In the 2 MiB row
    // the stats text alone is 2097152 bytes, and the JSON around it takes the profile over that
    // size.
    EXPECT_EQ(r.out, c.accepted ? "{\"status\":\"worker-error\"}\n" : "{\"status\":\"invalid-profile\"}\n") << c.name;
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1) << c.name;
  }
}

TEST_F(WorkerBinary, BootstrapDnsMustBeAnAddress) {
  // A host name and an address with a port are turned down like a missing value. The profile
  // itself is acceptable, so the answer has to be worker-error and not invalid-profile.
  for (const char* dns : {"ZARNIK_BOOTSTRAP_DNS=", "ZARNIK_BOOTSTRAP_DNS=resolver.lan", "ZARNIK_BOOTSTRAP_DNS=10.0.0.1:53"}) {
    Outcome r = run({"--worker"}, R"({"outbounds":[{"protocol":"vless"}]})", kNobody, {"PATH=/usr/bin", dns});
    EXPECT_EQ(r.out, "{\"status\":\"worker-error\"}\n") << dns;
  }
  Outcome unset = run({"--worker"}, R"({"outbounds":[{"protocol":"vless"}]})", kNobody, {"PATH=/usr/bin"});
  EXPECT_EQ(unset.out, "{\"status\":\"worker-error\"}\n");
}

TEST_F(WorkerBinary, WrongModeIsRefused) {
  const std::string admin =
      "{\"status\":\"error\",\"message\":\"Для создания системного VPN требуется разрешение администратора.\","
      "\"code\":\"admin_required\"}\n";
  // User and argument have to agree: root is refused with an argument, another user with anything
  // but --worker alone. PKEXEC_UID below names a uid that the caller check accepts, which leaves
  // the mode as the reason for the refusal.
  struct {
    const char* name;
    std::vector<std::string> args;
    std::optional<Credentials> creds;
  } cases[] = {
      {"root with --worker", {"--worker"}, std::nullopt},
      {"user without argument", {}, kNobody},
      {"user with two arguments", {"--worker", "x"}, kNobody},
      {"user with another argument", {"--help"}, kNobody},
      {"root with an argument", {"--help"}, std::nullopt},
  };
  for (const auto& c : cases) {
    Outcome r = run(c.args, "{}\n", c.creds, {"PATH=/usr/bin", "PKEXEC_UID=65534"});
    EXPECT_EQ(r.out, admin) << c.name;
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1) << c.name;
  }
}

TEST_F(WorkerBinary, HardenedBeforeItReadsItsInput) {
  int in[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  zarnik::UniqueFd in_read(in[0]), in_write(in[1]);
  Started started;
  // The input stays open and empty, which holds the worker at its read while its /proc entry is
  // examined.
  start(started, {"--worker"}, in_read.get(), kNobody, {"PATH=/usr/bin"});
  in_read.reset();
  ASSERT_TRUE(started.child.has_value());
  Child* child = &*started.child;
  // The worker now waits on its input; look at it from outside.
  std::string status_path = "/proc/" + std::to_string(child->pid) + "/status";
  std::string no_new_privs;
  // The worker sets itself up while this test is already running, so its status is polled, 100
  // times 20 ms or about 2 s.
  for (int i = 0; i < 100 && no_new_privs != "1"; ++i) {
    std::ifstream f(status_path);
    for (std::string line; std::getline(f, line);)
      if (line.rfind("NoNewPrivs:", 0) == 0) no_new_privs = line.substr(line.find_last_of(" \t") + 1);
    if (no_new_privs != "1") usleep(20000);
  }
  EXPECT_EQ(no_new_privs, "1");
  struct stat st {};
  // The worker runs as 65534, so owner 0 shows that the kernel does not treat it as dumpable.
  ASSERT_EQ(stat(status_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u) << "a dumpable process owns its /proc files";
  // End of input without a profile lets the worker answer and exit; until then the read below
  // would block.
  in_write.reset();
  char buf[256];
  ssize_t n = read(started.out.get(), buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "{\"status\":\"invalid-profile\"}\n");
  started.out.reset();
  wait_child(*child);
  release_child(*child);
}

}  // namespace
