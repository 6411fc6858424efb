/*
 * Reads IP addresses and prefixes from text, tests whether a prefix covers an address, and writes
 * addresses back as text. Parsing does no name lookup, so an empty result from Address::parse also
 * tells a DNS name from an address, as the TLS setup uses it.
 */
#include "engine/net_addr.hpp"

#include <arpa/inet.h>

#include <charconv>

namespace zarnik::engine {

std::optional<Address> Address::parse(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  // 45 characters is the longest text form of an IPv6 address, one less than INET6_ADDRSTRLEN,
  // which counts the terminator.
  if (text.empty() || text.size() > 45) return std::nullopt;
  std::string s(text);
  Address a;
  if (inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) return a;
  if (s.find('%') != std::string::npos) return std::nullopt;
  if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) == 1) {
    a.v6 = true;
    return a;
  }
  return std::nullopt;
}

std::string Address::to_string() const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf);
  return buf;
}

std::optional<Prefix> Prefix::parse(std::string_view text) {
  auto slash = text.find('/');
  auto addr = Address::parse(text.substr(0, slash));
  if (!addr) return std::nullopt;
  int max = addr->v6 ? 128 : 32;
  int len = max;
  if (slash != std::string_view::npos) {
    auto rest = text.substr(slash + 1);
    auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), len);
    // from_chars accepts a minus sign and stops at the first character that is no digit, so "/-1"
    // and "/8x" are caught here.
    if (ec != std::errc{} || p != rest.data() + rest.size() || rest.empty() || len < 0 || len > max)
      return std::nullopt;
  }
  return Prefix{*addr, len};
}

bool Prefix::contains(const Address& a) const {
  // An IPv4-mapped IPv6 address therefore does not match an IPv4 prefix.
  if (a.v6 != addr.v6) return false;
  int full = length / 8;
  for (int i = 0; i < full; ++i)
    if (a.bytes[i] != addr.bytes[i]) return false;
  int rest = length % 8;
  // For /128 `full` is 16, past the last address byte, so the code below must not run.
  if (rest == 0) return true;
  // For /20, `full` is 2, `rest` is 4 and the mask 0xF0, so third bytes 31 and 16 match: 31 & 0xF0
  // is 16. Host bits in the prefix itself are ignored in the same way.
  std::uint8_t mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  return (a.bytes[full] & mask) == (addr.bytes[full] & mask);
}

std::string endpoint_text(const Address& a, std::uint16_t port) {
  if (a.v6) return "[" + a.to_string() + "]:" + std::to_string(port);
  return a.to_string() + ":" + std::to_string(port);
}

}  // namespace zarnik::engine
