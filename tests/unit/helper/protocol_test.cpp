/*
 * Checks the helper's line protocol: how reply records and error codes are encoded, how a reply is
 * written into a full pipe, how a worker's status and the profile line are read, and how the
 * caller's uid is judged. The tests of waiting writes and of the input reader use real pipes with
 * a thread at the other end. Closing an end is what lets such a thread finish, so the order of
 * closes and joins matters there.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <set>
#include <thread>
#include <utility>

#include "supervisor/protocol.hpp"
#include "supervisor/start_stack.hpp"
#include "supervisor/supervisor.hpp"
#include "unique_fd.hpp"

using namespace zarnik::helper;
using zarnik::UniqueFd;

namespace {

// The stack refusal is written by hand before the C++ runtime is up: it must be the line the
// helper's own encoder writes for that error, and fit the buffer it is made in.
TEST(ReplyRecord, StackRefusalIsTheEncodedErrorLine) {
  // The last value is the longest number the line has to hold: with a 64-bit rlim_t it is
  // 18446744073709551614, 20 digits.
  for (rlim_t allowed : {rlim_t{0}, rlim_t{16384}, kStartStack - 1, RLIM_INFINITY - 1}) {
    char line[512];
    const std::size_t n = stack_refusal_line(allowed, line);
    const auto want = encode_event(Event{"error", helper_error(Code::resource_limit, plain(
        "stack size: " + std::to_string(allowed) + " bytes allowed, " + std::to_string(kStartStack) + " needed")).text,
        "resource_limit", 0});
    EXPECT_EQ(std::string(line, n), want);
  }
  // Too small for the line, which has to give 0 and not a cut-off record.
  char small[40];
  EXPECT_EQ(stack_refusal_line(16384, small), 0u);
}

TEST(ReplyRecord, KeyOrderAndOmittedFields) {
  // The fields are status, message, code and ping. Empty texts and a zero ping are left out, so a
  // measured 0 cannot be told from none.
  EXPECT_EQ(encode_event({"connected", "", "", 42}), "{\"status\":\"connected\",\"pingMs\":42}\n");
  EXPECT_EQ(encode_event({"ready", "", "", 0}), "{\"status\":\"ready\"}\n");
  // The newline inside the message is escaped, so the raw one at the end stays the sole line break
  // and a reader can split records on it.
  EXPECT_EQ(encode_event({"error", "a \"b\"\n", "x", 0}), "{\"status\":\"error\",\"message\":\"a \\\"b\\\"\\n\",\"code\":\"x\"}\n");
  EXPECT_EQ(encode_event({"error", "m", "", 0}), "{\"status\":\"error\",\"message\":\"m\"}\n");
}

TEST(ReplyRecord, ErrorTextsOfTheCodes) {
  auto f = helper_error(Code::interface_failed, plain("create TUN device: busy"));
  EXPECT_EQ(f.text, "Не удалось создать VPN-интерфейс Ubuntu: create TUN device: busy");
  EXPECT_EQ(f.code, "interface_failed");
  auto stopped = helper_error(Code::network_config_failed, stop_failure());
  EXPECT_TRUE(stopped.stop);
  EXPECT_EQ(helper_error(Code::core_start_timeout).text, "Ядро VPN не запустилось вовремя.");
  // A failure without a code in its chain goes out without "code".
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  UniqueFd rd(p[0]), wr(p[1]);
  // A Status holds a value on failure, so false means that the line was written.
  ASSERT_FALSE(send_error(*Context::root(), wr.get(), wrapped("write: ", plain("broken pipe"))));
  char buf[256]{};
  ASSERT_GT(read(rd.get(), buf, sizeof buf - 1), 0);
  EXPECT_STREQ(buf, "{\"status\":\"error\",\"message\":\"write: broken pipe\"}\n");
}

// The wire words are fixed by the client that reads them; every code has a message of its own.
TEST(ReplyRecord, EveryCodeGoesOutWithItsWordAndAMessage) {
  namespace hp = zarnik::helper_protocol;
  const std::pair<Code, std::string_view> words[] = {
      {Code::admin_required, "admin_required"},
      {Code::regular_session, "regular_session"},
      {Code::user_missing, "user_missing"},
      {Code::regular_user, "regular_user"},
      {Code::profile_missing, "profile_missing"},
      {Code::interface_failed, "interface_failed"},
      {Code::core_prepare_failed, "core_prepare_failed"},
      {Code::core_start_failed, "core_start_failed"},
      {Code::core_start_timeout, "core_start_timeout"},
      {Code::profile_unsupported, "profile_unsupported"},
      {Code::core_tunnel_failed, "core_tunnel_failed"},
      {Code::network_config_failed, "network_config_failed"},
      {Code::server_unreachable, "server_unreachable"},
      {Code::disconnected, "disconnected"},
      {Code::install_unsafe, "install_unsafe"},
      {Code::descriptor_limit, "descriptor_limit"},
      {Code::resource_limit, "resource_limit"},
  };
  ASSERT_EQ(std::size(words), hp::kCodeCount);
  std::set<std::string> messages;
  for (const auto& [c, word] : words) {
    auto f = helper_error(c, plain("cause"));
    EXPECT_EQ(f.code, word);
    EXPECT_EQ(hp::code_of(word), c) << word;
    EXPECT_FALSE(helper_message(c).empty()) << word;
    messages.insert(std::string(helper_message(c)));
  }
  // The set drops repeats, so two codes that share a message make it smaller than the count.
  EXPECT_EQ(messages.size(), hp::kCodeCount);
  EXPECT_EQ(hp::code_of("admin-required"), std::nullopt);
  EXPECT_EQ(hp::code_of(""), std::nullopt);
}

// A pipe whose reader takes nothing more: every byte of it in use.
void fill_pipe(int fd) {
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  char block[4096]{};
  // A write of up to PIPE_BUF bytes goes in whole or not at all; once a 4096-byte block no longer
  // fits, single bytes use up what is left. The loop ends when both are refused.
  while (write(fd, block, sizeof block) > 0 || write(fd, block, 1) > 0) {
  }
  // O_NONBLOCK belongs to the open pipe end, so left on it would also apply to the write under
  // test.
  fcntl(fd, F_SETFL, flags);
}

// A reply line waits for room in the reader's pipe only while its context lasts, and gets
// through when the reader drains the pipe in time.
TEST(ReplyWrite, WaitsForRoomOnlyWhileItsContextLasts) {
  enum class Then { nothing, cancel, drain };
  struct {
    const char* name;
    Then then;
    bool written;
    bool stop;  // the failure is the stop (no line, status 0) rather than the expiry
  } cases[] = {
      {"reader never reads", Then::nothing, false, false},
      {"stop while waiting", Then::cancel, false, true},
      {"reader drains in time", Then::drain, true, false},
  };
  const std::string line = encode_event({"connected", "", "", 7});
  for (const auto& c : cases) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    UniqueFd rd(p[0]), wr(p[1]);
    fill_pipe(wr.get());
    // Short for the case that has to expire. The others get 10 s, above the 5 s checked at the
    // end, so an expiry cannot pass for a stop or a drain.
    auto ctx = Context::root()->child(milliseconds(c.then == Then::nothing ? 300 : 10000));
    std::string drained;
    std::thread other([&] {
      if (c.then == Then::cancel) {
        // Before or during the wait: either way the line is not written.
        std::this_thread::sleep_for(milliseconds(100));
        ctx->cancel();
      }
      if (c.then == Then::drain) {
        char buf[65536];
        for (ssize_t n; (n = read(rd.get(), buf, sizeof buf)) > 0;) drained.append(buf, static_cast<std::size_t>(n));
      }
    });
    auto started = Clock::now();
    Status st = write_line(*ctx, wr.get(), line);
    auto took = Clock::now() - started;
    // Has to come before the join: the draining thread reads until end of file, which it gets when
    // the last write end is gone, not when the line has arrived.
    wr.reset();
    other.join();
    rd.reset();
    EXPECT_EQ(!st, c.written) << c.name;
    if (st) EXPECT_EQ(st->stop, c.stop) << c.name << ": " << st->text;
    // The filler bytes come out first, so the line is the tail of what was drained.
    if (c.written) EXPECT_EQ(drained.substr(drained.size() - line.size()), line) << c.name;
    EXPECT_LT(took, std::chrono::seconds(5)) << c.name;
  }
}

TEST(WorkerAnswer, DecodesTheFirstValue) {
  struct {
    const char* bytes;
    const char* status;
  } cases[] = {
      {"{\"status\":\"ready\"}\n", "ready"},
      {"{\"status\":\"ready\"}{\"status\":\"x\"}", "ready"},
      {"  {\"status\":\"invalid-profile\",\"x\":[1]}\n", "invalid-profile"},
      {"{\"status\":1}\n", ""},
      {"[\"ready\"]\n", ""},
      {"not json\n", ""},
      {"", ""},
      {"{\"status\":\"rea", ""},
  };
  // Whatever follows the first JSON value is ignored. Anything but an object with a text status
  // gives an empty string, a cut-off record included.
  for (const auto& c : cases) EXPECT_EQ(decode_status(c.bytes), c.status) << c.bytes;
}

struct InputCase {
  const char* name;
  std::string bytes;
  bool close_after;
  std::optional<std::string> profile;  // nullopt: profile_missing
  // Whether the stop context ends up done: after a profile, on end of input or on a complete
  // second line.
  bool stop;
};

TEST(InputReader, HandsOverTheFirstLineAndWatchesForTheStop) {
  // The limit counts the newline: kMaxProfileLine - 1 characters and a newline fit, one more
  // character does not. A blank first line is an error even with text after it, and end of input
  // before any profile is profile_missing and not a stop.
  const InputCase cases[] = {
      {"closed at once", "", true, std::nullopt, false},
      {"blank", "  \t \nprofile\n", false, std::nullopt, false},
      {"profile held open", "{\"a\":1}\n", false, "{\"a\":1}", false},
      {"crlf", "{\"a\":1}\r\n", false, "{\"a\":1}", false},
      {"kept blanks", "  {}  \n", false, "  {}  ", false},
      {"then end", "{}\n", true, "{}", true},
      {"no newline then end", "{}", true, "{}", true},
      {"second line", "{}\n{}\n", false, "{}", true},
      {"empty second line", "{}\n\n", false, "{}", true},
      {"partial second line", "{}\nab", false, "{}", false},
      {"longest line", std::string(kMaxProfileLine - 1, 'x') + "\n", false, std::string(kMaxProfileLine - 1, 'x'), false},
      {"over-long", std::string(kMaxProfileLine, 'x') + "\n", false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    UniqueFd rd(p[0]), wr(p[1]);
    auto slot = std::make_shared<Slot<Input>>();
    auto stop = Context::root();
    // read_input goes on reading after it has filled the slot, to watch for the stop, so it needs
    // a thread of its own.
    std::thread reader(read_input, rd.get(), slot, stop);
    std::thread writer([&] {
      std::string_view rest = c.bytes;
      while (!rest.empty()) {
        ssize_t n = write(wr.get(), rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
    });
    writer.join();
    if (c.close_after) wr.reset();
    auto wait = Context::root()->child(milliseconds(2000));
    ASSERT_EQ(wait_readable(*wait, {slot->fd()}), 0) << c.name;
    Input got = *slot->peek();
    if (c.profile) {
      ASSERT_TRUE(got.profile) << c.name;
      EXPECT_EQ(*got.profile, *c.profile) << c.name;
    } else {
      ASSERT_TRUE(got.error) << c.name;
      EXPECT_EQ(got.error->code, "profile_missing") << c.name;
    }
    // An expected stop ends the wait early and may take up to 2 s. That none comes cannot be
    // proven, so 100 ms without one counts.
    auto settle = Context::root()->child(milliseconds(c.stop ? 2000 : 100));
    wait_readable(*settle, {stop->fd()});
    EXPECT_EQ(stop->done(), c.stop) << c.name;
    // The reader may still be watching the open pipe; end of file lets it return, and without that
    // the join could wait forever. rd goes last because the reader was given its bare number.
    if (!c.close_after) wr.reset();
    reader.join();
    rd.reset();
  }
}

TEST(CallerCheck, PkexecUid) {
  // The text has to be a plain decimal number: a sign, a blank or a leading zero is refused, and
  // so is root's 0. 4294967295 is (uid_t)-1, which stands for no user, and 4294967296 does not fit
  // in 32 bits. 3999999999 is well formed but has no account. The accepted row needs a user 65534
  // with group 65534 on the machine.
  struct {
    const char* value;
    const char* code;  // "" when accepted
  } cases[] = {
      {nullptr, "regular_session"},   {"", "regular_session"},        {"0", "regular_session"},
      {"065534", "regular_session"},  {"+65534", "regular_session"},  {" 65534", "regular_session"},
      {"65534 ", "regular_session"},  {"4294967295", "regular_session"}, {"4294967296", "regular_session"},
      {"-1", "regular_session"},      {"65534", ""},                  {"3999999999", "user_missing"},
  };
  for (const auto& c : cases) {
    auto got = caller_credentials(c.value);
    if (*c.code == 0) {
      ASSERT_TRUE(got.ok()) << (c.value ? c.value : "(unset)");
      EXPECT_EQ(got->uid, 65534u);
      EXPECT_EQ(got->gid, 65534u);
    } else {
      ASSERT_FALSE(got.ok()) << (c.value ? c.value : "(unset)");
      EXPECT_EQ(got.error().code, c.code) << (c.value ? c.value : "(unset)");
    }
  }
}

}  // namespace
