#pragma once
// The one status notice of the window: its text, how it looks and when it goes.
#include <chrono>
#include <optional>
#include <string>

namespace zarnik {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// The window's noticeKind takes these numbers.
enum class NoticeKind : int { Plain = 0, Success = 1, Error = 2, Attention = 3 };

// An error stays 10 s, every other kind 6 s.
struct StatusNotice {
  std::string text;
  NoticeKind kind = NoticeKind::Plain;
  std::optional<Instant> deadline;
  bool active(Instant now) const { return !text.empty() && deadline && now < *deadline; }
};

}  // namespace zarnik
