#pragma once
// Replies of the DNS module, kept for as long as their records say (per name, type and class),
// within fixed bounds, so that a page load does not send every look-up through the proxy again.
#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace zarnik::engine {

// How long a reply may be kept: the smallest TTL of its records (for a negative answer, that of
// its SOA record, RFC 2308), with RFC 2181's rule that a TTL with the top bit set counts as 0.
// nullopt: not to be kept (an error, a truncated or unreadable reply, no SOA on a negative one).
std::optional<std::uint32_t> reply_ttl(std::span<const std::uint8_t> reply);
// Lowers every record's TTL by `elapsed` seconds (not below 0), in place.
void age_reply(std::vector<std::uint8_t>& reply, std::uint32_t elapsed);

class DnsCache {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    std::size_t entries = 4096;
    std::size_t bytes = 4u << 20;                       // names and replies together
    std::size_t reply_bytes = 4096;                      // larger replies are not kept
    std::chrono::seconds max_ttl{3600};                  // a huge TTL is kept this long at most
    std::chrono::seconds max_negative_ttl{300};
  };
  DnsCache() : DnsCache(Limits{}) {}
  explicit DnsCache(Limits limits) : limits_(limits) {}

  // The kept reply to this question with its ID set to `id` and its TTLs aged; nullopt when none.
  std::optional<std::vector<std::uint8_t>> find(const std::string& name, std::uint16_t type, std::uint16_t qclass,
                                                std::uint16_t id, Clock::time_point now = Clock::now());
  // Keeps a reply if its TTLs allow, evicting the least recently used entries to stay in bounds.
  void put(const std::string& name, std::uint16_t type, std::uint16_t qclass, std::span<const std::uint8_t> reply,
           Clock::time_point now = Clock::now());

  std::size_t size() const;
  std::size_t bytes() const;

 private:
  struct Entry {
    std::string key;
    std::vector<std::uint8_t> reply;
    Clock::time_point stored, expires;
  };
  static std::string make_key(const std::string& name, std::uint16_t type, std::uint16_t qclass);
  void erase(std::list<Entry>::iterator it);
  Limits limits_;
  mutable std::mutex mutex_;  // every loop asks
  std::list<Entry> lru_;      // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
  std::size_t bytes_ = 0;
};

}  // namespace zarnik::engine
