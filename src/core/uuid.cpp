#include "core/uuid.hpp"

#include <cctype>
#include <random>

namespace zarnik {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Uuid> parse_plain_hex(std::string_view hex) {
  if (hex.size() != 32) return std::nullopt;
  Uuid u;
  for (std::size_t i = 0; i < 16; ++i) {
    int hi = hex_digit(hex[2 * i]);
    int lo = hex_digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    u.bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return u;
}

}  // namespace

std::string Uuid::to_hex() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(32);
  for (auto b : bytes) {
    s.push_back(kHex[b >> 4]);
    s.push_back(kHex[b & 15]);
  }
  return s;
}

std::string Uuid::to_string() const {
  std::string h = to_hex();
  return h.substr(0, 8) + '-' + h.substr(8, 4) + '-' + h.substr(12, 4) + '-' + h.substr(16, 4) + '-' +
         h.substr(20);
}

std::optional<Uuid> Uuid::parse_hyphenated(std::string_view t) {
  if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return std::nullopt;
  std::string hex;
  hex.reserve(32);
  for (std::size_t i = 0; i < t.size(); ++i)
    if (i != 8 && i != 13 && i != 18 && i != 23) hex.push_back(t[i]);
  return parse_plain_hex(hex);
}

std::optional<Uuid> Uuid::parse_any(std::string_view t) {
  if (t.size() == 32) return parse_plain_hex(t);
  if (t.size() == 36) return parse_hyphenated(t);
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') return parse_hyphenated(t.substr(1, 36));
  constexpr std::string_view kUrn = "urn:uuid:";
  if (t.size() == 45) {
    bool urn = true;
    for (std::size_t i = 0; i < kUrn.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(t[i])) != kUrn[i]) urn = false;
    if (urn) return parse_hyphenated(t.substr(kUrn.size()));
  }
  return std::nullopt;
}

Uuid Uuid::random_v4() {
  thread_local std::mt19937_64 gen = [] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }();
  Uuid u;
  for (std::size_t i = 0; i < 16; i += 8) {
    std::uint64_t r = gen();
    for (std::size_t j = 0; j < 8; ++j) u.bytes[i + j] = static_cast<std::uint8_t>(r >> (8 * j));
  }
  u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x40);
  u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);
  return u;
}

std::string new_uuid_text() { return Uuid::random_v4().to_string(); }

}  // namespace zarnik
