// The engine's DNS message parser: questions from applications, answers from servers, and the
// reply built to a parsed question.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/dns_message.hpp"

using namespace zarnik::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> msg(data, size);
  std::uint16_t id = size >= 2 ? static_cast<std::uint16_t>(data[0] << 8 | data[1]) : 0;
  if (auto a = parse_answer(msg, id)) {
    for (const auto& addr : a->addresses) (void)addr.size();
  }
  if (auto q = parse_question(msg)) {
    if (q->question_end > size) __builtin_trap();
    Address v4;
    v4.bytes[0] = 198;
    v4.bytes[1] = 18;
    auto reply = build_reply(msg, *q, {v4});
    // The reply reads back as an answer to the same query, with the address when A was asked.
    auto back = parse_answer(reply, q->id);
    if (!back || back->addresses.size() != (q->type == kTypeA ? 1u : 0u)) __builtin_trap();
  }
  return 0;
}
