// The Hysteria 2 wire readers on what a server (or anyone on the path) sends: the answer at the
// start of a TCP stream, UDP datagrams through parsing and reassembly, salamander unmasking,
// and the bandwidth texts of a profile. The input is read by each of them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/hysteria/parse.hpp"
#include "engine/hysteria/wire.hpp"

using namespace zarnik::engine::hysteria;

namespace {

void tcp_answer(std::span<const std::uint8_t> in) {
  auto a = parse_tcp_answer(in);
  const bool done = a.state == TcpAnswer::State::ok || a.state == TcpAnswer::State::refused;
  if (done && (a.consumed > in.size() || a.message.size() > kMaxMessageLength)) __builtin_trap();
  if (!done && a.consumed != 0) __builtin_trap();
}

// Datagrams framed by a one-byte length, as they would arrive for one session.
void udp(std::span<const std::uint8_t> in) {
  Defragmenter defrag;
  std::size_t arrived = 0;
  while (!in.empty()) {
    std::size_t n = std::min<std::size_t>(in[0], in.size() - 1);
    auto d = in.subspan(1, n);
    in = in.subspan(1 + n);
    arrived += n;
    std::string why;
    auto m = parse_udp(d, why);
    if (!m) continue;
    if (m->frag_count == 0 || m->frag_id >= m->frag_count || m->address.size() > kMaxAddressLength) __builtin_trap();
    // What is read is what would be written again.
    auto again = parse_udp(encode_udp(*m), why);
    if (!again || again->address != m->address || again->payload.size() != m->payload.size()) __builtin_trap();
    std::vector<std::uint8_t> out;
    if (defrag.add(*m, out, why) == Defragmenter::Result::complete && out.size() > arrived) __builtin_trap();
  }
}

void salamander(std::span<const std::uint8_t> in) {
  static const Salamander s("fuzz-obfs");
  std::vector<std::uint8_t> packet(in.begin(), in.end());
  auto p = s.deobfuscate(packet);
  if (!p) {
    if (in.size() > Salamander::kSaltSize) __builtin_trap();
    return;
  }
  if (p->size() + Salamander::kSaltSize != in.size()) __builtin_trap();
  std::vector<std::uint8_t> masked(p->size() + Salamander::kSaltSize);
  s.obfuscate(*p, masked.data());
  std::vector<std::uint8_t> plain(p->begin(), p->end());
  auto back = s.deobfuscate(masked);
  if (!back || !std::equal(back->begin(), back->end(), plain.begin(), plain.end())) __builtin_trap();
}

void bandwidth(std::string_view text) {
  auto r = parse_bandwidth(text);
  if (r && *r != 0 && *r < 65535) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  tcp_answer(in);
  udp(in);
  salamander(in);
  bandwidth(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
