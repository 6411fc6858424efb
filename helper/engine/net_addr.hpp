#pragma once
// Small IP address and prefix values, kept free of Asio so pure code can use them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarnik::engine {

struct Address {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four

  static std::optional<Address> parse(std::string_view text);  // also "[v6]"
  std::string to_string() const;
  std::size_t size() const { return v6 ? 16 : 4; }
  bool operator==(const Address&) const = default;
  auto operator<=>(const Address&) const = default;
};

struct Prefix {
  Address addr;
  int length = 0;

  static std::optional<Prefix> parse(std::string_view text);  // "a/n" or a bare address
  bool contains(const Address& a) const;
};

// "ip:port" or "[ip]:port", as the dialer control receives it.
std::string endpoint_text(const Address& a, std::uint16_t port);

}  // namespace zarnik::engine
