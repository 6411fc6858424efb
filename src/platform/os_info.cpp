/*
 * Reads the system's name, version and host name out of small text files. Both readers load the
 * text through read_small_file and cut it with views, so what they return is copied into strings
 * before that text goes away. A file that cannot be opened gives missing values, not an error.
 */
#include "platform/os_info.hpp"

#include <fstream>
#include <sstream>

namespace zarnik::native {
namespace {

constexpr std::size_t kMaxFile = 64 * 1024;

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The buffer starts at the full limit and is cut to the bytes read, so text beyond 65536 bytes
  // is dropped without notice.
  std::string text(kMaxFile, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n";
  std::size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Shell-like value: "..." with backslash escapes, '...' literal, or a bare word.
std::string unquote(std::string_view v) {
  v = trim(v);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    std::string out;
    for (std::size_t i = 1; i + 1 < v.size(); ++i) {
      // The bound keeps the closing quote from being taken as escaped: in the four characters "a\"
      // the backslash at 2 is followed only by that quote, so it stays as text.
      if (v[i] == '\\' && i + 2 < v.size()) ++i;
      out.push_back(v[i]);
    }
    return out;
  }
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return std::string(v.substr(1, v.size() - 2));
  return std::string(v);
}

}  // namespace

OsRelease parse_os_release(std::string_view text) {
  OsRelease out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == '#') continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, eq));
    std::string value = unquote(line.substr(eq + 1));
    // An empty value leaves an earlier one standing; otherwise the last duplicate wins.
    if (value.empty()) continue;
    if (key == "NAME") out.name = value;
    else if (key == "VERSION_ID") out.version_id = value;
  }
  return out;
}

OsRelease read_os_release(const std::filesystem::path& path) {
  auto text = read_small_file(path);
  return text ? parse_os_release(*text) : OsRelease{};
}

std::optional<std::string> read_hostname(const std::filesystem::path& path) {
  auto text = read_small_file(path);
  if (!text) return std::nullopt;
  std::string_view t(*text);
  // Without a newline find gives npos, and substr then takes the whole text.
  std::string_view line = trim(t.substr(0, t.find('\n')));
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

}  // namespace zarnik::native
