#pragma once
// Just enough of the DNS wire format for the stub resolver and the DNS module.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/net_addr.hpp"

namespace zarnik::engine {

inline constexpr std::uint16_t kTypeA = 1, kTypeAAAA = 28;

struct DnsQuestion {
  std::uint16_t id = 0;
  std::string name;  // lower case, no trailing dot
  std::uint16_t type = 0;
  std::uint16_t qclass = 1;
  std::size_t question_end = 0;  // offset just past the question
};

// Skips a possibly compressed name at `off`; returns the offset just past it, or 0 when the name
// runs off the message or uses a reserved label type.
std::size_t dns_skip_name(std::span<const std::uint8_t> msg, std::size_t off);

std::vector<std::uint8_t> build_query(std::uint16_t id, const std::string& name, std::uint16_t type);
std::optional<DnsQuestion> parse_question(std::span<const std::uint8_t> msg);

// Addresses of the answer records of `type` and the smallest TTL; nullopt when the reply is not
// a good answer to a query with this id.
struct DnsAnswer {
  std::vector<Address> addresses;
  std::uint32_t ttl = 0;
  int rcode = 0;
};
std::optional<DnsAnswer> parse_answer(std::span<const std::uint8_t> msg, std::uint16_t id);

// A reply to `query` holding `addresses` (those of the asked type) or none; rcode 0 or another.
std::vector<std::uint8_t> build_reply(std::span<const std::uint8_t> query, const DnsQuestion& q,
                                      const std::vector<Address>& addresses, int rcode = 0);

}  // namespace zarnik::engine
