#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "engine/hysteria/packet_batches.hpp"

namespace zarnik::engine::hysteria {
namespace {

using Sizes = std::vector<std::size_t>;
constexpr std::size_t kBatchesForTest = 4 * PacketBatches::kMaxBatchBytes;

// Writes packets of the given sizes, each filled with its own index, the way the connection does.
void fill(PacketBatches& b, const Sizes& sizes, std::size_t first = 0) {
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    ASSERT_TRUE(b.room(sizes[i]));
    std::memset(b.tail(), static_cast<int>((first + i) & 0xff), sizes[i]);
    b.add(sizes[i]);
  }
}

// What the kernel makes of a send: a UDP_SEGMENT buffer cut every segment bytes.
struct Wire {
  std::vector<std::vector<std::uint8_t>> packets;
  std::vector<std::size_t> sends;  // packets per send
  int fail_at = -1;                // the send (counted from 0) that gets `error`
  int error = 0;
  int calls = 0;
  bool segmenting = true;  // false: a device that refuses segmented sends with EIO

  int operator()(const std::uint8_t* d, std::size_t n, std::size_t seg) {
    if (calls++ == fail_at) return error;
    if (seg && !segmenting) return EIO;
    std::size_t step = seg ? seg : n;
    std::size_t count = 0;
    for (std::size_t at = 0; at < n; at += step, ++count) packets.emplace_back(d + at, d + std::min(n, at + step));
    sends.push_back(count);
    return 0;
  }
};

// Every packet arrived once, whole, in order.
void expect_delivered(const Wire& w, const Sizes& sizes) {
  ASSERT_EQ(w.packets.size(), sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(w.packets[i].size(), sizes[i]) << "packet " << i;
    EXPECT_EQ(w.packets[i], std::vector<std::uint8_t>(sizes[i], static_cast<std::uint8_t>(i & 0xff))) << "packet " << i;
  }
}

Sizes repeat(std::size_t size, std::size_t n) { return Sizes(n, size); }
Sizes join(std::initializer_list<Sizes> parts) {
  Sizes out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(HysteriaBatches, OneSegmentSizePerBatchOnlyTheLastShorter) {
  struct Case {
    std::string name;
    Sizes sizes;
    std::vector<std::size_t> counts;  // packets per batch
  };
  const std::vector<Case> cases = {
      {"equal packets", repeat(1350, 5), {5}},
      {"a short packet ends the batch", {1350, 1350, 60, 1350}, {3, 1}},
      {"acknowledgements after a download, then a request", join({repeat(1350, 3), {45, 45, 45, 230, 45}}),
       {4, 2, 2}},
      {"a longer packet starts a batch", {60, 1350, 1350}, {1, 2}},
      {"short ones of one size", repeat(60, 3), {3}},
      {"two shorter in a row", {1350, 1000, 1000, 500}, {2, 2}},
      {"full batches by bytes", repeat(1350, 100), {48, 48, 4}},
      {"full batches by count", repeat(100, 130), {64, 64, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PacketBatches b(kBatchesForTest);
    fill(b, c.sizes);
    std::vector<std::size_t> counts;
    for (const auto& batch : b.held()) {
      counts.push_back(batch.count);
      EXPECT_LE(batch.count, PacketBatches::kMaxSegments);
      EXPECT_LE(batch.bytes, PacketBatches::kMaxBatchBytes);
    }
    EXPECT_EQ(counts, c.counts);
    Wire w;
    EXPECT_EQ(b.transmit(w), 0);
    EXPECT_TRUE(b.empty());
    expect_delivered(w, c.sizes);
    // What the kernel would refuse or cut wrongly never leaves: each piece is one whole packet.
    EXPECT_EQ(w.sends, c.counts);
  }
}

TEST(HysteriaBatches, ABlockedSocketKeepsEveryBatchUntilItTakesThem) {
  const Sizes sizes = join({repeat(1350, 60), {80}, repeat(200, 5)});
  for (int error : {EAGAIN, ENOBUFS}) {
    for (int fail_at : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << "error " << error << " at send " << fail_at);
      PacketBatches b(kBatchesForTest);
      fill(b, sizes);
      Wire w;
      w.fail_at = fail_at;
      w.error = error;
      EXPECT_EQ(b.transmit(w), error);
      EXPECT_FALSE(b.empty());
      // Writable again: the rest leaves, nothing lost, nothing twice.
      EXPECT_EQ(b.transmit(w), 0);
      EXPECT_TRUE(b.empty());
      expect_delivered(w, sizes);
      // The buffer is whole again for the next flush.
      EXPECT_TRUE(b.room(kBatchesForTest));
    }
  }
}

TEST(HysteriaBatches, ADeviceWithoutSegmentationGetsOnePacketASend) {
  const Sizes sizes = join({repeat(1350, 10), {300}, repeat(90, 4)});
  PacketBatches b(kBatchesForTest);
  fill(b, sizes);
  Wire w;
  w.segmenting = false;
  // Blocked in the middle of a batch that goes packet by packet: it resumes at the next packet.
  w.fail_at = 4;
  w.error = EAGAIN;
  EXPECT_EQ(b.transmit(w), EAGAIN);
  EXPECT_EQ(b.transmit(w), 0);
  EXPECT_FALSE(b.segmenting());
  expect_delivered(w, sizes);
  EXPECT_EQ(w.sends, Sizes(sizes.size(), 1));
}

TEST(HysteriaBatches, OtherErrorsAreReportedAndKeepThePackets) {
  PacketBatches b(kBatchesForTest);
  fill(b, repeat(1350, 3));
  Wire w;
  w.fail_at = 0;
  w.error = ECONNREFUSED;
  EXPECT_EQ(b.transmit(w), ECONNREFUSED);
  EXPECT_FALSE(b.empty());
  EXPECT_TRUE(b.segmenting());
}

}  // namespace
}  // namespace zarnik::engine::hysteria
