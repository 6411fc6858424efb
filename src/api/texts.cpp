#include "api/texts.hpp"

namespace zarnik::api {
// Until the catalogs are linked in, a key stands for its own text.
std::string text(std::string_view key) { return std::string(key); }
bool interface_russian() { return false; }
}  // namespace zarnik::api
