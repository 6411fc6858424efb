#pragma once
// The main thread's stack is what the caller's stack limit made it, and the libraries' own
// start-up code (TLS, QUIC, ICU, the C++ runtime) runs on it before main: under a small limit it
// overflows at random, depending on where the kernel put the stack's top. So the program's
// first step, before any library's constructor (the executable's pre-initialisers come first),
// makes sure of the stack: it raises the limit and starts the program again, or refuses.
#include <sys/resource.h>

#include <cstddef>
#include <span>

namespace zarnik::helper {

// The stack the start-up up to main may take, with a wide margin over what it was measured to
// take (under the sanitizers too).
inline constexpr rlim_t kStartStack = rlim_t{64} << 10;

// The error line (resource_limit, newline included) of that refusal, its cause "stack size:
// <allowed> bytes allowed, <kStartStack> needed". Written into `out` without allocating; its
// length (0 when `out` is too small).
std::size_t stack_refusal_line(rlim_t allowed, std::span<char> out);

// The pre-initialiser: with a soft stack limit below kStartStack it raises the limit (to the
// helper's own where it may, else the soft one as far as the hard one allows) and executes the
// program again with the same arguments, environment and descriptors; where the hard limit is
// below kStartStack it refuses: the supervisor writes stack_refusal_line() on standard output,
// the worker (which has no reader yet) only ends. Runs before the C++ runtime is set up: system
// calls and plain loops only.
void ensure_start_stack(int argc, char** argv, char** envp);

}  // namespace zarnik::helper
