#pragma once
// The line protocol's records: one compact JSON object and a newline, on the client channel
// (the supervisor's replies) and on the worker channel (the worker's one answer).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/failure.hpp"
#include "helper_protocol.hpp"

namespace zarnik::helper {

using helper_protocol::kJsonMaxDepth;
using helper_protocol::kMaxProfileLine;
inline constexpr std::size_t kMaxWorkerAnswer = 4096;
// How long one reply line may wait for room in a reader's full pipe before it is dropped.
inline constexpr milliseconds kReplyWriteLimit{5000};

// The worker's one answer on its channel.
namespace worker_status {
inline constexpr std::string_view ready = "ready";
inline constexpr std::string_view invalid_profile = "invalid-profile";
inline constexpr std::string_view worker_error = "worker-error";
}  // namespace worker_status
// The answer of a worker whose start ran into one of its limits (RLIMIT_NPROC, RLIMIT_AS or
// RLIMIT_DATA); worker-error for any other.
std::string_view limit_status(int resource);
// The limit such an answer names; -1 for any other answer.
int status_limit(std::string_view status);

struct Event {
  std::string status;
  std::string message;
  std::string code;
  std::int64_t ping_ms = 0;
};

// One compact JSON object and a newline; empty fields and a zero ping are left out.
std::string encode_event(const Event& e);
// Writes the whole line to `fd`, waiting for room only while `ctx` lasts: a reader that stops
// reading must not keep the helper (and what it holds up) from its stop. Fails with `ctx`'s
// reason (the stop, or its expiry) when it ended first.
Status write_line(const Context& ctx, int fd, std::string_view line);
Status send(const Context& ctx, int fd, std::string_view status, std::string_view message = {});
Status send_error(const Context& ctx, int fd, const Failure& f);
// The status of the first JSON value in `bytes`; empty when it does not decode to an object
// with a text status. `complete` tells whether a whole value was seen.
std::string decode_status(std::string_view bytes, bool* complete = nullptr);

}  // namespace zarnik::helper
