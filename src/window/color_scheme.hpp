#pragma once
#include <optional>

class QDBusConnection;

namespace zarnik::window {
// The desktop settings portal's colour scheme: true for "prefer dark". Nothing when the bus,
// the portal or the key is missing, or the answer is not a number. Any thread; blocks briefly.
std::optional<bool> read_portal_prefers_dark(int timeout_ms = 800);
// The same on a given connection (the session bus above).
std::optional<bool> read_portal_prefers_dark(const QDBusConnection& bus, int timeout_ms);
}  // namespace zarnik::window
