#pragma once
#include <string_view>

namespace zarnik {
// The embedded catalogs: JSON objects of message key to text.
std::string_view catalog_en_json();
std::string_view catalog_ru_json();
}  // namespace zarnik
