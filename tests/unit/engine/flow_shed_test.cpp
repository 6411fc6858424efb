// The rule for running short of descriptors: one-sided flows go, oldest first, until the count is
// back at the mark; flows with both directions open never do.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/flow_shed.hpp"

namespace zarnik::engine {
namespace {

// Flows named by number; `ended` lists the ones the shed ended, in order.
struct Flows {
  FlowShed shed;
  std::vector<FlowShed::Handle> handles;
  std::vector<int> ended;
  int open(std::size_t descriptors = 2) {
    int id = static_cast<int>(handles.size());
    handles.push_back(shed.opened(descriptors, [this, id] { ended.push_back(id); }));
    return id;
  }
};

TEST(FlowShed, OneSidedFlowsGoOldestFirstDownToTheMark) {
  struct Case {
    std::string name;
    std::vector<int> one_sided;  // in the order they became one-sided, of flows 0..5
    std::size_t mark;
    std::vector<int> ended;
  };
  const std::vector<Case> cases = {
      {"under the mark nothing goes", {0, 1, 2}, 20, {}},
      {"at the mark nothing goes", {0, 1, 2}, 12, {}},
      {"the oldest one-sided first", {3, 1, 4}, 9, {3, 1}},
      {"order of becoming one-sided, not of opening", {5, 0}, 10, {5}},
      {"as many as needed, no more", {0, 1, 2, 3}, 5, {0, 1, 2, 3}},
      {"flows with both directions open stay, even far above the mark", {2}, 0, {2}},
      {"no one-sided flow, nothing to end", {}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Flows f;
    for (int i = 0; i < 6; ++i) f.open();
    for (int id : c.one_sided) f.shed.one_sided(f.handles[static_cast<std::size_t>(id)]);
    f.shed.relieve(c.mark);
    EXPECT_EQ(f.ended, c.ended);
    EXPECT_EQ(f.shed.held(), 12 - 2 * c.ended.size());
  }
}

// Ended flows are counted off at once, so the flows that come before their loops have closed them
// end no more; closing them later gives nothing back twice, and a flow that ended by itself is
// not ended again.
TEST(FlowShed, DescriptorsAreCountedOnceHoweverAFlowEnds) {
  Flows f;
  int a = f.open(), b = f.open(), c = f.open(), d = f.open(1);
  for (int id : {a, b, c}) f.shed.one_sided(f.handles[static_cast<std::size_t>(id)]);
  f.shed.closed(f.handles[static_cast<std::size_t>(a)]);  // ended by itself while listed
  f.shed.closed(f.handles[static_cast<std::size_t>(d)]);  // never one-sided
  EXPECT_EQ(f.shed.held(), 4u);
  EXPECT_EQ(f.shed.relieve(3), 1u);
  EXPECT_EQ(f.ended, std::vector<int>{b});
  EXPECT_EQ(f.shed.relieve(3), 0u);  // back at the mark: the next flow ends nothing more
  f.shed.closed(f.handles[static_cast<std::size_t>(b)]);
  EXPECT_EQ(f.shed.held(), 2u);
  f.shed.one_sided(f.handles[static_cast<std::size_t>(b)]);  // over: never listed again
  EXPECT_EQ(f.shed.relieve(0), 1u);
  EXPECT_EQ(f.ended, (std::vector<int>{b, c}));
  f.shed.closed(f.handles[static_cast<std::size_t>(c)]);
  EXPECT_EQ(f.shed.held(), 0u);
}

// Flows on several loops at once: every descriptor is counted back and each flow ends at most once.
TEST(FlowShed, LoopsOpeningAndClosingAtOnceKeepTheCount) {
  FlowShed shed;
  std::atomic<int> ends{0};
  std::vector<std::thread> loops;
  for (int t = 0; t < 4; ++t) loops.emplace_back([&] {
    std::vector<FlowShed::Handle> mine;
    for (int i = 0; i < 2000; ++i) {
      mine.push_back(shed.opened(2, [&] { ++ends; }));
      if (i % 2 == 0) shed.one_sided(mine.back());
      shed.relieve(200);
      if (i % 3 == 0) {
        shed.closed(mine.front());
        mine.erase(mine.begin());
      }
    }
    for (auto& h : mine) shed.closed(h);
  });
  for (auto& l : loops) l.join();
  EXPECT_EQ(shed.held(), 0u);
  EXPECT_LE(ends.load(), 4 * 1000);
  EXPECT_GT(ends.load(), 0);
}

TEST(FlowShed, TheMarkIsThreeQuartersOfTheSoftLimit) {
  rlimit kept{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &kept), 0);
  if (kept.rlim_max < 4096) GTEST_SKIP() << "hard limit below 4096";
  rlimit low = kept;
  low.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::size_t mark = FlowShed::pressure_mark();
  ::setrlimit(RLIMIT_NOFILE, &kept);
  EXPECT_EQ(mark, 3072u);
}

}  // namespace
}  // namespace zarnik::engine
