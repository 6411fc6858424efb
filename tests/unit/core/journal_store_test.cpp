#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "core_fixture.hpp"
#include "core/journal.hpp"

namespace zarnik {
namespace {

std::vector<std::uint64_t> sequences(const JournalStore& store) {
  std::vector<std::uint64_t> out;
  for (const JournalEntry& je : store.take_unwritten(0, 0).entries) out.push_back(je.sequence);
  return out;
}

TEST(JournalStore, CategoriesAndLevelsFold) {
  const std::vector<std::tuple<const char*, const char*, const char*, const char*>> cases = {
      {"core", "warn", "core", "warn"},
      {"Core", "Warn", "app", "info"},
      {"connection", "error", "tunnel", "error"},
      {"tunnel", "info", "tunnel", "info"},
      {"subscription", "debug", "subscription", "info"},
      {"updates", "warning", "updates", "info"},
      {"", "", "app", "info"},
      {"app", "error", "app", "error"},
  };
  auto store = JournalStore::open(std::nullopt);
  for (const auto& [cat, lvl, want_cat, want_lvl] : cases) store->log(cat, lvl, "event_x");
  const std::vector<Entry> got = store->snapshot();
  ASSERT_EQ(got.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(got[i].category, std::get<2>(cases[i])) << i;
    EXPECT_EQ(got[i].level, std::get<3>(cases[i])) << i;
  }
  EXPECT_EQ(store->entries_in_category("tunnel").size(), 2u);
  EXPECT_EQ(store->entries_in_category("Tunnel").size(), 0u);
}

TEST(JournalStore, RingKeepsNewest512AndClearKeepsNumbering) {
  auto store = JournalStore::open(std::nullopt);
  for (int i = 1; i <= 513; ++i) store->log("app", "info", "n=" + std::to_string(i));
  std::vector<Entry> got = store->snapshot();
  ASSERT_EQ(got.size(), 512u);
  EXPECT_EQ(got.front().event, "n=2");
  EXPECT_EQ(got.back().event, "n=513");
  EXPECT_EQ(sequences(*store).front(), 2u);
  EXPECT_EQ(store->change_count(), 513u);

  store->clear();
  EXPECT_TRUE(store->snapshot().empty());
  EXPECT_EQ(store->change_count(), 514u);
  store->log("app", "info", "after");
  EXPECT_EQ(sequences(*store), std::vector<std::uint64_t>{514});
  // Memory only: nothing to wait for.
  EXPECT_TRUE(store->files_unavailable());
  // Returns at once, not at its limit (far beyond the test's wait).
  auto flushed = std::async(std::launch::async, [&] { store->flush(std::chrono::seconds(60)); });
  EXPECT_EQ(flushed.wait_for(test::kWaitLimit), std::future_status::ready);
}

TEST(JournalStore, ConcurrentAppendsLoseNothing) {
  auto store = JournalStore::open(std::nullopt);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 100; ++i)
        store->log("core", "info", "t=" + std::to_string(t) + " i=" + std::to_string(i));
    });
  }
  for (auto& th : threads) th.join();
  const auto seq = sequences(*store);
  ASSERT_EQ(seq.size(), 400u);
  for (std::size_t i = 0; i < seq.size(); ++i) EXPECT_EQ(seq[i], i + 1);
  std::set<std::string> events;
  for (const Entry& e : store->snapshot()) events.insert(e.event);
  EXPECT_EQ(events.size(), 400u);
}

TEST(JournalStore, WallClockMilliseconds) {
  using namespace std::chrono;
  const std::vector<std::pair<system_clock::time_point, std::uint64_t>> cases = {
      {system_clock::time_point{}, 0},
      {system_clock::time_point{} - seconds(5), 0},
      {system_clock::time_point{} + nanoseconds(1'999'999), 1},
      {system_clock::time_point{} + seconds(1'700'000'000) + nanoseconds(123'456'789),
       1'700'000'000'123ULL},
  };
  for (const auto& [t, want] : cases) EXPECT_EQ(epoch_ms(t), want);
}

}  // namespace
}  // namespace zarnik
