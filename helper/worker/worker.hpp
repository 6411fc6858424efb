#pragma once
#include <memory>

#include "base/context.hpp"

namespace zarnik::helper {

// The unprivileged worker: hardens itself, rewrites the profile, starts the engine on the
// inherited TUN descriptor, answers once and runs until `stop` ends. Returns the exit status.
// `hardened`: main hardened the process (no new privileges, not dumpable) and then took over
// the TUN device and the answer pipe; without that the answer reaches no one, the exit does.
int run_worker(const std::shared_ptr<Context>& stop, int in_fd, int out_fd, bool hardened);
// Sets no-new-privileges and clears the dumpable flag; false when either fails.
bool harden_process();
// Reads at most `limit` bytes; false on a read error.
bool read_limited(int fd, std::size_t limit, std::string& out);

}  // namespace zarnik::helper
