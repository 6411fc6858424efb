// The worker's fixed profile rules: any profile text is turned into an engine configuration
// or refused, never anything else.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/reply_line.hpp"
#include "worker/profile.hpp"

#include <boost/json/parse.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto out = zarnik::helper::normalize_profile(text);
  if (out) {
    // What the rules hand to the engine is JSON again.
    boost::system::error_code ec;
    boost::json::parse_options opt;
    opt.max_depth = zarnik::helper::kJsonMaxDepth;
    (void)boost::json::parse(*out, ec, {}, opt);
    if (ec) __builtin_trap();
  }
  (void)zarnik::helper::remarks_match(text);
  return 0;
}
