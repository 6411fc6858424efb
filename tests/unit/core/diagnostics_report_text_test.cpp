/*
 * Checks how journal entries become report text, using entries with fixed times so that whole
 * lines can be compared. The first test covers a single line and its UTC stamp; the second covers
 * the header, its counts and the order of the entries below it. The builder is given both the
 * entries and the flag for unavailable files, so these cases need no journal on disk.
 */
#include <gtest/gtest.h>

#include "features/logs/report_text.hpp"
#include "journal_test_util.hpp"

namespace zarnik {
namespace {

Entry entry(std::uint64_t t, std::string event, std::string cat = "app", std::string lvl = "info") {
  return Entry{t, std::move(cat), std::move(lvl), std::move(event)};
}

TEST(DiagnosticsReportText, EntryLines) {
  // The stamps cover zero, a padded millisecond part (045), the leap day of 2000, the step from a
  // four-digit to a five-digit year and the largest 64-bit value, which must not overflow on the
  // way to a date.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "1970-01-01 00:00:00.000 UTC"},
      {1709622489045ULL, "2024-03-05 07:08:09.045 UTC"},
      {951782400000ULL, "2000-02-29 00:00:00.000 UTC"},
      {253402300799999ULL, "9999-12-31 23:59:59.999 UTC"},
      {253402300800000ULL, "10000-01-01 00:00:00.000 UTC"},
      {18446744073709551615ULL, "584556019-04-03 14:25:51.615 UTC"},
  };
  for (const auto& [t, stamp] : cases) {
    EXPECT_EQ(format_journal_entry(entry(t, "ev x=1", "tunnel", "warn")),
              stamp + " [warn] [tunnel] ev x=1");
  }
}

TEST(DiagnosticsReportText, HeaderCountsAndOrder) {
  // Without entries the result is empty, not a header on its own.
  EXPECT_EQ(build_report_text({}, false), "");

  EXPECT_EQ(build_report_text({entry(0, "startup")}, false),
            "Zarnik VPN diagnostics\n"
            "app_version=0.1.7 app_build=7 core_version=26.11.9 platform=linux arch=x86_64\n"
            "retained_entries=1 retained_cache_fallbacks=0 storage=local\n"
            "\n"
            "1970-01-01 00:00:00.000 UTC [info] [app] startup\n");

  // Times 50, 10, 50, 10, 5 come out as 5, 10, 10, 50, 50, with equal times kept in input order.
  // Both cache_fallback events count whatever their category; x_cache_fallback_y merely contains
  // the word and does not, hence 2 of 5.
  const std::string text = build_report_text(
      {entry(50, "b_first"), entry(10, "cache_fallback profiles=2 outcome=usable", "subscription"),
       entry(50, "b_second"), entry(10, "cache_fallback profiles=2 outcome=usable", "app"),
       entry(5, "x_cache_fallback_y", "subscription")},
      true);
  const auto lines = testing::lines_of(text);
  // Three header lines, one blank line and five entries.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[2], "retained_entries=5 retained_cache_fallbacks=2 storage=unavailable");
  EXPECT_EQ(lines[3], "");
  EXPECT_NE(lines[4].find("x_cache_fallback_y"), std::string::npos);
  EXPECT_NE(lines[5].find("[subscription] cache_fallback"), std::string::npos);
  EXPECT_NE(lines[6].find("[app] cache_fallback"), std::string::npos);
  EXPECT_NE(lines[7].find("b_first"), std::string::npos);
  EXPECT_NE(lines[8].find("b_second"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
}  // namespace zarnik
