#include "features/logs/save_dialog.hpp"
#include "platform/spawn.hpp"
#include "unique_fd.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pwd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>

extern char** environ;

namespace zarnik {
namespace {

constexpr std::size_t kOutputLimit = 64 * 1024;

// Children still running; a pid leaves the set before it is reaped, so a signal never reaches
// a recycled pid.
std::mutex g_children_mutex;
std::set<pid_t> g_children;

// The user's home folder: HOME when it is an absolute path, else the account's entry; empty
// when neither is known.
std::string home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  std::vector<char> buf(4096);
  passwd pw{};
  passwd* found = nullptr;
  int rc;
  while ((rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found)) == ERANGE &&
         buf.size() < (1u << 20)) {
    buf.resize(buf.size() * 2);
  }
  if (rc != 0 || found == nullptr || pw.pw_dir == nullptr || pw.pw_dir[0] != '/') return {};
  return pw.pw_dir;
}

}  // namespace

DialogRun run_dialog_program(const std::string& program, const std::vector<std::string>& args) {
  DialogRun run;
  if (program.empty() || program.front() != '/') return run;

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return run;
  UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);

  // A lingering dialog must not keep the instance lock, the activation socket or a connection
  // open: it gets nothing of ours but its output pipe.
  pid_t pid = -1;
  int rc;
  {
    // Registered under the lock, so an end request cannot slip between spawn and registration.
    std::lock_guard lock(g_children_mutex);
    rc = native::spawn_program(pid, program, args, {-1, write_end.get(), -1});
    if (rc == 0) g_children.insert(pid);
  }
  write_end.reset();  // the dialog's copy is the only one: its exit ends the read
  if (rc != 0) return run;
  run.started = true;

  char buf[4096];
  while (true) {
    const ssize_t n = ::read(read_end.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::size_t room = kOutputLimit - std::min(kOutputLimit, run.output.size());
    const std::size_t take = std::min(room, static_cast<std::size_t>(n));
    run.output.append(buf, take);
    if (take < static_cast<std::size_t>(n)) run.output_cut = true;  // keep draining
  }
  read_end.reset();

  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(g_children_mutex);
    g_children.erase(pid);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    run.exited = true;
    run.exit_status = WEXITSTATUS(status);
  }
  return run;
}

void end_dialog_programs() {
  std::lock_guard lock(g_children_mutex);
  for (const pid_t pid : g_children) ::kill(pid, SIGTERM);
}

std::vector<std::string> report_save_dialog_args(const std::string& title) {
  // A bare name would open the dialog in the client's working folder, wherever it was started.
  std::string folder = home_folder();
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  return {"--file-selection", "--save", "--confirm-overwrite", "--title", title,
          "--filename=" + folder + kReportDefaultName};
}

SaveDialogResult interpret_save_dialog(const DialogRun& run) {
  using Kind = SaveDialogResult::Kind;
  if (!run.started || !run.exited) return {Kind::DialogFailed, {}};
  if (run.exit_status == 1) return {Kind::Cancelled, {}};
  if (run.exit_status != 0) return {Kind::DialogFailed, {}};
  std::string path = run.output;
  if (!path.empty() && path.back() == '\n') path.pop_back();
  if (run.output_cut || path.empty() || path.front() != '/') {
    return {Kind::PathFailed, {}};
  }
  return {Kind::Chosen, std::move(path)};
}

}  // namespace zarnik
