#pragma once
// The support chat in AppState: the conversation, what waits to be sent, the running tasks.
#include "core/support_history.hpp"
#include "core/uuid.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zarnik {

struct PendingSupportMessage {
  std::string text;
  std::string client_id;
};

struct PendingSupportReport {
  std::shared_ptr<const std::string> report;
  Uuid client_id{};
};

struct SupportState {
  std::shared_ptr<const SupportHistory> history;
  std::string load_error;
  std::string send_error;
  std::optional<PendingSupportMessage> pending_message;
  std::optional<PendingSupportReport> pending_report;
  std::uint64_t stream_failures = 0;
  std::uint64_t revision = 0;
  bool loading = false;
  bool sending = false;
  bool report_sending = false;
};

}  // namespace zarnik
