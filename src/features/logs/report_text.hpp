#pragma once
#include <string>
#include <vector>

#include "config/build_config.hpp"
#include "core/journal.hpp"

namespace zarnik {

// Fixed values of the report header.
inline constexpr const char* kReportAppVersion = build::kVersion;
inline constexpr int kReportAppBuild = static_cast<int>(build::kBuildNumber);

// One entry as a line without its line feed: "YYYY-MM-DD hh:mm:ss.mmm UTC [level] [category] event",
// in UTC from timestamp_ms (the year has at least four digits).
std::string format_journal_entry(const Entry& entry);

// The diagnostics report of these entries: the header, an empty line, then one line per entry in
// time order (stable among equal times). The empty text when there is no entry.
std::string build_report_text(std::vector<Entry> entries, bool storage_unavailable);

// The report of the process-wide journal; reads no file.
std::string build_report_text();

}  // namespace zarnik
