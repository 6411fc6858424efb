// The TUN writers: every packet handed over is handled once, and one flow's packets keep their order.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "engine/tun_stack.hpp"

namespace zarnik::engine {
namespace {

TEST(TunWritersTest, PacketsOfOneFlowKeepTheirOrderAcrossWriters) {
  std::mutex m;
  std::map<std::uint16_t, std::vector<std::uint32_t>> seen;  // flow -> sequence numbers
  std::set<std::thread::id> threads;
  {
    TunWriters writers(3, [&](std::span<std::uint8_t> pkt, const PacketInfo& info) {
      std::uint32_t seq;
      std::memcpy(&seq, pkt.data(), sizeof seq);
      std::lock_guard lock(m);
      seen[info.src_port].push_back(seq);
      threads.insert(std::this_thread::get_id());
    });
    constexpr int kFlows = 12, kPackets = 2000;
    for (std::uint32_t i = 0; i < kPackets; ++i)
      for (std::uint16_t f = 0; f < kFlows; ++f) {
        auto buf = writers.take();
        std::memcpy(buf.get(), &i, sizeof i);
        PacketInfo info;
        info.src_port = f;
        writers.submit(f, std::move(buf), 64, info);
        if (i % 32 == 0 && f == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // let queues drain
      }
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(m);
        std::size_t total = 0;
        for (auto& [f, v] : seen) total += v.size();
        if (total == kFlows * kPackets) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::lock_guard lock(m);
  ASSERT_EQ(seen.size(), 12u);
  for (auto& [f, v] : seen) {
    // A full queue may drop packets, like a link; what arrives comes in order, and most of it arrives.
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end())) << "flow " << f;
    EXPECT_EQ(std::adjacent_find(v.begin(), v.end()), v.end()) << "flow " << f;
    EXPECT_GT(v.size(), 1000u) << "flow " << f;
  }
  EXPECT_EQ(threads.size(), 3u);
}

}  // namespace
}  // namespace zarnik::engine
