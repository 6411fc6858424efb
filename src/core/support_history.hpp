#pragma once
// The support conversation as the service sends it (kept in AppState, not stored).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarnik {

struct SupportMessage {
  std::uint64_t id = 0;
  std::string role;  // "support" or "customer"
  std::string text;
  std::string createdAt;
  friend bool operator==(const SupportMessage&, const SupportMessage&) = default;
};

struct SupportHistory {
  std::string status;
  std::optional<std::uint64_t> ticketId;
  std::vector<SupportMessage> messages;
  bool hasMore = false;
  bool blocked = false;
  friend bool operator==(const SupportHistory&, const SupportHistory&) = default;
};

}  // namespace zarnik
