#pragma once
// The Hysteria 2 wire format: QUIC varints, the TCP request and its answer, UDP messages with
// their fragments, and the salamander packet obfuscation. Pure functions, no I/O.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarnik::engine::hysteria {

inline constexpr std::uint64_t kTcpRequestId = 0x401;
inline constexpr std::size_t kMaxAddressLength = 2048;
inline constexpr std::size_t kMaxMessageLength = 2048;
inline constexpr std::size_t kMaxPaddingLength = 4096;

void put_varint(std::vector<std::uint8_t>& out, std::uint64_t v);
// Reads one varint at `pos`; nullopt when the bytes end inside it.
std::optional<std::uint64_t> get_varint(std::span<const std::uint8_t> in, std::size_t& pos);

// "host:port", IPv6 literals in brackets.
std::string address_text(std::string_view host, std::uint16_t port);

std::vector<std::uint8_t> tcp_request(std::string_view address, std::size_t padding);

struct TcpAnswer {
  enum class State { need_more, ok, refused, malformed } state = State::need_more;
  std::size_t consumed = 0;  // bytes of the answer (the payload follows)
  std::string message;       // server's text, or what was wrong
};
// Looks at the first bytes of a TCP stream's answer.
TcpAnswer parse_tcp_answer(std::span<const std::uint8_t> in);

struct UdpMessage {
  std::uint32_t session = 0;
  std::uint16_t packet = 0;
  std::uint8_t frag_id = 0, frag_count = 1;
  std::string address;
  std::span<const std::uint8_t> payload;  // points into the parsed datagram
};
std::vector<std::uint8_t> encode_udp(const UdpMessage& m);
// nullopt when the datagram is not a well-formed message (the reason in `why`).
std::optional<UdpMessage> parse_udp(std::span<const std::uint8_t> in, std::string& why);
// Header bytes in front of the payload for this address.
std::size_t udp_header_size(std::string_view address);
// Splits one payload into messages that each fit `max_datagram` bytes; empty when it cannot
// (more than 255 fragments, or no room for any payload).
std::vector<std::vector<std::uint8_t>> fragment_udp(std::uint32_t session, std::uint16_t packet,
                                                    std::string_view address, std::span<const std::uint8_t> payload,
                                                    std::size_t max_datagram);

// Reassembles fragmented messages of one session. Only the newest packet is kept in progress:
// a fragment of another packet drops the one being collected (datagrams are unordered and
// lossy, so an old packet would rarely complete).
class Defragmenter {
 public:
  enum class Result { incomplete, complete, bad };
  // On `complete`, `out` holds the whole payload. `bad` means the fragment contradicts the ones
  // before it or cannot be a fragment at all (the reason in `why`).
  Result add(const UdpMessage& m, std::vector<std::uint8_t>& out, std::string& why);

 private:
  bool active_ = false;
  std::uint16_t packet_ = 0;
  std::uint8_t count_ = 0, have_ = 0;
  std::size_t size_ = 0;
  std::array<std::vector<std::uint8_t>, 255> parts_{};
  std::array<bool, 255> got_{};
};

// BLAKE2b with a 32-byte digest, unkeyed.
std::array<std::uint8_t, 32> blake2b_256(std::span<const std::uint8_t> data);

// Salamander: an 8-byte random salt, then the packet XORed with BLAKE2b-256(password | salt).
class Salamander {
 public:
  static constexpr std::size_t kSaltSize = 8;
  explicit Salamander(std::string password) : password_(std::move(password)) {}
  // Writes salt and masked packet to `out` (kSaltSize + in.size() bytes).
  void obfuscate(std::span<const std::uint8_t> in, std::uint8_t* out) const;
  // Unmasks in place; returns the packet without its salt, nullopt when too short.
  std::optional<std::span<std::uint8_t>> deobfuscate(std::span<std::uint8_t> in) const;

 private:
  void mask(const std::uint8_t* salt, const std::uint8_t* in, std::uint8_t* out, std::size_t n) const;
  std::string password_;
};

void random_bytes(std::uint8_t* out, std::size_t n);
// A number from lo to hi (both included; hi - lo below 65536), for padding lengths.
std::size_t random_below(std::size_t lo, std::size_t hi);

}  // namespace zarnik::engine::hysteria
