/*
 * Runs the report tasks end to end against a local HTTP server and checks the text they build, the
 * file they save and the state they leave. A case fills the shared AppState under its lock, runs a
 * save or build task through ReportRuntime, then reads back the report text, the journal and the
 * notice. The journal belongs to the process rather than to a runtime, so the signed-out save
 * clears it before looking at its own events. The failure cases provoke real file system errors,
 * and one of them changes process-wide limits that have to be put back.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>


#include <csignal>

#include "service/api_client.hpp"
#include "core/journal.hpp"
#include "features/logs/report_tasks.hpp"
#include "features/logs/report_text.hpp"
#include "diagnostics_test_runtime.hpp"
#include "fake_service.hpp"
#include "core/account_records.hpp"
#include "core/routing_records.hpp"

namespace zarnik {
namespace {

namespace asio = boost::asio;
using test::read_file;

// A service client of the real HTTP stack that trusts the fake service's authority.
std::shared_ptr<ApiClient> service_client(const test::FakeService& service) {
  ::setenv("SSL_CERT_FILE", service.ca_file().c_str(), 1);
  // SSL_CERT_FILE has to be set before the client is used, and with overwrite on, because a test
  // may start several fake services in turn and the variable must name the current one. It stays
  // set after this function returns.
  auto made = api::new_api_client_for(service.base_url(), std::string("24.04"),
                                      std::string("Ubuntu"), std::string("desk"));
  if (!made) throw std::runtime_error("service client");
  return std::const_pointer_cast<ApiClient>(made.value());
}
using testing::ReportRuntime;
using test::write_file;

// Matches a substring, so the leading part of an event is enough and trailing fields may vary.
bool journal_has(std::string_view event) {
  for (const Entry& e : journal_snapshot())
    if (e.event.find(event) != std::string::npos) return true;
  return false;
}

Profile profile(std::string name, std::string country, bool automatic, bool lte) {
  return Profile{std::move(name), std::move(country), "{}", automatic, lte};
}

TEST(DiagnosticsReportTask, RequestedEventValues) {
  struct Case {
    const char* name;
    void (*set)(AppState&);
    std::string want;
  };
  // The wanted strings are whole event lines, so a renamed, added or reordered field fails every
  // case. The first case fixes the values of a default state.
  const std::vector<Case> cases = {
      {"signed out, nothing cached", [](AppState&) {},
       "report_requested authenticated=false connected=false connecting=false vpn_busy=false "
       "profiles=0 country=unknown automatic=false lte=false app_mode=system app_count=0"},
      {"connected with a named profile",
       [](AppState& s) {
         s.session = "st_secret";
         // A connection that is stopping still counts as connected, but also as busy.
         s.connection.kind = conn::Connected{.stopping = true};
         s.profiles = make_profile_list({profile("Germany", "DE", false, false)});
         // The count follows the list of the active mode: two excluded and one included app give
         // app_count=2 here, while system mode gives 0.
         s.settings.app_routing.mode = RoutingMode::Exclude;
         s.settings.app_routing.excluded = {{"a", "/usr/bin/a"}, {"b", "/usr/bin/b"}};
         s.settings.app_routing.included = {{"c", "/usr/bin/c"}};
       },
       "report_requested authenticated=true connected=true connecting=false vpn_busy=true "
       "profiles=1 country=DE automatic=false lte=false app_mode=exclude app_count=2"},
      {"country from the name",
       [](AppState& s) {
         s.connection.kind = conn::Queued{};
         // With an empty country the code is derived from the name and comes out as lower-case de,
         // whereas the DE supplied in the case above is printed unchanged.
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
         // The automatic profile's nl must not show, and the second profile's fi must not be taken
         // in its place.
         s.profiles = make_profile_list({profile("Auto", "nl", true, false), profile("X", "fi", false, false)});
       },
       "report_requested authenticated=false connected=false connecting=false vpn_busy=false "
       "profiles=2 country=unknown automatic=true lte=false app_mode=system app_count=0"},
  };
  for (const Case& c : cases) {
    AppState s;
    c.set(s);
    EXPECT_EQ(report_requested_event(s, 1'700'000'000'000ULL), c.want) << c.name;
  }
}

TEST(DiagnosticsReportTask, SaveSignedOutWritesReportAndNotice) {
  test::FakeService service;
  ReportRuntime rt;
  rt.state->api = service_client(service);
  // The later search for storage=local depends on this: with the files unavailable the header
  // would say storage=unavailable.
  EXPECT_FALSE(journal_files_unavailable());
  journal_clear();  // the report then holds this save's events alone
  { rt.state->lock()->report_busy = true; }
  const auto path = rt.dir.path() / "ZarnikVPN-diagnostics.txt";
  write_file(path, "old contents");
  // The task is started directly, so the busy flag that report_save_clicked would raise was set by
  // hand above. Lowering it is the task's duty.
  rt.run(report_save_task(rt.state, path.string()));
  const std::string text = read_file(path);
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(text.rfind("Zarnik VPN diagnostics\n", 0), 0u);
  EXPECT_NE(text.find("report_requested authenticated=false"), std::string::npos);
  EXPECT_NE(text.find("storage=local"), std::string::npos);
  EXPECT_EQ(text.find("old contents"), std::string::npos);
  EXPECT_TRUE(service.requests().empty()) << "no probe while signed out";
  EXPECT_EQ(text.find("report_clock_request"), std::string::npos);
  EXPECT_TRUE(journal_has("report_export outcome=ok"));
  auto s = rt.state->lock();
  EXPECT_FALSE(s->report_busy);
  EXPECT_EQ(s->notice.text, "Report saved. You can send this file to support.");
  EXPECT_EQ(s->notice.kind, NoticeKind::Plain);
  // Nothing but the report was left beside it.
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(rt.dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST(DiagnosticsReportTask, ProbeOutcomesAndNoSideEffects) {
  struct Case {
    const char* name;
    test::Reply reply;
    const char* outcome;
    std::chrono::milliseconds limit;  // the probe's time limit
  };
  // Prompt answers get a limit a loaded machine cannot miss; the slow one answers far beyond its
  // limit and beyond the bounds below, so waiting for it cannot pass unseen.
  const auto prompt = std::chrono::milliseconds(3000);
  test::Reply slow = test::Reply::json(200, R"({"subscription":{},"devices":{}})");
  slow.delay = std::chrono::milliseconds(15000);
  const std::vector<Case> cases = {
      {"answer",
       test::Reply::json(200, R"({"subscription":{"status":"expired"},"devices":{}})",
                         {{"Date", "Sat, 19 Dec 2026 04:00:00 GMT"}}),
       "report_clock_request outcome=ok", prompt},
      {"signed out by the service", test::Reply::json(401, R"({"error":"unauthorized"})"),
       "report_clock_request outcome=error", prompt},
      {"failure", test::Reply::json(500, "{}"), "report_clock_request outcome=error", prompt},
      {"too slow", slow, "report_clock_request outcome=timeout", std::chrono::milliseconds(300)},
  };
  for (const Case& c : cases) {
    test::FakeService service;
    service.set("GET", "/api/mobile/account", c.reply);
    // Taken outside the inner scope so that the last check also covers the runtime's destructor,
    // while t0 below times the task alone.
    const auto t_start = std::chrono::steady_clock::now();
    {
      ReportRuntime rt;
      rt.state->api = service_client(service);
      {
        auto s = rt.state->lock();
        s->session = "session-token-value";
        s->account = Account{};
        // Differs from the "expired" in the first case's reply, so storing the answer would show
        // up in the account comparison.
        s->account->status = "active";
      }
      // Copies the state; the temporary lock ends with this statement, leaving the state free for
      // the task.
      const AppState before = *rt.state->lock();
      const auto t0 = std::chrono::steady_clock::now();
      const std::string text = rt.run(report_build_task(rt.state, c.limit));
      EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(6000)) << c.name;
      EXPECT_NE(text.find(c.outcome), std::string::npos) << c.name;
      if (std::string_view(c.name) == "answer") {
        // The reply's Date header in milliseconds: 19 Dec 2026 04:00:00 GMT is 1797652800 seconds
        // after the epoch.
        EXPECT_NE(text.find("clock_sample server_utc_ms=1797652800000"), std::string::npos);
      }
      const auto sent = service.requests_to("/api/mobile/account");
      // Exactly one request is expected for the 401, the 500 and the timeout too, so a failed
      // probe is not repeated.
      ASSERT_EQ(sent.size(), 1u) << c.name;
      EXPECT_EQ(sent[0].header("Authorization"), "Bearer session-token-value") << c.name;
      // The answer is discarded: the session, the cached account and the stored file stay.
      auto s = rt.state->lock();
      // Matters most for the 401 case: a probe that is refused must not sign the user out.
      EXPECT_EQ(s->session, before.session) << c.name;
      EXPECT_EQ(s->account, before.account) << c.name;
      EXPECT_FALSE(std::filesystem::exists(rt.dir.path() / "account.json")) << c.name;
    }
    // The runtime ends with its work: an abandoned probe does not hold it until the late answer.
    EXPECT_LT(std::chrono::steady_clock::now() - t_start, std::chrono::milliseconds(8000)) << c.name;
  }
}

TEST(DiagnosticsReportTask, FailedSavesKeepTheChosenFile) {
  struct Case {
    const char* name;
    bool limit_size;  // a write error: the file size limit stops the write half-way
    std::string target;
  };
  // Targets are relative to the runtime's folder. The first three fail because of what is at the
  // path; the last is an ordinary file that could be replaced if the write did not break off.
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
    // Makes the report much longer than the 64 bytes allowed below, so the write really is cut
    // short.
    for (int i = 0; i < 50; ++i) journal_log("app", "info", "padding_event n=" + std::to_string(i));
    { rt.state->lock()->report_busy = true; }
    rlimit old{};
    if (c.limit_size) {
      // By default SIGXFSZ ends the process when a write passes the limit; ignored, it lets the
      // write fail with an error the task can handle.
      std::signal(SIGXFSZ, SIG_IGN);
      getrlimit(RLIMIT_FSIZE, &old);
      // Lowers the soft limit and keeps the hard one, since an unprivileged process could not
      // raise a hard limit again.
      rlimit small = old;
      small.rlim_cur = 64;
      setrlimit(RLIMIT_FSIZE, &small);
    }
    rt.run(report_save_task(rt.state, (rt.dir.path() / c.target).string()));
    // Restored before the checks, because the limit holds for the whole process, including the
    // journal files and later tests.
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
    // The event is compared whole, so the warning carries the error class and no further text such
    // as the chosen path.
    bool warned = false;
    for (const Entry& e : journal_snapshot())
      warned |= e.level == "warn" && e.event == "report_export outcome=error error_class=io";
    EXPECT_TRUE(warned) << c.name;
  }
}

TEST(DiagnosticsReportTask, WindowTextJournalsNothing) {
  test::private_journal_storage();
  journal_log("app", "info", "window_text_probe");
  // Read after the test's own entry, so a difference can come only from building the text.
  const std::uint64_t before = journal_change_count();
  const std::string text = report_text_callback();
  EXPECT_EQ(journal_change_count(), before);
  EXPECT_EQ(text, build_report_text());
  EXPECT_NE(text.find("window_text_probe"), std::string::npos);
}

}  // namespace
}  // namespace zarnik
