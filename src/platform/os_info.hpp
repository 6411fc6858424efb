#pragma once
// The device description: the system's name and version and the host name.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zarnik::native {

struct OsRelease {
  std::optional<std::string> name;        // NAME
  std::optional<std::string> version_id;  // VERSION_ID
};

// Parses the text of an os-release file (KEY=VALUE lines, values optionally quoted).
OsRelease parse_os_release(std::string_view text);
// Reads /etc/os-release (or the given file); missing values when it cannot be read.
OsRelease read_os_release(const std::filesystem::path& path = "/etc/os-release");
// The first line of /etc/hostname, trimmed; nothing when empty or unreadable.
std::optional<std::string> read_hostname(const std::filesystem::path& path = "/etc/hostname");

}  // namespace zarnik::native
