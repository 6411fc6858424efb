// settings.json and account.json as start-up reads them; a record that was read writes back
// to a text that reads as the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/account_records.hpp"
#include "core/json_text.hpp"
#include "core/settings_records.hpp"
#include "core/storage.hpp"

using namespace zarnik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = parse_json_text(text);
  if (!v) return 0;
  if (auto s = settings_from_json(*v)) {
    auto again = parse_json_text(settings_text(*s));
    if (!again) __builtin_trap();
    auto s2 = settings_from_json(*again);
    if (!s2 || !(*s2 == *s)) __builtin_trap();
  }
  if (auto a = secrets_from_json(*v)) {
    auto first = secrets_text(*a);
    auto again = parse_json_text(first);
    if (!again) __builtin_trap();
    auto a2 = secrets_from_json(*again);
    if (!a2 || secrets_text(*a2) != first) __builtin_trap();
  }
  return 0;
}
