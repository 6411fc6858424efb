// The journal read-back: the input is the current journal file; the lines it yields are
// normalised entries that write back as lines of the same form.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/journal_file.hpp"

using namespace zarnik;

namespace {
const std::filesystem::path& folder() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "zarnik-fuzz-journal-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return std::filesystem::path(pattern);
  }();
  return dir;
}
struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    std::filesystem::remove_all(folder(), ec);
  }
} cleanup;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Line by line as well, without the file's limits.
  std::size_t start = 0;
  while (start <= bytes.size()) {
    auto nl = bytes.find('\n', start);
    auto line = bytes.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (auto e = parse_journal_line(line)) {
      auto again = journal_line(*e);
      if (again.empty() || again.back() != '\n') __builtin_trap();
      if (!parse_journal_line(std::string_view(again).substr(0, again.size() - 1))) __builtin_trap();
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  {
    std::ofstream out(folder() / kJournalFile, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  auto entries = journal_read_back(folder());
  if (entries.size() > 512) __builtin_trap();
  return 0;
}
