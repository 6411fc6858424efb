#pragma once
#include <memory>

#include "base/context.hpp"
#include "base/failure.hpp"
#include "base/process.hpp"

namespace zarnik::helper {

inline constexpr const char* kWorkerPath = "/usr/lib/zarnik-vpn/zarnik-tunnel";
inline constexpr milliseconds kWorkerAnswerLimit{10000};
inline constexpr milliseconds kWorkerTermGrace{3000};
inline constexpr milliseconds kWorkerKillLimit{2000};
inline constexpr milliseconds kRelayReapLimit{500};

// The user the worker runs as, from PKEXEC_UID (`value`, absent when unset).
Result<Credentials> caller_credentials(const char* value);
// One run: the failure that ends it (the stop itself for a requested stop).
Failure supervise(const std::shared_ptr<Context>& stop, int in_fd, int out_fd);

}  // namespace zarnik::helper
