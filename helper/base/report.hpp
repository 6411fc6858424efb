#pragma once
// What the helper could not do and nobody else would learn of (an undo that failed after the
// reply went out): one line on standard error and in the system log.
#include <string_view>

namespace zarnik::helper {

void report(std::string_view line);

}  // namespace zarnik::helper
