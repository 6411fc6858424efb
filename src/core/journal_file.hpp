#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/journal.hpp"

namespace zarnik {

inline constexpr std::uint64_t kJournalFileLimit = 524288;
inline constexpr std::size_t kJournalLineLimit = 8192;
inline constexpr const char* kJournalFile = "journal.jsonl";
inline constexpr const char* kJournalPreviousFile = "journal.1.jsonl";

// One file line: compact JSON of the four fields in order, ended by a line feed.
std::string journal_line(const Entry& entry);

// Parses one line as read back (without its line feed); the entry is normalised and its event
// redacted once more. Nothing for an invalid line.
std::optional<Entry> parse_journal_line(std::string_view line);

// Reads journal.1.jsonl then journal.jsonl of `folder`: at most 512 entries, oldest first.
// Unreadable or oversized files and invalid lines are skipped; nothing is changed.
std::vector<Entry> journal_read_back(const std::filesystem::path& folder);

// The writer's own state between passes.
struct JournalWriterState {
  std::filesystem::path folder;      // the journal folder, `Logs` of the storage folder
  std::uint64_t written_mark = 0;    // sequence number of the newest entry written
  std::uint64_t seen_clear_count = 0;
};

// One pass of the writer: appends what the store has not written, rotating before the current
// file would pass 524,288 bytes, and after a clear deletes both files first. Returns false when
// the pass failed; the entries written before the failure are not offered again.
bool journal_writer_pass(JournalStore& store, JournalWriterState& state);

}  // namespace zarnik
