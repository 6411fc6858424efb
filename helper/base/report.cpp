/*
 * Sends one prefixed line to standard error and the unprefixed text to the system log, ignoring a
 * failed write.
 */
#include "base/report.hpp"

#include <syslog.h>
#include <unistd.h>

#include <string>

namespace zarnik::helper {

void report(std::string_view line) {
  std::string text = "zarnik-tunnel: " + std::string(line) + "\n";
  (void)!::write(STDERR_FILENO, text.data(), text.size());
  syslog(LOG_DAEMON | LOG_ERR, "%.*s", static_cast<int>(line.size()), line.data());
}

}  // namespace zarnik::helper
