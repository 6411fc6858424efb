/*
 * Keeps DNS replies in memory and hands them back under a new query ID with their TTLs lowered by
 * the time spent in store. A reply enters through put, which checks its question, works out a
 * lifetime from its records and evicts from the cold end of the list until it fits. A look-up goes
 * through find, which drops an expired entry or moves a live one to the front and returns a copy.
 * The list, index and byte count change together under one mutex, while parsing and TTL rewriting
 * run outside it.
 */
#include "engine/dns_cache.hpp"

#include <algorithm>
#include <cctype>

#include "engine/dns_message.hpp"

namespace zarnik::engine {
namespace {

constexpr std::uint16_t kTypeSoa = 6, kTypeOpt = 41;

// Wire numbers are big-endian: bytes 0x01 0x2C give 300. Callers check the length first.
std::uint16_t rd16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t rd32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(rd16(p)) << 16 | rd16(p + 2);
}

// Holds offsets into the message instead of copies, so a TTL can be rewritten in place.
struct Record {
  std::uint16_t type;
  std::size_t ttl_offset;
  std::size_t rdata, rdlen;
  bool answer;
};

// Every record after the question section; nullopt when the message does not parse.
std::optional<std::vector<Record>> records(std::span<const std::uint8_t> m) {
  if (m.size() < 12) return std::nullopt;
  std::size_t qd = rd16(m.data() + 4), an = rd16(m.data() + 6);
  std::size_t total = an + rd16(m.data() + 8) + rd16(m.data() + 10);
  std::size_t off = 12;
  for (std::size_t i = 0; i < qd; ++i) {
    // Offsets start at 12, past the header, so a result of 0 can only mean failure.
    off = dns_skip_name(m, off);
    if (!off || off + 4 > m.size()) return std::nullopt;
    off += 4;
  }
  std::vector<Record> out;
  for (std::size_t i = 0; i < total; ++i) {
    off = dns_skip_name(m, off);
    if (!off || off + 10 > m.size()) return std::nullopt;
    // After the name come type (2 bytes), class (2), TTL (4) and data length (2), hence the
    // offsets 4, 8 and 10.
    Record r{rd16(m.data() + off), off + 4, off + 10, rd16(m.data() + off + 8), i < an};
    off += 10 + r.rdlen;
    if (off > m.size()) return std::nullopt;
    out.push_back(r);
  }
  return out;
}

// Does the reply's one question match? A reply to something else must not be kept for this name.
bool asks(std::span<const std::uint8_t> m, const std::string& name, std::uint16_t type, std::uint16_t qclass) {
  if (m.size() < 12 || rd16(m.data() + 4) != 1) return false;
  std::string got;
  std::size_t off = 12;
  while (true) {
    if (off >= m.size()) return false;
    std::uint8_t len = m[off++];
    if (len == 0) break;
    // A length above 63 is refused, which also rules out compression pointers. The name read is
    // lower-cased, so `name` must already be lower case and without a trailing dot to match.
    if (len > 63 || off + len > m.size() || got.size() + len > 254) return false;
    if (!got.empty()) got.push_back('.');
    for (std::size_t i = 0; i < len; ++i) got.push_back(static_cast<char>(std::tolower(m[off + i])));
    off += len;
  }
  return off + 4 <= m.size() && got == name && rd16(m.data() + off) == type && rd16(m.data() + off + 2) == qclass;
}

std::uint32_t effective(std::uint32_t ttl) { return (ttl & 0x80000000u) ? 0 : ttl; }

}  // namespace

std::optional<std::uint32_t> reply_ttl(std::span<const std::uint8_t> m) {
  if (m.size() < 12 || !(m[2] & 0x80)) return std::nullopt;
  if (m[2] & 0x02) return std::nullopt;  // truncated
  int rcode = m[3] & 0x0F;
  if (rcode != 0 && rcode != 3) return std::nullopt;  // only answers and "no such name"
  auto rs = records(m);
  if (!rs) return std::nullopt;
  std::optional<std::uint32_t> ttl;
  bool any_answer = false;
  for (const auto& r : *rs) {
    if (r.type == kTypeOpt) continue;  // its "TTL" holds flags
    any_answer = any_answer || r.answer;
    auto t = effective(rd32(m.data() + r.ttl_offset));
    if (r.type == kTypeSoa && !r.answer && r.rdlen >= 20) {
      // A negative answer lives as long as the smaller of the SOA's TTL and its minimum field.
      t = std::min(t, effective(rd32(m.data() + r.rdata + r.rdlen - 4)));
    }
    // Authority and additional records count too: TTLs of 300, 60 and 900 give 60.
    ttl = ttl ? std::min(*ttl, t) : t;
  }
  // "No such name" needs the SOA even when the answer section holds records, such as an alias.
  if (!any_answer || rcode == 3) {
    bool soa = std::any_of(rs->begin(), rs->end(), [](const Record& r) { return r.type == kTypeSoa && !r.answer; });
    if (!soa) return std::nullopt;
  }
  return ttl;
}

void age_reply(std::vector<std::uint8_t>& m, std::uint32_t elapsed) {
  auto rs = records(m);
  if (!rs) return;
  for (const auto& r : *rs) {
    if (r.type == kTypeOpt) continue;
    auto t = effective(rd32(m.data() + r.ttl_offset));
    t = t > elapsed ? t - elapsed : 0;
    for (int i = 0; i < 4; ++i) m[r.ttl_offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(t >> (24 - 8 * i));
  }
}

// The five bytes after the name have a fixed length, so different questions never share a key.
std::string DnsCache::make_key(const std::string& name, std::uint16_t type, std::uint16_t qclass) {
  std::string k = name;
  k.push_back('\0');
  k.push_back(static_cast<char>(type >> 8));
  k.push_back(static_cast<char>(type));
  k.push_back(static_cast<char>(qclass >> 8));
  k.push_back(static_cast<char>(qclass));
  return k;
}

// The caller holds the mutex. The list node goes last because the two lines before it still read
// its key.
void DnsCache::erase(std::list<Entry>::iterator it) {
  bytes_ -= it->key.size() + it->reply.size();
  index_.erase(it->key);
  lru_.erase(it);
}

std::optional<std::vector<std::uint8_t>> DnsCache::find(const std::string& name, std::uint16_t type,
                                                        std::uint16_t qclass, std::uint16_t id,
                                                        Clock::time_point now) {
  std::vector<std::uint8_t> reply;
  Clock::time_point stored;
  {
    std::lock_guard lock(mutex_);
    auto it = index_.find(make_key(name, type, qclass));
    if (it == index_.end()) return std::nullopt;
    if (it->second->expires <= now) {
      erase(it->second);
      return std::nullopt;
    }
    // Splicing moves the node without invalidating iterators, so the index stays correct.
    lru_.splice(lru_.begin(), lru_, it->second);
    reply = it->second->reply;
    stored = it->second->stored;
  }
  reply[0] = static_cast<std::uint8_t>(id >> 8);
  reply[1] = static_cast<std::uint8_t>(id);
  // The stored copy keeps its original TTLs, so ageing always counts from the time of storing.
  // Part seconds are dropped: after 59.9 of 60 seconds the TTL shows 1.
  age_reply(reply, static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(now - stored).count()));
  return reply;
}

void DnsCache::put(const std::string& name, std::uint16_t type, std::uint16_t qclass,
                   std::span<const std::uint8_t> reply, Clock::time_point now) {
  if (reply.size() > limits_.reply_bytes || !asks(reply, name, type, qclass)) return;
  auto ttl = reply_ttl(reply);
  if (!ttl || *ttl == 0) return;
  bool negative = (reply[3] & 0x0F) == 3 || rd16(reply.data() + 6) == 0;
  auto cap = negative ? limits_.max_negative_ttl : limits_.max_ttl;
  // With the default limits, a TTL of 86400 is cut to 3600, or to 300 for a negative reply.
  auto keep = std::min<std::chrono::seconds>(std::chrono::seconds(*ttl), cap);
  Entry e{make_key(name, type, qclass), std::vector<std::uint8_t>(reply.begin(), reply.end()), now, now + keep};
  // A kept reply shows no more than the time it is kept for.
  if (std::chrono::seconds(*ttl) > keep) {
    auto rs = records(e.reply);
    for (const auto& r : rs ? *rs : std::vector<Record>{}) {
      if (r.type == kTypeOpt) continue;
      auto t = static_cast<std::uint32_t>(keep.count());
      if (effective(rd32(e.reply.data() + r.ttl_offset)) > t)
        for (int i = 0; i < 4; ++i)
          e.reply[r.ttl_offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(t >> (24 - 8 * i));
    }
  }
  std::size_t size = e.key.size() + e.reply.size();  // the index holds the key once more
  std::lock_guard lock(mutex_);
  // An older reply to the same question goes first, so its bytes are free before eviction is
  // judged.
  if (auto it = index_.find(e.key); it != index_.end()) erase(it->second);
  while (!lru_.empty() && (lru_.size() + 1 > limits_.entries || bytes_ + size > limits_.bytes)) {
    auto victim = std::prev(lru_.end());
    erase(victim);
  }
  // Reached with an empty list, when the entry alone breaks a limit.
  if (lru_.size() + 1 > limits_.entries || bytes_ + size > limits_.bytes) return;
  lru_.push_front(std::move(e));
  // The key is read from the list because `e` has been moved from.
  index_[lru_.front().key] = lru_.begin();
  bytes_ += size;
}

std::size_t DnsCache::size() const {
  std::lock_guard lock(mutex_);
  return lru_.size();
}

std::size_t DnsCache::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace zarnik::engine
