#pragma once
#include <string>
#include <vector>

namespace zarnik {

inline constexpr const char* kZenityPath = "/usr/bin/zenity";
inline constexpr const char* kReportDefaultName = "ZarnikVPN-diagnostics.txt";

// How a dialog program ended.
struct DialogRun {
  bool started = false;
  bool exited = false;  // ended by exit (not by a signal)
  int exit_status = 0;
  std::string output;   // standard output, at most 64 KiB
  bool output_cut = false;
};

// Runs `program` (an absolute path) with `args` as its argument vector, no shell and no path
// search: standard input from /dev/null, standard output read to its end, standard error
// discarded. Blocks until the program ends, so run it on the pool for blocking work.
DialogRun run_dialog_program(const std::string& program, const std::vector<std::string>& args);

// Ends every dialog program that is still running (shut-down); later runs are not affected.
void end_dialog_programs();

// The save dialog's argument vector after the program name; it proposes the default name in the
// user's home folder.
std::vector<std::string> report_save_dialog_args(const std::string& title);

// What the user did in the save dialog.
struct SaveDialogResult {
  enum class Kind { Chosen, Cancelled, PathFailed, DialogFailed };
  Kind kind = Kind::DialogFailed;
  std::string path;  // only for Chosen
};
SaveDialogResult interpret_save_dialog(const DialogRun& run);

}  // namespace zarnik
