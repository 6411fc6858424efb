/*
 * Replaces the save dialog with small shell scripts and checks the way from a click to the saved
 * file. The lower tests run a script with run_dialog_program and turn its exit status and output
 * into a result with interpret_save_dialog; the upper ones go through report_save_clicked, which
 * does this away from the calling thread and shows its progress in the shared state's report_busy
 * flag. Scripts and test signal each other through marker files, so the order of events does not
 * rest on timing.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <future>
#include <thread>

#include "core/journal.hpp"
#include "features/logs/report_tasks.hpp"
#include "features/logs/save_dialog.hpp"
#include "diagnostics_test_runtime.hpp"
#include "unique_fd.hpp"

namespace zarnik {
namespace {

using test::read_file;
using testing::ReportRuntime;
using test::TempDir;
using test::write_file;
using Kind = SaveDialogResult::Kind;

// A stand-in dialog program: a script written for the test.
std::string fake_program(const TempDir& dir, const std::string& name, const std::string& body) {
  const auto path = dir.path() / name;
  write_file(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  // The path includes its folder because run_dialog_program does not search PATH.
  return path.string();
}

TEST(DiagnosticsSaveDialog, OutcomesOfTheDialog) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string body;
    Kind kind;
    std::string path;
  };
  // The exit status decides first: 0 means the output is read as a path, 1 means cancelled, and
  // other statuses or a signal mean failure, even when a path was printed as in "echo /x; exit 5".
  // A path must be absolute and loses at most one line feed, since a file name may itself end in
  // one.
  const std::vector<Case> cases = {
      {"chosen", "printf '/tmp/some dir/r.txt\\n'", Kind::Chosen, "/tmp/some dir/r.txt"},
      {"chosen without line feed", "printf '/r.txt'", Kind::Chosen, "/r.txt"},
      {"only one line feed removed", "printf '/r.txt\\n\\n'", Kind::Chosen, "/r.txt\n"},
      {"empty output", "exit 0", Kind::PathFailed, ""},
      {"relative path", "echo r.txt", Kind::PathFailed, ""},
      {"cancelled", "exit 1", Kind::Cancelled, ""},
      {"other status", "echo /x; exit 5", Kind::DialogFailed, ""},
      {"killed by a signal", "kill -KILL $$", Kind::DialogFailed, ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string prog = fake_program(dir, "dialog" + std::to_string(i), cases[i].body);
    const SaveDialogResult r = interpret_save_dialog(run_dialog_program(prog, {}));
    EXPECT_EQ(r.kind, cases[i].kind) << cases[i].name;
    EXPECT_EQ(r.path, cases[i].path) << cases[i].name;
  }
  // A program that cannot be started ends up as the same result as one that fails.
  EXPECT_EQ(interpret_save_dialog(run_dialog_program((dir.path() / "absent").string(), {})).kind,
            Kind::DialogFailed);
  // sh would be found through PATH, so not starting it shows that the name is taken as a path.
  EXPECT_FALSE(run_dialog_program("sh", {"-c", "exit 0"}).started) << "no path search";
}

TEST(DiagnosticsSaveDialog, ArgumentsReachTheProgramVerbatim) {
  TempDir dir;
  const auto out = dir.path() / "args";
  // Writes one argument per line, with "$@" quoted so that spaces do not split an argument, and
  // exits 1 as a cancelled dialog would.
  const std::string prog =
      fake_program(dir, "dialog", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                      out.string() + "'; exit 1");
  // If the title passed through a shell, the command substitution would create the file pwned,
  // which is checked at the end. Quotes and backticks must arrive unchanged as well.
  const std::string title = "Save \"it\" $(touch " + (dir.path() / "pwned").string() + "); `id`";
  const test::ScopedEnv home("HOME", "/home/someone");
  run_dialog_program(prog, report_save_dialog_args(title));
  EXPECT_EQ(read_file(out), "--file-selection\n--save\n--confirm-overwrite\n--title\n" + title +
                                "\n--filename=/home/someone/ZarnikVPN-diagnostics.txt\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
}

// The dialog proposes the report in the home folder, never in the client's working folder.
TEST(DiagnosticsSaveDialog, SaveDialogOpensInTheHomeFolder) {
  // The account's home from the user database is what the dialog should fall back to when HOME is
  // of no use.
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  const std::string account_home = pw->pw_dir;
  struct Case {
    const char* home;  // nullptr: unset
    std::string folder;
  };
  // A trailing slash is not doubled and the root stays a single slash. An unset, empty or relative
  // HOME gives way to the account's folder.
  const std::vector<Case> cases = {
      {"/home/some one", "/home/some one/"},
      {"/home/someone/", "/home/someone/"},
      {"/", "/"},
      {nullptr, account_home + "/"},
      {"", account_home + "/"},
      {"relative/home", account_home + "/"},
  };
  for (const Case& c : cases) {
    // A std::string must not be built from a null pointer, so the unset case gets a label of its
    // own.
    const std::string label = c.home ? c.home : "(unset)";
    ReportRuntime rt;
    const auto out = rt.dir.path() / "args";
    const std::string prog = fake_program(
        rt.dir, "dialog", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out.string() + "'; exit 1");
    const test::ScopedEnv home("HOME", c.home);
    report_save_clicked(rt.state, prog);
    // The flag falls once the script has ended, so its argument file is complete when it is read
    // below.
    ASSERT_TRUE(rt.wait_state([](const AppState& s) { return !s.report_busy; })) << label;
    const auto args = testing::lines_of(read_file(out));
    ASSERT_FALSE(args.empty()) << label;
    EXPECT_EQ(args.back(), "--filename=" + c.folder + "ZarnikVPN-diagnostics.txt") << label;
  }
}

TEST(DiagnosticsSaveDialog, DialogInheritsNoDescriptors) {
  TempDir dir;
  const UniqueFd leaked_fd(::open(dir.path().c_str(), O_RDONLY));  // deliberately without O_CLOEXEC
  const int leaked = leaked_fd.get();
  // Numbers 0 to 2 are the standard streams, which the dialog has anyway, so the check below would
  // mean nothing for them.
  ASSERT_GE(leaked, 3);
  const auto out = dir.path() / "fds";
  // $$ is the shell's own process id, so the listing shows what the shell inherited rather than
  // what ls has open.
  const std::string prog = fake_program(dir, "dialog", "ls /proc/$$/fd > '" + out.string() + "'");
  run_dialog_program(prog, {});
  // The shell itself may open its script; the leaked descriptor must not be there.
  const auto fds = testing::lines_of(read_file(out));
  EXPECT_EQ(std::count(fds.begin(), fds.end(), std::to_string(leaked)), 0);
  // Standard output must be listed; otherwise an empty listing would pass the check above.
  EXPECT_NE(std::count(fds.begin(), fds.end(), "1"), 0);
}

TEST(DiagnosticsSaveDialog, ShutDownEndsAnOpenDialog) {
  TempDir dir;
  // The script creates this file before it turns into the long sleep, which tells the test that
  // there is a running process to end.
  const auto started = dir.path() / "started";
  // A dialog that would stay open far longer than the test waits.
  const std::string prog = fake_program(dir, "dialog", "touch '" + started.string() + "'; exec sleep 600");
  // The call blocks until the dialog ends, so it needs a thread of its own while this one requests
  // the shutdown.
  auto run = std::async(std::launch::async, [&] { return run_dialog_program(prog, {}); });
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(started); }));
  end_report_save_dialog();
  ASSERT_EQ(run.wait_for(test::kWaitLimit), std::future_status::ready);
  // An ended dialog counts as failed, not as cancelled by the user.
  EXPECT_EQ(interpret_save_dialog(run.get()).kind, Kind::DialogFailed);
}

TEST(DiagnosticsSaveDialog, SaveActionRunsOffTheMainThreadAndGuardsReentry) {
  struct Case {
    const char* name;
    std::string body;  // %OUT% becomes the chosen path
    bool written;
    std::string notice;
  };
  const std::vector<Case> cases = {
      {"saved", "echo %OUT%", true, "Report saved. You can send this file to support."},
      {"cancelled", "exit 1", false, ""},
      {"bad path", "echo relative", false, "Couldn\u2019t read the path to save the report."},
      {"dialog failed", "exit 3", false, "Couldn\u2019t open the dialog to save the report."},
  };
  for (const Case& c : cases) {
    ReportRuntime rt;
    const auto out = rt.dir.path() / "chosen.txt";
    const auto started = rt.dir.path() / "started";
    const auto go = rt.dir.path() / "go";
    const auto answered = rt.dir.path() / "answered";
    std::string body = c.body;
    // Only the "saved" case holds the five-character marker; the other bodies stay as they are.
    if (auto p = body.find("%OUT%"); p != std::string::npos) body.replace(p, 5, out.string());
    // The dialog stays open until the test lets it answer (at most about 20 s).
    const std::string prog = fake_program(rt.dir, "dialog",
                                          "echo x >> '" + started.string() + "'; i=0; while [ ! -e '" + go.string() +
                                              "' ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done; touch '" +
                                              answered.string() + "'; " + body);
    journal_log("app", "info", "before_save");
    report_save_clicked(rt.state, prog);  // returns while the dialog is open: it runs elsewhere
    // Certain to be seen, as the script waits for the go file and that does not exist yet.
    EXPECT_TRUE(rt.state->lock()->report_busy) << c.name;
    report_save_clicked(rt.state, prog);  // ignored while busy
    EXPECT_FALSE(std::filesystem::exists(answered)) << c.name;  // nothing waited for the dialog
    ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(started); })) << c.name;
    test::write_file(go, "");
    ASSERT_TRUE(rt.wait_state([](const AppState& s) { return !s.report_busy; })) << c.name;
    // The script appends a line at each start, so a second dialog from the second click would
    // leave two lines here.
    EXPECT_EQ(read_file(started), "x\n") << c.name;
    EXPECT_EQ(std::filesystem::exists(out), c.written) << c.name;
    // Cancelling leaves the notice empty, since the user already knows; the two failures have
    // different texts.
    EXPECT_EQ(rt.state->lock()->notice.text, c.notice) << c.name;
  }
  // Nothing starts while the client closes or the VPN report is being sent.
  for (int which = 0; which < 2; ++which) {
    ReportRuntime rt;
    {
      // The inner scope gives the lock back before the click, which works on the same state.
      auto s = rt.state->lock();
      (which == 0 ? s->closing : s->support.report_sending) = true;
    }
    const auto started = rt.dir.path() / "started";
    report_save_clicked(rt.state, fake_program(rt.dir, "dialog", "touch '" + started.string() + "'"));
    // Waits for the runtime's work to finish, so that a dialog started by mistake would have left
    // its marker before the check.
    ASSERT_TRUE(rt.runtime.settle());
    EXPECT_FALSE(std::filesystem::exists(started));
    EXPECT_FALSE(rt.state->lock()->report_busy);
  }
}

}  // namespace
}  // namespace zarnik
