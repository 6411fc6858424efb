#include "features/logs/report_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace zarnik {
namespace {

#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#elif defined(__i386__)
constexpr const char* kArch = "x86";
#elif defined(__arm__)
constexpr const char* kArch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
constexpr const char* kArch = "riscv64";
#else
constexpr const char* kArch = "unknown";
#endif

struct CivilDate {
  std::uint64_t year;
  unsigned month;
  unsigned day;
};

// Proleptic Gregorian date of a day count from 1970-01-01, in unsigned arithmetic so that every
// day of the 64-bit millisecond range fits.
CivilDate civil_from_days(std::uint64_t days) {
  const std::uint64_t z = days + 719468;
  const std::uint64_t era = z / 146097;
  const std::uint64_t doe = z - era * 146097;
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

}  // namespace

std::string format_journal_entry(const Entry& entry) {
  const std::uint64_t t = entry.timestamp_ms;
  const CivilDate date = civil_from_days(t / 86'400'000);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03} UTC [{}] [{}] {}", date.year,
                     date.month, date.day, t / 3'600'000 % 24, t / 60'000 % 60, t / 1000 % 60,
                     t % 1000, entry.level, entry.category, entry.event);
}

std::string build_report_text(std::vector<Entry> entries, bool storage_unavailable) {
  if (entries.empty()) return {};
  const auto fallbacks = std::count_if(entries.begin(), entries.end(), [](const Entry& e) {
    return e.category == "subscription" && e.event.find("cache_fallback") != std::string::npos;
  });
  std::string out = fmt::format(
      "Zarnik VPN diagnostics\n"
      "app_version={} app_build={} core_version=26.11.9 platform=linux arch={}\n"
      "retained_entries={} retained_cache_fallbacks={} storage={}\n\n",
      kReportAppVersion, kReportAppBuild, kArch, entries.size(), fallbacks,
      storage_unavailable ? "unavailable" : "local");
  // Oldest first; entries with one time keep their journal order (the position breaks ties,
  // which avoids libstdc++'s stable_sort and its deprecated temporary buffer).
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&entries](std::size_t a, std::size_t b) {
    if (entries[a].timestamp_ms != entries[b].timestamp_ms)
      return entries[a].timestamp_ms < entries[b].timestamp_ms;
    return a < b;
  });
  for (std::size_t i : order) {
    const Entry& e = entries[i];
    out += format_journal_entry(e);
    out.push_back('\n');
  }
  return out;
}

std::string build_report_text() {
  // The entries are copied first, so the storage word may be a moment newer; both are current.
  std::vector<Entry> entries = journal_snapshot();
  return build_report_text(std::move(entries), journal_files_unavailable());
}

}  // namespace zarnik
