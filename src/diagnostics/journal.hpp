#pragma once
#include <string_view>

namespace zarnik {
// Appends one event to the journal. Never fails and never waits for the disk.
void journal_log(std::string_view category, std::string_view level, std::string_view message);
}  // namespace zarnik
