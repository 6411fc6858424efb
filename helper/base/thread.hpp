#pragma once
// The helper's own threads. glibc sizes a thread's stack from the stack limit it read at
// start-up, which is the caller's; these threads get a fixed size instead. A thread that cannot
// start is a failure to report, and nothing a thread throws ends the process.
#include <cstddef>
#include <functional>

#include "base/failure.hpp"

namespace zarnik::helper {

// Enough for name resolution and a TLS handshake; large buffers live on the heap.
inline constexpr std::size_t kThreadStack = std::size_t{1} << 20;
// The main flow of either mode, and every thread the engine starts: the usual 8 MiB.
inline constexpr std::size_t kFlowStack = std::size_t{8} << 20;

// Starts `body` on a detached thread with a stack of `stack` bytes. When `body` throws,
// `on_throw` runs on that thread instead (it must report what the body could not). Fails, with
// `resource` set, when the thread could not be started (and `limit` where one of the process's
// limits was the cause); neither function then runs.
Status start_thread(std::function<void()> body, std::function<void()> on_throw = {},
                    std::size_t stack = kThreadStack);

// The stack size of threads started without one (std::thread), in place of glibc's, which
// follows the stack limit the process was started with.
void set_default_thread_stack(std::size_t stack);

}  // namespace zarnik::helper
