#pragma once
// pkexec passes on part of the caller's process state: signal dispositions and mask, resource
// limits and the umask. The helper starts from known values instead.
#include <sys/resource.h>

#include "base/failure.hpp"

namespace zarnik::helper {

// Open descriptors the helper needs, the worker included (it inherits the limit): the
// supervisor's few dozen and two for each of the worker's flows, for a browser's load.
inline constexpr rlim_t kDescriptorsNeeded = 4096;

// Every signal back to its default action and unblocked; no limit on file size or CPU time (a
// limit would end the run half-way, with its steps not undone); open descriptors up to the hard
// limit; no core files (the memory holds the profile); umask 022. `privileged`: the limits may be
// raised past the inherited hard limit (where the process holds the capability for it). Fails
// when fewer than kDescriptorsNeeded descriptors may be open: a caller's small limit would
// otherwise fail the probes, the worker's flows and the undo of DNS half-way.
Status reset_inherited_state(bool privileged);

}  // namespace zarnik::helper
