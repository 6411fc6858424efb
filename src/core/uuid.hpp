#pragma once
// The UUIDs of stored records and requests: parsed strictly, made only as random version 4.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarnik {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // 36-character hyphenated lower-case form.
  std::string to_string() const;
  // 32 lower-case hexadecimal digits, no hyphens.
  std::string to_hex() const;
  // Hyphenated only (the form this client writes).
  static std::optional<Uuid> parse_hyphenated(std::string_view text);
  // Any standard form: 32 hex digits, hyphenated, braced, or "urn:uuid:"; either case.
  static std::optional<Uuid> parse_any(std::string_view text);
  static Uuid random_v4();
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

// A fresh random version-4 UUID in the 36-character hyphenated form.
std::string new_uuid_text();

}  // namespace zarnik
