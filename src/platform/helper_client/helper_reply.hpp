#pragma once
// The client's reading of the helper's line protocol: the profile line it writes and the
// reply line it reads back. Pure functions; the process side is in tunnel_client.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "helper_protocol.hpp"

namespace zarnik::helper_client {

// The longest compact configuration the helper takes (its line limit less the newline).
inline constexpr std::size_t kMaxProfileBytes = helper_protocol::kMaxProfileLine - 1;
// A reply line counts only with 1 to this many bytes, its newline included.
inline constexpr std::size_t kMaxReplyLineBytes = helper_protocol::kMaxReplyLine;

// A message key of the client's catalogs, not yet translated.
struct MessageKey {
  std::string_view key;
};

// The configuration as one compact JSON text with every object's keys in ascending byte
// order, or the key of the reason it cannot be sent.
std::variant<std::string, MessageKey> compact_profile(std::string_view config);

struct Reply {
  std::string status;
  std::optional<std::string> message;
  std::optional<std::string> code;
  std::optional<std::int64_t> ping_ms;
};

// One reply line (newline included or not); nothing when it is not a reply.
std::optional<Reply> parse_reply(std::string_view line);

// The client key of one of the helper's error codes; nothing for an unknown code.
std::optional<std::string_view> helper_code_key(std::string_view code);

// What the user sees of a failure reply: a key to translate, or the helper's own message
// as it came (only for a Russian interface and a reply without a known code).
std::variant<MessageKey, std::string> failure_text(const Reply& reply,
                                                   std::string_view language_code);

}  // namespace zarnik::helper_client
