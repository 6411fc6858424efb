#include <gtest/gtest.h>

#include "engine/tun_stack.hpp"

namespace zarnik::engine {
namespace {

PacketInfo tcp(const char* src, std::uint16_t sport, const char* dst, std::uint16_t dport, std::uint8_t flags) {
  PacketInfo p;
  p.src = *Address::parse(src);
  p.dst = *Address::parse(dst);
  p.src_port = sport;
  p.dst_port = dport;
  p.protocol = 6;
  p.tcp_flags = flags;
  return p;
}

// A flow's relay belongs on the loop that reads its TUN queue: the stand-in port remembers the
// loop that translated the flow's first packet, for the accept that follows.
TEST(TcpNat, RemembersTheLoopThatSawTheFlowFirst) {
  TcpNat nat(*Address::parse("198.18.0.1"), 4000, *Address::parse("198.18.0.2"));
  struct Case {
    const char* app;
    std::uint16_t port;
    std::size_t loop;
  };
  const Case cases[] = {{"198.18.0.1", 40001, 0}, {"198.18.0.1", 40002, 3}, {"198.18.0.1", 40003, 11}};
  for (const auto& c : cases) {
    auto t = nat.translate(tcp(c.app, c.port, "10.99.0.1", 80, kTcpSyn), c.loop);
    ASSERT_EQ(t.way, TcpNat::Way::to_listener);
    EXPECT_EQ(nat.loop_of(t.src_port), c.loop) << c.port;
    // Later packets of the flow, read by any loop, keep the flow where it started.
    auto again = nat.translate(tcp(c.app, c.port, "10.99.0.1", 80, kTcpAck), c.loop + 1);
    EXPECT_EQ(again.src_port, t.src_port);
    EXPECT_EQ(nat.loop_of(t.src_port), c.loop);
  }
  // The same four-tuple after a close is a new flow: the loop that reads its SYN owns it.
  auto first = nat.translate(tcp("198.18.0.1", 40001, "10.99.0.1", 80, kTcpAck), 0);
  nat.released(first.src_port);
  auto next = nat.translate(tcp("198.18.0.1", 40001, "10.99.0.1", 80, kTcpSyn), 7);
  ASSERT_EQ(next.way, TcpNat::Way::to_listener);
  EXPECT_EQ(nat.loop_of(next.src_port), 7u);
  // A port that names no flow has no loop.
  EXPECT_FALSE(nat.loop_of(1).has_value());
}

// Each loop has a listener of its own: a flow goes to the listener of the loop that read its SYN,
// whichever loop reads its later packets, and both directions name the flow's loop, whose queue
// the packets are written to.
TEST(TcpNat, SendsEachFlowToTheListenerOfItsLoop) {
  const std::vector<std::uint16_t> listeners{4000, 4001, 4002, 4003};
  TcpNat nat(*Address::parse("198.18.0.1"), listeners, *Address::parse("198.18.0.2"));
  struct Case {
    std::uint16_t app_port;
    std::size_t syn_loop, later_loop;
  };
  const Case cases[] = {{40001, 0, 3}, {40002, 2, 0}, {40003, 3, 3}, {40004, 1, 2}};
  for (const auto& c : cases) {
    auto syn = nat.translate(tcp("198.18.0.1", c.app_port, "10.99.0.1", 80, kTcpSyn), c.syn_loop);
    ASSERT_EQ(syn.way, TcpNat::Way::to_listener) << c.app_port;
    EXPECT_EQ(syn.dst_port, listeners[c.syn_loop]) << c.app_port;
    EXPECT_EQ(syn.flow_loop, c.syn_loop) << c.app_port;
    auto later = nat.translate(tcp("198.18.0.1", c.app_port, "10.99.0.1", 80, kTcpAck), c.later_loop);
    EXPECT_EQ(later.dst_port, listeners[c.syn_loop]) << c.app_port;
    EXPECT_EQ(later.flow_loop, c.syn_loop) << c.app_port;
    // The listener's answer, read by any loop, goes back to the application as the server.
    auto back = nat.translate(tcp("198.18.0.1", listeners[c.syn_loop], "198.18.0.2", syn.src_port, kTcpAck),
                              c.later_loop);
    ASSERT_EQ(back.way, TcpNat::Way::to_app) << c.app_port;
    EXPECT_EQ(back.src, *Address::parse("10.99.0.1"));
    EXPECT_EQ(back.src_port, 80);
    EXPECT_EQ(back.dst_port, c.app_port);
    EXPECT_EQ(back.flow_loop, c.syn_loop) << c.app_port;
  }
  // From the gateway but not from one of its listeners: not a flow of ours.
  auto stray = nat.translate(tcp("198.18.0.1", 4100, "198.18.0.2", 1024, kTcpAck), 0);
  EXPECT_EQ(stray.way, TcpNat::Way::drop);
}

}  // namespace
}  // namespace zarnik::engine
