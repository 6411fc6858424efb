#pragma once
#include <string>
#include <string_view>

namespace zarnik::api {
// The catalog text of a message key in the interface language.
std::string text(std::string_view key);
// True when the interface language is Russian.
bool interface_russian();
}  // namespace zarnik::api
