#pragma once
// The line protocol between the client and the helper: the client writes one profile line, the
// helper answers with reply records, one compact JSON object per line. Shared by both programs,
// so the limits, the words and the error codes exist once. Header-only, the standard library
// only.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace zarnik::helper_protocol {

// The profile line the helper reads, its newline included.
inline constexpr std::size_t kMaxProfileLine = 2'097'152;
// A reply line the client takes, its newline included.
inline constexpr std::size_t kMaxReplyLine = 4'096;
// Nesting allowed when either side reads a profile or a record.
inline constexpr std::size_t kJsonMaxDepth = 128;

// The members of a reply record.
namespace field {
inline constexpr std::string_view status = "status";
inline constexpr std::string_view message = "message";
inline constexpr std::string_view code = "code";
inline constexpr std::string_view ping_ms = "pingMs";
}  // namespace field

// The statuses of the client channel.
namespace status {
inline constexpr std::string_view connected = "connected";
inline constexpr std::string_view error = "error";
}  // namespace status

// The helper's error codes, sent in the "code" member of an error record.
enum class Code {
  admin_required,
  regular_session,
  user_missing,
  regular_user,
  profile_missing,
  interface_failed,
  core_prepare_failed,
  core_start_failed,
  core_start_timeout,
  profile_unsupported,
  core_tunnel_failed,
  network_config_failed,
  server_unreachable,
  disconnected,
  install_unsafe,
  descriptor_limit,
  resource_limit,
};
inline constexpr std::size_t kCodeCount = static_cast<std::size_t>(Code::resource_limit) + 1;

// The wire word of every code, in the order of Code.
inline constexpr std::array<std::string_view, kCodeCount> kCodeWords{
    "admin_required",   "regular_session",     "user_missing",        "regular_user",
    "profile_missing",  "interface_failed",    "core_prepare_failed", "core_start_failed",
    "core_start_timeout", "profile_unsupported", "core_tunnel_failed", "network_config_failed",
    "server_unreachable", "disconnected",      "install_unsafe",      "descriptor_limit",
    "resource_limit",
};

constexpr std::string_view code_word(Code c) { return kCodeWords[static_cast<std::size_t>(c)]; }

// The code of a wire word; nothing for a word the protocol does not have.
constexpr std::optional<Code> code_of(std::string_view word) {
  for (std::size_t i = 0; i < kCodeCount; ++i)
    if (kCodeWords[i] == word) return static_cast<Code>(i);
  return std::nullopt;
}

// A table with one entry per code, indexed by Code: the helper's messages, the client's keys.
template <class T>
struct CodeEntry {
  Code code;
  T value;
};
// True when `table` lists every code once, in the order of Code (checked at compile time
// beside each such table).
template <class T, std::size_t N>
constexpr bool covers_every_code(const std::array<CodeEntry<T>, N>& table) {
  if (N != kCodeCount) return false;
  for (std::size_t i = 0; i < N; ++i)
    if (table[i].code != static_cast<Code>(i)) return false;
  return true;
}

}  // namespace zarnik::helper_protocol
