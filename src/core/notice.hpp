#pragma once
// The one status notice of the window, and the short-lived messages beside it.
#include "core/clock.hpp"

#include <optional>
#include <string>

namespace zarnik {

// The window's noticeKind takes these numbers.
enum class NoticeKind : int { Plain = 0, Success = 1, Error = 2, Attention = 3 };

// An error stays 10 s, every other kind 6 s.
struct StatusNotice {
  std::string text;
  NoticeKind kind = NoticeKind::Plain;
  std::optional<Instant> deadline;
  bool active(Instant now) const { return !text.empty() && deadline && now < *deadline; }
};

// A message with an optional monotonic expiry, dropped by the frame tick once expired.
struct TransientMessage {
  std::string text;
  std::optional<Instant> expiry;
};

}  // namespace zarnik
