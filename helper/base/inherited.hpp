#pragma once
// pkexec passes on part of the caller's process state: signal dispositions and mask, resource
// limits and the umask. The helper starts from known values instead.

namespace zarnik::helper {

// Every signal back to its default action and unblocked; no limit on file size or CPU time (a
// limit would end the run half-way, with its steps not undone); no core files (the memory holds
// the profile); umask 022. `privileged`: the limits may be raised past the inherited hard limit
// (where the process holds the capability for it).
void reset_inherited_state(bool privileged);

}  // namespace zarnik::helper
