#include "core/storage_dir.hpp"

#include <cstdlib>

namespace zarnik {
namespace {
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  std::filesystem::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}
}  // namespace

std::optional<std::filesystem::path> storage_dir() {
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return *xdg / "zarnik-vpn";
  if (auto home = absolute_env("HOME")) return *home / ".local" / "share" / "zarnik-vpn";
  return std::nullopt;
}
}  // namespace zarnik
