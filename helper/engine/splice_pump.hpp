#pragma once
// Moves a TCP byte stream between two kernel sockets through a pipe, so the bytes never cross into
// userspace.
#include <chrono>

#include "engine/runtime.hpp"

namespace zarnik::engine {

// Splices from `from` to `to` until the end of `from`'s stream and returns true; returns false when
// the kernel cannot splice between these two (nothing is lost: whatever was taken has been
// delivered, and the caller copies from then on). `last` is set on every step forward. Errors are
// thrown. Idle flows hold no pipe: one is taken from a per-thread pool while bytes are on the way.
asio::awaitable<bool> splice_stream(tcp::socket& from, tcp::socket& to, std::chrono::steady_clock::time_point& last);

}  // namespace zarnik::engine
