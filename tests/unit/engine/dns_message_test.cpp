#include <gtest/gtest.h>

#include "engine/dns_message.hpp"

namespace zarnik::engine {
namespace {

// A query for a name of `labels` labels of `size` bytes each.
std::vector<std::uint8_t> query_of(int labels, int size) {
  std::vector<std::uint8_t> q = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < labels; ++i) {
    q.push_back(static_cast<std::uint8_t>(size));
    q.insert(q.end(), static_cast<std::size_t>(size), 'a');
  }
  q.insert(q.end(), {0, 0, 1, 0, 1});
  return q;
}

// Names up to the wire limit of 255 bytes are read, and the reply built for them reads back;
// longer ones are refused (the reply's reader would not take them).
TEST(DnsMessage, NameLengthLimitMatchesTheReplyReader) {
  struct Case {
    int labels, size;
    bool accepted;
  } cases[] = {
      {127, 1, true},   // 255 bytes
      {4, 62, true},    // 253 bytes
      {128, 1, false},  // 257 bytes
      {126, 1, true},
      {5, 63, false},   // 321 bytes
  };
  for (const auto& c : cases) {
    auto msg = query_of(c.labels, c.size);
    auto q = parse_question(msg);
    ASSERT_EQ(q.has_value(), c.accepted) << c.labels << "x" << c.size;
    if (!q) continue;
    Address a;
    a.bytes[0] = 10;
    auto reply = build_reply(msg, *q, {a});
    auto back = parse_answer(reply, q->id);
    ASSERT_TRUE(back) << c.labels << "x" << c.size;
    EXPECT_EQ(back->addresses.size(), 1u);
  }
}

}  // namespace
}  // namespace zarnik::engine
