#pragma once
// pkexec passes on part of the caller's process state: signal dispositions and mask, interval
// timers, resource limits and the umask. The helper starts from known values instead.
#include <sys/resource.h>

#include <cstddef>
#include <string>
#include <vector>

#include "base/failure.hpp"

namespace zarnik::helper {

// Open descriptors the helper needs, the worker included: the supervisor's few dozen and two
// for each of the worker's flows, for a browser's load.
inline constexpr rlim_t kDescriptorsNeeded = 4096;
// The stack limit the helper runs with and gives its worker: every process's usual one. The
// worker's engine threads take their stack size from it.
inline constexpr rlim_t kStackLimit = rlim_t{8} << 20;

struct LimitSetting {
  int resource;
  rlimit value;
};

// No interval timer (real, virtual or profiling: each would end the process with its signal);
// every signal back to its default action and unblocked; umask 022; no core files (the memory
// holds the profile); the stack limit kStackLimit; open descriptors up to the hard limit; no
// limit on anything else (file size, CPU time, memory, processes, signals, locks, scheduling: a
// limit would end the run half-way, with its steps not undone, or crash it). `privileged`: the
// limits may be raised past the inherited hard limit (where the process holds the capability
// for it); otherwise each soft limit goes as far as its hard limit allows. The caller's limits
// are kept for worker_limits(). Fails when fewer than kDescriptorsNeeded descriptors may be
// open: a caller's small limit would otherwise fail the probes, the worker's flows and the undo
// of DNS half-way.
Status reset_inherited_state(bool privileged);

// What the worker, which runs as the caller's user, gets for one limit the caller had: the
// caller's hard limit as both values, raised only where the worker cannot do without (the stack
// to kStackLimit, descriptors to kDescriptorsNeeded: what any process has by default), and no
// core files. Never more than that: the helper must not lift a limit the administrator set.
rlimit worker_limit(int resource, rlimit caller);
// worker_limit() for every limit the caller passed to reset_inherited_state().
std::vector<LimitSetting> worker_limits();

// Whether this process's real user runs as many processes (threads count) as its soft limit
// allows: a thread that failed to start with EAGAIN then failed on that limit. Never for root,
// whom the kernel does not hold to it.
bool at_process_limit();
// Which of this process's memory limits `size` more bytes of writable private memory pass, as
// the kernel counts them (its address space, then its data): RLIMIT_AS, RLIMIT_DATA, or -1.
int memory_limit_passed(std::size_t size);
// The limit a thread whose start failed with `err`, for a stack of `stack` bytes, ran into:
// RLIMIT_NPROC, RLIMIT_AS, RLIMIT_DATA, or -1 for none of them.
int thread_limit(int err, std::size_t stack);
// This process's soft limit of `resource`.
rlim_t soft_limit(int resource);
// The cause that names a limit: "processes: 1 allowed", "address space: N bytes allowed",
// "data size: N bytes allowed".
std::string limit_cause(int resource, rlim_t allowed);

}  // namespace zarnik::helper
