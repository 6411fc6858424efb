#include "diagnostics/journal.hpp"
// Placeholder until the journal lands: events are dropped.
namespace zarnik {
void journal_log(std::string_view, std::string_view, std::string_view) {}
}  // namespace zarnik
