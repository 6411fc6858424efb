/*
 * Encodes and decodes DNS messages as plain bytes, with no sockets and no shared state. A client's
 * query goes through parse_question, and build_reply then copies its header and question and
 * appends address records. build_query and parse_answer serve the asking side, tied together by
 * the id. The parsers check offsets against the message size before reading and report bad input
 * as nullopt or 0.
 */
#include "engine/dns_message.hpp"

#include <algorithm>
#include <cstring>

namespace zarnik::engine {
namespace {

std::uint16_t rd16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
void put16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(static_cast<std::uint8_t>(x >> 8));
  v.push_back(static_cast<std::uint8_t>(x));
}

}  // namespace

std::size_t dns_skip_name(std::span<const std::uint8_t> m, std::size_t off) {
  for (int guard = 0; guard < 128 && off < m.size(); ++guard) {
    std::uint8_t len = m[off];
    if (len == 0) return off + 1;
    // A pointer takes two bytes and ends the name, so it is stepped over and not followed; no
    // pointer loop can arise.
    if ((len & 0xC0) == 0xC0) return off + 2 <= m.size() ? off + 2 : 0;
    if (len & 0xC0) return 0;
    off += 1u + len;
  }
  return 0;
}

std::vector<std::uint8_t> build_query(std::uint16_t id, const std::string& name, std::uint16_t type) {
  std::vector<std::uint8_t> q;
  put16(q, id);
  put16(q, 0x0100);  // recursion desired
  put16(q, 1);
  put16(q, 0);
  put16(q, 0);
  put16(q, 0);
  std::size_t start = 0;
  while (start <= name.size()) {
    auto dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    std::size_t len = dot - start;
    if (len > 0) {
      // Empty labels are dropped, so "a.b." and "a.b" both become 1 a 1 b 0. The length byte has
      // six usable bits, hence the cut at 63.
      q.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(len, 63)));
      q.insert(q.end(), name.begin() + static_cast<long>(start),
               name.begin() + static_cast<long>(start + std::min<std::size_t>(len, 63)));
    }
    start = dot + 1;
  }
  q.push_back(0);
  put16(q, type);
  put16(q, 1);
  return q;
}

std::optional<DnsQuestion> parse_question(std::span<const std::uint8_t> m) {
  if (m.size() < 12) return std::nullopt;
  if (m[2] & 0x80) return std::nullopt;  // a response, not a query
  if (rd16(m.data() + 4) != 1) return std::nullopt;
  DnsQuestion q;
  q.id = rd16(m.data());
  std::size_t off = 12;
  while (true) {
    if (off >= m.size()) return std::nullopt;
    std::uint8_t len = m[off++];
    if (len == 0) break;
    // Refusing lengths above 63 also turns away compression pointers, so the name is one unbroken
    // run from offset 12.
    if (len > 63 || off + len > m.size() || q.name.size() + len > 254) return std::nullopt;
    if (!q.name.empty()) q.name.push_back('.');
    for (std::size_t i = 0; i < len; ++i) q.name.push_back(static_cast<char>(std::tolower(m[off + i])));
    off += len;
  }
  // A name takes at most 255 bytes on the wire, root included; longer ones no reader takes back.
  if (off - 12 > 255) return std::nullopt;
  if (off + 4 > m.size()) return std::nullopt;
  q.type = rd16(m.data() + off);
  q.qclass = rd16(m.data() + off + 2);
  // For "a.b" the name ends at 17 and the question at 21; later bytes, such as an EDNS record, are
  // not read.
  q.question_end = off + 4;
  return q;
}

std::optional<DnsAnswer> parse_answer(std::span<const std::uint8_t> m, std::uint16_t id) {
  if (m.size() < 12 || rd16(m.data()) != id || !(m[2] & 0x80)) return std::nullopt;
  DnsAnswer a;
  // An error reply parses too, so callers have to look at rcode themselves.
  a.rcode = m[3] & 0x0F;
  std::size_t qd = rd16(m.data() + 4), an = rd16(m.data() + 6);
  std::size_t off = 12;
  for (std::size_t i = 0; i < qd; ++i) {
    off = dns_skip_name(m, off);
    if (!off || off + 4 > m.size()) return std::nullopt;
    off += 4;
  }
  bool first = true;
  for (std::size_t i = 0; i < an; ++i) {
    off = dns_skip_name(m, off);
    if (!off || off + 10 > m.size()) return std::nullopt;
    std::uint16_t type = rd16(m.data() + off);
    std::uint32_t ttl = static_cast<std::uint32_t>(rd16(m.data() + off + 4)) << 16 | rd16(m.data() + off + 6);
    std::size_t rdlen = rd16(m.data() + off + 8);
    off += 10;
    if (off + rdlen > m.size()) return std::nullopt;
    // Other records, such as a CNAME leading to the address, are stepped over by their length and
    // do not affect the TTL.
    if ((type == kTypeA && rdlen == 4) || (type == kTypeAAAA && rdlen == 16)) {
      Address addr;
      addr.v6 = type == kTypeAAAA;
      std::memcpy(addr.bytes.data(), m.data() + off, rdlen);
      a.addresses.push_back(addr);
      a.ttl = first ? ttl : std::min(a.ttl, ttl);
      first = false;
    }
    off += rdlen;
  }
  return a;
}

std::vector<std::uint8_t> build_reply(std::span<const std::uint8_t> query, const DnsQuestion& q,
                                      const std::vector<Address>& addresses, int rcode) {
  // `q` must come from parse_question on this same query: that keeps question_end inside it and
  // the copied question count at 1.
  std::vector<std::uint8_t> r(query.begin(), query.begin() + static_cast<long>(q.question_end));
  r[2] = static_cast<std::uint8_t>(0x80 | (query[2] & 0x01));  // response, keep RD
  r[3] = static_cast<std::uint8_t>(0x80 | (rcode & 0x0F));     // recursion available
  std::uint16_t count = 0;
  std::vector<std::uint8_t> answers;
  for (const auto& a : addresses) {
    std::uint16_t type = a.v6 ? kTypeAAAA : kTypeA;
    if (type != q.type) continue;
    // A pointer to offset 12, where the question's name begins: 0xC000 | 12.
    put16(answers, 0xC00C);
    put16(answers, type);
    put16(answers, 1);
    put16(answers, 0);
    put16(answers, 60);
    put16(answers, static_cast<std::uint16_t>(a.size()));
    answers.insert(answers.end(), a.bytes.begin(), a.bytes.begin() + static_cast<long>(a.size()));
    ++count;
  }
  r[6] = static_cast<std::uint8_t>(count >> 8);
  r[7] = static_cast<std::uint8_t>(count);
  // Authority and additional records of the query were not copied, so their counts must be zero.
  r[8] = r[9] = r[10] = r[11] = 0;
  r.insert(r.end(), answers.begin(), answers.end());
  return r;
}

}  // namespace zarnik::engine
