#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zarnik::api {
// Code points of a UTF-8 text; none when the text is not well-formed UTF-8.
std::optional<std::u32string> decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string_view points);
// Unicode white space (the same set the patterns treat as \s).
bool is_unicode_space(char32_t cp);
std::string trim_unicode_space(std::string_view text);
// Full Unicode lower-casing.
std::string unicode_lower(std::string_view text);
}  // namespace zarnik::api
