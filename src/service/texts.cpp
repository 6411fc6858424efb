/*
 * Passes text lookup and the language check on to the localization code.
 */
#include "service/texts.hpp"

#include "localization/tr.hpp"

namespace zarnik::api {
std::string text(std::string_view key) { return tr(key); }
bool interface_russian() { return current_language_code() == "ru"; }
}  // namespace zarnik::api
