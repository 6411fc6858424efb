#pragma once
// A failure before the main window is shown: its text on standard error, and where a display
// answers, in a small window of its own too, since a program started from the desktop menu has
// no terminal. The program ends either way.
#include <string>

namespace zarnik::app {

// "Error: " and the text in double quotes on standard error, then the window until the user
// closes it. Always 1, the exit status. Before any QGuiApplication exists.
int fail_shown(int& argc, char** argv, const std::string& text);

// The same on standard error only: where no window can be shown, or one is already up.
int fail(const std::string& text);

}  // namespace zarnik::app
