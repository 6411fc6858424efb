#include <gtest/gtest.h>
#include <sys/resource.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <csignal>

#include "diagnostics/journal.hpp"
#include "diagnostics/report_tasks.hpp"
#include "diagnostics/report_text.hpp"
#include "diagnostics_test_runtime.hpp"
#include "main/records.hpp"

namespace zarnik {
namespace {

namespace asio = boost::asio;
using testing::read_file;
using testing::ReportRuntime;
using testing::write_file;

bool journal_has(std::string_view event) {
  for (const Entry& e : journal_snapshot())
    if (e.event.find(event) != std::string::npos) return true;
  return false;
}

// Keeps the hooks of one test and puts the previous ones back.
struct HooksScope {
  ReportHooks saved = report_hooks();
  ~HooksScope() { report_hooks() = saved; }
};

Profile profile(std::string name, std::string country, bool automatic, bool lte) {
  return Profile{std::move(name), std::move(country), "{}", automatic, lte};
}

TEST(DiagnosticsReportTask, RequestedEventValues) {
  ReportHooks hooks;
  hooks.country_code_for_name = [](std::string_view name) -> std::string {
    if (name == "Germany") return "de";
    if (name == "England") return "gb-eng";
    return "";
  };
  struct Case {
    const char* name;
    void (*set)(AppState&);
    std::string want;
  };
  const std::vector<Case> cases = {
      {"signed out, nothing cached", [](AppState&) {},
       "report_requested authenticated=false connected=false connecting=false vpn_busy=false "
       "profiles=0 country=unknown automatic=false lte=false app_mode=system app_count=0"},
      {"connected with a named profile",
       [](AppState& s) {
         s.session = "st_secret";
         s.connection.connected = s.connection.busy = true;
         s.profiles = make_profile_list({profile("Germany", "DE", false, false)});
         s.settings.app_routing.mode = RoutingMode::Exclude;
         s.settings.app_routing.excluded = {{"a", "/usr/bin/a"}, {"b", "/usr/bin/b"}};
         s.settings.app_routing.included = {{"c", "/usr/bin/c"}};
       },
       "report_requested authenticated=true connected=true connecting=false vpn_busy=true "
       "profiles=1 country=DE automatic=false lte=false app_mode=exclude app_count=2"},
      {"country from the name",
       [](AppState& s) {
         s.connection.connecting = true;
         s.profiles = make_profile_list({profile("Germany", "", false, false)});
         s.settings.app_routing.mode = RoutingMode::Include;
         s.settings.app_routing.included = {{"c", "/usr/bin/c"}};
       },
       "report_requested authenticated=false connected=false connecting=true vpn_busy=false "
       "profiles=1 country=de automatic=false lte=false app_mode=include app_count=1"},
      {"a code that is not two letters",
       [](AppState& s) { s.profiles = make_profile_list({profile("England", "", false, false)}); },
       "report_requested authenticated=false connected=false connecting=false vpn_busy=false "
       "profiles=1 country=unknown automatic=false lte=false app_mode=system app_count=0"},
      {"automatic profile hides its country",
       [](AppState& s) {
         s.profiles = make_profile_list({profile("Auto", "nl", true, false), profile("X", "fi", false, false)});
       },
       "report_requested authenticated=false connected=false connecting=false vpn_busy=false "
       "profiles=2 country=unknown automatic=true lte=false app_mode=system app_count=0"},
  };
  for (const Case& c : cases) {
    AppState s;
    c.set(s);
    EXPECT_EQ(report_requested_event(s, 1'700'000'000'000ULL, hooks), c.want) << c.name;
  }
}

TEST(DiagnosticsReportTask, SaveSignedOutWritesReportAndNotice) {
  ReportRuntime rt;
  EXPECT_FALSE(journal_files_unavailable());
  HooksScope hooks;
  bool probed = false;
  report_hooks().account_probe = [&probed](StateHandle, std::string,
                                           std::function<bool()>) -> asio::awaitable<bool> {
    probed = true;
    co_return true;
  };
  { rt.state->lock()->report_busy = true; }
  const auto path = rt.dir.path() / "ZarnikVPN-diagnostics.txt";
  write_file(path, "old contents");
  rt.run(report_save_task(rt.state, path.string()));
  const std::string text = read_file(path);
  EXPECT_EQ(text.rfind("Zarnik VPN diagnostics\n", 0), 0u);
  EXPECT_NE(text.find("report_requested authenticated=false"), std::string::npos);
  EXPECT_NE(text.find("storage=local"), std::string::npos);
  EXPECT_EQ(text.find("old contents"), std::string::npos);
  EXPECT_FALSE(probed);
  EXPECT_TRUE(journal_has("report_export outcome=ok"));
  auto s = rt.state->lock();
  EXPECT_FALSE(s->report_busy);
  EXPECT_EQ(s->notice.text, "Report saved. You can send this file to support.");
  EXPECT_EQ(s->notice.kind, 0);
  // Nothing but the report was left beside it.
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(rt.dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST(DiagnosticsReportTask, ProbeOutcomesAndNoSideEffects) {
  struct Case {
    const char* name;
    int mode;  // 0 answers, 1 fails, 2 never answers until cancelled
    const char* outcome;
  };
  const std::vector<Case> cases = {
      {"answer", 0, "report_clock_request outcome=ok"},
      {"failure", 1, "report_clock_request outcome=error"},
      {"too slow", 2, "report_clock_request outcome=timeout"},
  };
  for (const Case& c : cases) {
    ReportRuntime rt;
    HooksScope hooks;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto seen_token = std::make_shared<std::string>();
    const int mode = c.mode;
    report_hooks().account_probe = [=](StateHandle, std::string token,
                                       std::function<bool()> still_wanted) -> asio::awaitable<bool> {
      *seen_token = token;
      if (mode == 1) co_return false;
      if (mode == 2) {
        // A request that never answers, abandoned as soon as it is no longer wanted.
        asio::steady_timer t(co_await asio::this_coro::executor);
        for (int i = 0; i < 1000 && still_wanted(); ++i) {
          t.expires_after(std::chrono::milliseconds(10));
          co_await t.async_wait(asio::use_awaitable);
        }
        cancelled->store(!still_wanted());
        co_return false;
      }
      co_return true;
    };
    {
      auto s = rt.state->lock();
      s->session = "session-token-value";
    }
    const AppState before = *rt.state->lock();
    const auto t0 = std::chrono::steady_clock::now();
    const std::string text = rt.run(report_build_task(rt.state, std::chrono::milliseconds(200)));
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_NE(text.find(c.outcome), std::string::npos) << c.name;
    EXPECT_LT(took, std::chrono::milliseconds(2000)) << c.name;
    EXPECT_EQ(*seen_token, "session-token-value") << c.name;
    if (mode == 2) {
      for (int i = 0; i < 200 && !cancelled->load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_TRUE(cancelled->load()) << "a timed-out probe is cancelled";
    }
    auto s = rt.state->lock();
    EXPECT_EQ(s->session, before.session) << c.name;
    EXPECT_EQ(s->account, before.account) << c.name;
    EXPECT_FALSE(std::filesystem::exists(rt.dir.path() / "account.json")) << c.name;
  }
}

TEST(DiagnosticsReportTask, FailedSavesKeepTheChosenFile) {
  struct Case {
    const char* name;
    bool limit_size;  // a write error: the file size limit stops the write half-way
    std::string target;
  };
  const std::vector<Case> cases = {
      {"missing folder", false, "missing/report.txt"},
      {"folder is a file", false, "plain/report.txt"},
      {"target is a folder", false, "folder"},
      {"write error", true, "existing.txt"},
  };
  for (const Case& c : cases) {
    ReportRuntime rt;
    write_file(rt.dir.path() / "plain", "x");
    std::filesystem::create_directory(rt.dir.path() / "folder");
    write_file(rt.dir.path() / "existing.txt", "keep me");
    for (int i = 0; i < 50; ++i) journal_log("app", "info", "padding_event n=" + std::to_string(i));
    { rt.state->lock()->report_busy = true; }
    rlimit old{};
    if (c.limit_size) {
      std::signal(SIGXFSZ, SIG_IGN);
      getrlimit(RLIMIT_FSIZE, &old);
      rlimit small = old;
      small.rlim_cur = 64;
      setrlimit(RLIMIT_FSIZE, &small);
    }
    rt.run(report_save_task(rt.state, (rt.dir.path() / c.target).string()));
    if (c.limit_size) setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(read_file(rt.dir.path() / "existing.txt"), "keep me") << c.name;
    EXPECT_TRUE(std::filesystem::is_directory(rt.dir.path() / "folder")) << c.name;
    for (const auto& e : std::filesystem::directory_iterator(rt.dir.path()))
      EXPECT_EQ(e.path().filename().string().find(".zarnik-"), std::string::npos) << c.name;
    auto s = rt.state->lock();
    EXPECT_FALSE(s->report_busy) << c.name;
    EXPECT_EQ(s->notice.text,
              "Couldn\u2019t save the report. Choose a different folder and try again.")
        << c.name;
    bool warned = false;
    for (const Entry& e : journal_snapshot())
      warned |= e.level == "warn" && e.event == "report_export outcome=error error_class=io";
    EXPECT_TRUE(warned) << c.name;
  }
}

TEST(DiagnosticsReportTask, WindowTextJournalsNothing) {
  testing::private_journal_storage();
  journal_log("app", "info", "window_text_probe");
  const std::uint64_t before = journal_change_count();
  const std::string text = report_text_callback();
  EXPECT_EQ(journal_change_count(), before);
  EXPECT_EQ(text, build_report_text());
  EXPECT_NE(text.find("window_text_probe"), std::string::npos);
}

}  // namespace
}  // namespace zarnik
