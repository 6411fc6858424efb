#pragma once
#include <filesystem>
#include <optional>

namespace zarnik {
// The storage folder "zarnik-vpn" under XDG_DATA_HOME (when set and absolute), else under
// HOME/.local/share (HOME absolute). Only computes the path: nothing is created or checked.
std::optional<std::filesystem::path> storage_dir();
}  // namespace zarnik
