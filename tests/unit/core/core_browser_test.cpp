// Browser hand-offs: which addresses may leave the client, and the real opener started with them.
#include "core_fixture.hpp"
#include "localization/tr.hpp"
#include "core/app_state.hpp"
#include "core/journal.hpp"
#include "features/browser/browser.hpp"
#include "unique_fd.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

namespace zarnik {
namespace {
using namespace std::chrono_literals;

TEST(Browser, OnlyHttpsAddressesOnTheClientsHostsAreAllowed) {
  // An empty port means the default 443, so zarnik.example is allowed with :443 or no port but not
  // with :8080, and api.zarnik.example only with :8443.
  const std::vector<BrowserHost> hosts{{"zarnik.example", ""}, {"api.zarnik.example", "8443"}, {"t.me", ""}};
  struct Case {
    const char* address;
    bool allowed;
  };
  const Case cases[] = {
      {"https://zarnik.example/", true},
      {"https://zarnik.example", true},
      {"HTTPS://Zarnik.Example/terms?x=1#frag", true},
      {"https://zarnik.example:443/privacy", true},
      {"https://t.me/zarnik_news", true},
      {"https://api.zarnik.example:8443/pay", true},
      {"https://api.zarnik.example/pay", false},  // another port than configured
      {"https://zarnik.example:8080/", false},
      {"http://zarnik.example/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://evil.example/", false},
      {"https://zarnik.example.evil.example/", false},
      {"https://evilzarnik.example/", false},
      {"https://user@zarnik.example/", false},
      {"https://zarnik.example@evil.example/", false},
      {"https://zarnik.example/a b", false},
      {"https://zarnik.example/\n--help", false},
      {"--help", false},
      {"//zarnik.example/", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(browser_address_allowed(c.address, hosts), c.allowed) << c.address;
  // Host and scheme are fine here, so the length is the reason for the refusal.
  EXPECT_FALSE(browser_address_allowed("https://zarnik.example/" + std::string(9000, 'a'), hosts));
}

TEST(Browser, ConfiguredBaseAddressesGiveTheHosts) {
  // The base gives host and port alone: its path is dropped, its case does not matter, and the
  // port 9443 becomes required, so the same host without it is refused. t.me is allowed although
  // neither variable names it.
  test::ScopedEnv web("ZARNIK_WEB_BASE", "https://Web.Example:9443/base");
  test::ScopedEnv api("ZARNIK_API_BASE", "https://127.0.0.1:7001");
  auto hosts = browser_hosts();
  EXPECT_TRUE(browser_address_allowed("https://web.example:9443/account", hosts));
  EXPECT_TRUE(browser_address_allowed("https://127.0.0.1:7001/x", hosts));
  EXPECT_TRUE(browser_address_allowed("https://t.me/channel", hosts));
  EXPECT_FALSE(browser_address_allowed("https://web.example/account", hosts));
  EXPECT_FALSE(https_host_of("http://web.example").has_value());
}

class BrowserOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests compare English messages, so the language is fixed first.
    set_current_language("en");
    opener_ = (dir_.path() / "opener").string();
    // The script writes to args.part and renames it to args when done, so wait_args may read the
    // file as soon as it exists and never sees half of it.
    out_ = dir_.path() / "args";
    // Writes its arguments, one a line, so the test sees exactly what the opener got.
    test::write_file(opener_, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out_.string() + ".part'\nmv '" +
                                  out_.string() + ".part' '" + out_.string() + "'\n",
                     0700);
  }
  std::string wait_args() {
    test::wait_until([&] { return std::filesystem::exists(out_); });
    return test::read_file(out_);
  }
  // The opener is started at once or never: for a while after the call, it has written nothing.
  bool nothing_opened() {
    return test::stays([&] { return !std::filesystem::exists(out_); }, 100ms);
  }
  StateHandle state(AppState s = {}) {
    return make_shared_state(std::move(s), std::make_shared<SecretsStore>(dir_.path(), Secrets{}, Settings{}));
  }
  test::TempDir dir_;
  test::ScopedEnv web_{"ZARNIK_WEB_BASE", "https://web.example"};
  test::ScopedEnv api_{"ZARNIK_API_BASE", "https://api.example"};
  std::string opener_;
  std::filesystem::path out_;
};

TEST_F(BrowserOpener, OpenUrlPassesTheAddressAsOneArgument) {
  auto st = state();
  // The &, $(id) and ; would be acted on by a shell; getting the same text back on one line shows
  // that the address was passed as a single argument and not through a command line.
  const std::string address = "https://web.example/terms?a=1&b=$(id);x";
  on_open_url(st, address, opener_);
  EXPECT_EQ(wait_args(), address + "\n");
  EXPECT_TRUE(st->lock()->notice.text.empty());
}

TEST_F(BrowserOpener, OpenUrlIgnoresOtherAddressesAndReportsAMissingOpener) {
  auto st = state();
  on_open_url(st, "https://evil.example/", opener_);
  on_open_url(st, "http://web.example/", opener_);
  EXPECT_TRUE(nothing_opened());
  EXPECT_TRUE(st->lock()->notice.text.empty());  // ignored without a message
  on_open_url(st, "https://web.example/", (dir_.path() / "missing").string());
  EXPECT_EQ(st->lock()->notice.text, "Couldn’t open the browser.");
}

TEST_F(BrowserOpener, HandoffsOpenOnceAndEndTheirRequest) {
  struct Case {
    const char* name;
    BrowserHandoff handoff;
    bool opener_present;
    std::string opened;  // empty: nothing opened
    bool still_pending;
    std::string text;
  };
  auto wake = std::make_shared<WakeSignal>();
  std::vector<Case> cases;
  cases.push_back({"link", {BrowserHandoff::Link{"https://web.example/link?c=1", wake}}, true,
                   "https://web.example/link?c=1", true, "Confirm your sign-in in the browser."});
  // Just the code is handed over; the address is built from the web base with the code after #, a
  // part that a browser does not send to the server.
  cases.push_back({"billing code", {BrowserHandoff::BillingCode{std::string(43, 'A')}}, true,
                   "https://web.example/account/mobile/billing#" + std::string(43, 'A'), false, ""});
  cases.push_back({"address", {BrowserHandoff::Address{"https://t.me/zarnik_bot", "bot"}}, true,
                   "https://t.me/zarnik_bot", false, ""});
  // Unlike on_open_url, which ignores a foreign address silently, a refused hand-off ends its
  // request and gives a message, because a request is waiting for it.
  cases.push_back({"link to a foreign host", {BrowserHandoff::Link{"https://evil.example/", nullptr}}, true, "", false,
                   "Couldn’t open the browser."});
  cases.push_back({"no opener", {BrowserHandoff::Address{"https://web.example/", ""}}, false, "", false,
                   "Couldn’t open the browser."});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(out_);
    AppState s;
    s.request_pending = true;
    s.browser_handoff = c.handoff;
    auto st = state(std::move(s));
    const std::string opener = c.opener_present ? opener_ : (dir_.path() / "missing").string();
    open_browser_handoff(st, opener);
    // A link is still in the state after the first call, so its opened mark, not its absence, has
    // to hold back this second one.
    open_browser_handoff(st, opener);  // once only
    if (!c.opened.empty()) {
      EXPECT_EQ(wait_args(), c.opened + "\n");
    } else {
      EXPECT_TRUE(nothing_opened());
    }
    auto l = st->lock();
    EXPECT_EQ(l->request_pending, c.still_pending);
    EXPECT_EQ(l->browser_handoff.has_value(), c.still_pending);
    EXPECT_EQ(l->browser_request_text.value_or(""), c.text);
    if (c.opened.empty()) {
      EXPECT_EQ(l->notice.text, "Couldn’t open the browser.");
    }
  }
  // The first link row alone carries this signal, so it was raised by that hand-off.
  EXPECT_TRUE(wake->raised.load());
}

TEST_F(BrowserOpener, NothingOpensWithoutACurrentRequest) {
  AppState s;
  // The hand-off is first tried with no request pending, then with one pending while the client is
  // closing; both must leave it unopened and unmarked.
  s.browser_handoff = BrowserHandoff{BrowserHandoff::Address{"https://web.example/", ""}};
  auto st = state(std::move(s));
  open_browser_handoff(st, opener_);
  st->lock()->request_pending = true;
  st->lock()->closing = true;
  open_browser_handoff(st, opener_);
  EXPECT_TRUE(nothing_opened());
  EXPECT_FALSE(st->lock()->browser_handoff->opened);
}

// The opener's end decides: an exit other than 0 is a failure with a notice and a journal line;
// 0, or still running when the wait ends, is opened. Real stand-in openers, for the window's
// open-url and for a sign-in link's hand-off.
TEST_F(BrowserOpener, TheOpenersEndDecidesWhetherTheBrowserOpened) {
  struct Case {
    const char* name;
    const char* body;  // after the stand-in notes its process id
    bool keeps_running;
    const char* line;  // the journal line, before " pid=N"
    bool failed;
  };
  const Case cases[] = {
      {"exits 3 (no method available)", "exit 3\n", false, "browser_open outcome=error exit_status=3", true},
      {"exits 0", "exit 0\n", false, "browser_open outcome=ok", false},
      // Stays until the test lets it go; it then fails, too late to count.
      {"keeps running", "read -r line < \"$0.hold\"\nexit 1\n", true, "browser_open outcome=ok opener=running", false},
  };
  const std::string failed = "Couldn’t open the browser.";
  for (const Case& c : cases) {
    for (const bool link : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (link ? ", sign-in link" : ", open-url"));
      const std::string opener = dir_.file(std::string("stand-in-") + (c.keeps_running ? "r" : c.failed ? "f" : "o") +
                                           (link ? "-link" : ""));
      const std::string pid_file = opener + ".pid";
      // $$ is the shell's own process id, and the rename makes the whole number appear at once for
      // the stoi below.
      test::write_file(opener, "#!/bin/sh\necho $$ > \"$0.pid.part\"\nmv \"$0.pid.part\" \"$0.pid\"\n" + std::string(c.body), 0700);
      if (c.keeps_running) ASSERT_EQ(mkfifo((opener + ".hold").c_str(), 0600), 0);
      // Those that end get a wait far beyond any machine's delay; the one that stays gets none,
      // so it counts as running without the test waiting on a clock.
      const BrowserProgram stand_in(opener, c.keeps_running ? std::chrono::milliseconds(0) : std::chrono::hours(1));
      auto wake = std::make_shared<WakeSignal>();
      AppState initial;
      if (link) {
        initial.request_pending = true;
        initial.request_generation = 7;
        initial.browser_handoff = BrowserHandoff{BrowserHandoff::Link{"https://web.example/link?c=1", wake}};
      }
      auto st = state(std::move(initial));
      if (link) {
        open_browser_handoff(st, stand_in);
      } else {
        on_open_url(st, "https://web.example/", stand_in);
      }
      ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(pid_file); }));
      const pid_t pid = std::stoi(test::read_file(pid_file));
      // The stand-in is ours and goes away with the case, also when the case fails.
      struct Reap {
        pid_t pid;
        bool keep;
        ~Reap() {
          if (keep) ::kill(pid, SIGKILL);
        }
      } reap{pid, c.keeps_running};
      const std::string line = fmt::format("{} pid={}", c.line, pid);
      // The journal also holds lines of earlier cases; the process id in the line ties the match
      // to this one.
      const auto journaled = [&] {
        for (const Entry& e : journal_snapshot())
          if (e.event == line) return e.level == (c.failed ? "warn" : "info") && e.category == "app";
        return false;
      };
      if (c.failed) {
        ASSERT_TRUE(test::wait_until([&] { return st->lock()->notice.text == failed; }));
        // Checked without a wait: the line has to be written no later than the notice that was
        // just seen.
        EXPECT_TRUE(journaled());
        auto l = st->lock();
        EXPECT_FALSE(l->request_pending);  // the link's request ends with the failure
        EXPECT_FALSE(l->browser_handoff.has_value());
        EXPECT_EQ(l->browser_request_text.value_or(""), link ? failed : "");
      } else {
        // Success gives no notice, so the journal line is the sign that the outcome was decided.
        ASSERT_TRUE(test::wait_until(journaled));
        // The script blocks reading its fifo. Opening that for writing and closing it at once ends
        // the read without a line, and the script goes on to exit 1.
        if (c.keeps_running) {
          // Let it go: its late failure is not reported, and it is reaped (no zombie stays).
          ASSERT_TRUE(UniqueFd(::open((opener + ".hold").c_str(), O_WRONLY)));
          // An ended process keeps its /proc entry until its parent has waited for it, so the
          // entry going away shows the reaping.
          EXPECT_TRUE(test::wait_until([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }));
          // The id may now be given to another process, so the kill in the destructor is called
          // off.
          reap.keep = false;
        }
        auto l = st->lock();
        EXPECT_EQ(l->notice.text, "");
        EXPECT_EQ(l->request_pending, link);
        EXPECT_EQ(l->browser_request_text.value_or(""), link ? "Confirm your sign-in in the browser." : "");
      }
    }
  }
}

TEST_F(BrowserOpener, AnOpenerThatCannotStartIsJournaled) {
  const auto lines = [] {
    int n = 0;
    for (const Entry& e : journal_snapshot())
      n += e.event == "browser_open outcome=error error_class=spawn" && e.level == "warn";
    return n;
  };
  // The journal may already hold such lines from earlier tests, so the difference is checked and
  // not the total.
  const int before = lines();
  auto st = state();
  on_open_url(st, "https://web.example/", (dir_.path() / "missing").string());
  EXPECT_EQ(st->lock()->notice.text, "Couldn’t open the browser.");
  EXPECT_EQ(lines(), before + 1);
}

}  // namespace
}  // namespace zarnik
