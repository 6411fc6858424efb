/*
 * Turns Hysteria 2 messages into bytes and back. The parsers compare a length with the bytes
 * present before they copy, and parse_tcp_answer keeps nothing between calls, so it can run again
 * on a growing buffer. fragment_udp cuts a payload into messages for encode_udp; parse_udp and
 * Defragmenter::add reverse that on arrival. Salamander derives its mask from the password and a
 * salt through blake2b_256, so both ends need the same password.
 */
#include "engine/hysteria/wire.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zarnik::engine::hysteria {

// The top two bits of the first byte give the length: 00, 01, 10 and 11 mean 1, 2, 4 and 8 bytes,
// which leaves 6, 14, 30 or 62 bits for the value. The shortest form is chosen, most significant
// byte first: 300 becomes 0x41 0x2c.
void put_varint(std::vector<std::uint8_t>& out, std::uint64_t v) {
  if (v < (1u << 6)) {
    out.push_back(static_cast<std::uint8_t>(v));
  } else if (v < (1u << 14)) {
    out.push_back(static_cast<std::uint8_t>(0x40 | v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  } else if (v < (1ull << 30)) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    out[out.size() - 4] |= 0x80;
  } else {
    if (v >= (1ull << 62)) throw std::invalid_argument("varint too large");
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    out[out.size() - 8] |= 0xc0;
  }
}

// For 0x41 0x2c the top bits give 1, so two bytes, and 1 << 8 | 0x2c is 300. `pos` moves only on
// success; a value written in a longer form than it needs is accepted.
std::optional<std::uint64_t> get_varint(std::span<const std::uint8_t> in, std::size_t& pos) {
  if (pos >= in.size()) return std::nullopt;
  std::size_t len = std::size_t{1} << (in[pos] >> 6);
  if (in.size() - pos < len) return std::nullopt;
  std::uint64_t v = in[pos] & 0x3f;
  for (std::size_t i = 1; i < len; ++i) v = v << 8 | in[pos + i];
  pos += len;
  return v;
}

// A colon is taken as the sign of IPv6, so `host` must come without brackets or it would get a
// second pair.
std::string address_text(std::string_view host, std::uint16_t port) {
  if (host.find(':') != std::string_view::npos) return "[" + std::string(host) + "]:" + std::to_string(port);
  return std::string(host) + ":" + std::to_string(port);
}

void random_bytes(std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
    // continues with what is left.
    auto r = ::getrandom(out, n, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random bytes");
    }
    out += r;
    n -= static_cast<std::size_t>(r);
  }
}

std::size_t random_below(std::size_t lo, std::size_t hi) {
  std::uint8_t r[2];
  random_bytes(r, 2);
  // Needs lo <= hi. From 64 to 512 there are 449 values, so a draw of 1000 gives 64 + 102 = 166.
  return lo + static_cast<std::size_t>(r[0] << 8 | r[1]) % (hi - lo + 1);
}

std::vector<std::uint8_t> tcp_request(std::string_view address, std::size_t padding) {
  std::vector<std::uint8_t> out;
  out.reserve(16 + address.size() + padding);
  put_varint(out, kTcpRequestId);
  put_varint(out, address.size());
  out.insert(out.end(), address.begin(), address.end());
  put_varint(out, padding);
  std::size_t at = out.size();
  out.resize(at + padding);
  // Padding only has to vary in length; its content may as well be random too.
  if (padding) random_bytes(out.data() + at, padding);
  return out;
}

// Input that ends too soon leaves need_more and consumed at 0, and the caller tries again from the
// first byte when more has come. The bytes 00 02 'o' 'k' 00 give ok, the message "ok" and consumed
// 5.
TcpAnswer parse_tcp_answer(std::span<const std::uint8_t> in) {
  TcpAnswer a;
  if (in.empty()) return a;
  std::uint8_t status = in[0];
  if (status > 1) {
    a.state = TcpAnswer::State::malformed;
    a.message = "unknown status " + std::to_string(status);
    return a;
  }
  std::size_t pos = 1;
  auto mlen = get_varint(in, pos);
  if (!mlen) return a;
  // Tested before the text has arrived, so an excessive length is refused at once and the caller
  // does not go on buffering for it.
  if (*mlen > kMaxMessageLength) {
    a.state = TcpAnswer::State::malformed;
    a.message = "oversized message";
    return a;
  }
  if (in.size() - pos < *mlen) return a;
  std::string msg(reinterpret_cast<const char*>(in.data() + pos), static_cast<std::size_t>(*mlen));
  pos += static_cast<std::size_t>(*mlen);
  auto plen = get_varint(in, pos);
  if (!plen) return a;
  if (*plen > kMaxPaddingLength) {
    a.state = TcpAnswer::State::malformed;
    a.message = "oversized padding";
    return a;
  }
  if (in.size() - pos < *plen) return a;
  a.consumed = pos + static_cast<std::size_t>(*plen);
  a.state = status == 0 ? TcpAnswer::State::ok : TcpAnswer::State::refused;
  a.message = std::move(msg);
  return a;
}

std::size_t udp_header_size(std::string_view address) {
  std::vector<std::uint8_t> v;
  put_varint(v, address.size());
  return 8 + v.size() + address.size();
}

std::vector<std::uint8_t> encode_udp(const UdpMessage& m) {
  std::vector<std::uint8_t> out;
  out.reserve(udp_header_size(m.address) + m.payload.size());
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(m.session >> (8 * i)));
  out.push_back(static_cast<std::uint8_t>(m.packet >> 8));
  out.push_back(static_cast<std::uint8_t>(m.packet));
  out.push_back(m.frag_id);
  out.push_back(m.frag_count);
  put_varint(out, m.address.size());
  out.insert(out.end(), m.address.begin(), m.address.end());
  out.insert(out.end(), m.payload.begin(), m.payload.end());
  return out;
}

std::optional<UdpMessage> parse_udp(std::span<const std::uint8_t> in, std::string& why) {
  // Eight fixed bytes and at least one byte of address length.
  if (in.size() < 9) {
    why = "truncated datagram";
    return std::nullopt;
  }
  UdpMessage m;
  m.session = static_cast<std::uint32_t>(in[0]) << 24 | static_cast<std::uint32_t>(in[1]) << 16 |
              static_cast<std::uint32_t>(in[2]) << 8 | in[3];
  m.packet = static_cast<std::uint16_t>(in[4] << 8 | in[5]);
  m.frag_id = in[6];
  m.frag_count = in[7];
  std::size_t pos = 8;
  auto alen = get_varint(in, pos);
  if (!alen || *alen > kMaxAddressLength || in.size() - pos < *alen) {
    why = "impossible address length";
    return std::nullopt;
  }
  m.address.assign(reinterpret_cast<const char*>(in.data() + pos), static_cast<std::size_t>(*alen));
  pos += static_cast<std::size_t>(*alen);
  if (m.frag_count == 0 || m.frag_id >= m.frag_count) {
    why = "bad fragment count";
    return std::nullopt;
  }
  m.payload = in.subspan(pos);
  return m;
}

std::vector<std::vector<std::uint8_t>> fragment_udp(std::uint32_t session, std::uint16_t packet,
                                                    std::string_view address, std::span<const std::uint8_t> payload,
                                                    std::size_t max_datagram) {
  std::vector<std::vector<std::uint8_t>> out;
  std::size_t header = udp_header_size(address);
  if (max_datagram <= header) return out;
  std::size_t room = max_datagram - header;
  // Rounds up, and an empty payload still makes one message. A 10-byte address makes a header of 8
  // + 1 + 10 = 19 bytes; with 1200 per datagram that leaves 1181, so 3000 bytes go out as 1181,
  // 1181 and 638.
  std::size_t count = payload.empty() ? 1 : (payload.size() + room - 1) / room;
  // The count has to fit the one-byte frag_count.
  if (count > 255) return out;
  UdpMessage m;
  m.session = session;
  m.packet = count == 1 ? 0 : packet;
  m.frag_count = static_cast<std::uint8_t>(count);
  m.address = std::string(address);
  for (std::size_t i = 0; i < count; ++i) {
    m.frag_id = static_cast<std::uint8_t>(i);
    std::size_t at = i * room;
    m.payload = payload.subspan(at, std::min(room, payload.size() - at));
    out.push_back(encode_udp(m));
  }
  return out;
}

// Stores fragments by index, in whatever order they come, and copies them because `m` only borrows
// the datagram. A contradiction clears active_, so the next fragment starts a new collection.
Defragmenter::Result Defragmenter::add(const UdpMessage& m, std::vector<std::uint8_t>& out, std::string& why) {
  if (m.frag_count == 0 || m.frag_id >= m.frag_count) {
    why = "bad fragment count";
    return Result::bad;
  }
  // A whole message leaves a packet still being collected untouched.
  if (m.frag_count == 1) {
    out.assign(m.payload.begin(), m.payload.end());
    return Result::complete;
  }
  if (!active_ || m.packet != packet_) {
    // Uses the old count_, before it is replaced below: marks left by a dropped or failed packet
    // would otherwise make new fragments look like duplicates.
    for (std::size_t i = 0; i < count_; ++i) {
      parts_[i].clear();
      got_[i] = false;
    }
    active_ = true;
    packet_ = m.packet;
    count_ = m.frag_count;
    have_ = 0;
    size_ = 0;
  } else if (m.frag_count != count_) {
    why = "fragment count changed within a packet";
    active_ = false;
    return Result::bad;
  }
  if (got_[m.frag_id]) {
    why = "duplicate fragment";
    active_ = false;
    return Result::bad;
  }
  size_ += m.payload.size();
  // Tested before the fragment is stored, which bounds the memory one session can hold.
  if (size_ > 65535) {
    why = "reassembled packet too long";
    active_ = false;
    return Result::bad;
  }
  got_[m.frag_id] = true;
  parts_[m.frag_id].assign(m.payload.begin(), m.payload.end());
  if (++have_ < count_) return Result::incomplete;
  out.clear();
  out.reserve(size_);
  // Joined by index, so arrival as 2, 0, 1 still gives the right order. The parts are freed at
  // once because the slots live as long as the Defragmenter.
  for (std::size_t i = 0; i < count_; ++i) {
    out.insert(out.end(), parts_[i].begin(), parts_[i].end());
    parts_[i].clear();
    parts_[i].shrink_to_fit();
    got_[i] = false;
  }
  active_ = false;
  return Result::complete;
}

namespace {

constexpr std::uint64_t kIv[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
                                  0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
constexpr std::uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3}};

// `n` must be from 1 to 63, since a shift by 64 is undefined.
inline std::uint64_t rotr(std::uint64_t x, int n) { return x >> n | x << (64 - n); }

// Mixes one 128-byte block into `h`. `t` counts the message bytes up to the end of this block,
// without zero padding, and `last` marks the final block; a wrong value of either changes the
// digest.
void compress(std::uint64_t h[8], const std::uint8_t block[128], std::uint64_t t, bool last) {
  std::uint64_t m[16], v[16];
  for (int i = 0; i < 16; ++i) {
    m[i] = 0;
    // Words are read least significant byte first, whatever the byte order of the host.
    for (int b = 7; b >= 0; --b) m[i] = m[i] << 8 | block[i * 8 + b];
  }
  for (int i = 0; i < 8; ++i) {
    v[i] = h[i];
    v[i + 8] = kIv[i];
  }
  v[12] ^= t;
  if (last) v[14] = ~v[14];
  auto g = [&](int a, int b, int c, int d, std::uint64_t x, std::uint64_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = rotr(v[d] ^ v[a], 32);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 24);
    v[a] = v[a] + v[b] + y;
    v[d] = rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 63);
  };
  // One round per row, which sets the order of the message words. The first four calls mix the
  // columns of the 4x4 state, the other four its diagonals.
  for (const auto& s : kSigma) {
    g(0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(3, 7, 11, 15, m[s[6]], m[s[7]]);
    g(0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) h[i] ^= v[i] ^ v[i + 8];
}

}  // namespace

std::array<std::uint8_t, 32> blake2b_256(std::span<const std::uint8_t> data) {
  std::uint64_t h[8];
  std::memcpy(h, kIv, sizeof h);
  // The digest length is part of the starting state, so the result is not the first half of a
  // 64-byte BLAKE2b digest.
  h[0] ^= 0x01010000 ^ 32;
  std::uint8_t block[128];
  std::size_t off = 0;
  std::uint64_t t = 0;
  // Strictly greater, so that a full final block is left for the call with `last` set: 256 bytes
  // take one pass here and leave 128. Empty input compresses one zero block with `t` at 0.
  while (data.size() - off > 128) {
    t += 128;
    compress(h, data.data() + off, t, false);
    off += 128;
  }
  std::size_t rest = data.size() - off;
  std::memset(block, 0, sizeof block);
  if (rest) std::memcpy(block, data.data() + off, rest);
  t += rest;
  compress(h, block, t, true);
  std::array<std::uint8_t, 32> out;
  // Least significant byte first again: byte 9 of the digest is h[1] >> 8.
  for (int i = 0; i < 32; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(h[i / 8] >> (8 * (i % 8)));
  return out;
}

// XOR undoes itself, so the same call masks and unmasks, and `in` may equal `out`. The 32-byte key
// repeats: byte 32 uses key[0] again.
void Salamander::mask(const std::uint8_t* salt, const std::uint8_t* in, std::uint8_t* out, std::size_t n) const {
  std::vector<std::uint8_t> seed(password_.begin(), password_.end());
  seed.insert(seed.end(), salt, salt + kSaltSize);
  auto key = blake2b_256(seed);
  for (std::size_t i = 0; i < n; ++i) out[i] = in[i] ^ key[i % key.size()];
}

void Salamander::obfuscate(std::span<const std::uint8_t> in, std::uint8_t* out) const {
  // The salt has to be written first, because mask reads it back from `out`.
  random_bytes(out, kSaltSize);
  mask(out, in.data(), out + kSaltSize, in.size());
}

std::optional<std::span<std::uint8_t>> Salamander::deobfuscate(std::span<std::uint8_t> in) const {
  // A packet of nothing but salt is refused too, so a result has at least one byte.
  if (in.size() <= kSaltSize) return std::nullopt;
  mask(in.data(), in.data() + kSaltSize, in.data() + kSaltSize, in.size() - kSaltSize);
  return in.subspan(kSaltSize);
}

}  // namespace zarnik::engine::hysteria
