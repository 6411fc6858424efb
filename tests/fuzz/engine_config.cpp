// The whole engine configuration loader as the worker runs it: a profile through the worker's
// rules into load_config, then the router built from what was loaded (domain rules, balancer
// costs and their patterns) and asked once.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "engine/engine.hpp"
#include "engine/routing.hpp"
#include "worker/profile.hpp"

using namespace zarnik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto rules = helper::normalize_profile(text);
  if (!rules) return 0;
  auto loaded = engine::load_config("json", *rules);
  auto* config = std::get_if<std::shared_ptr<const engine::Config>>(&loaded);
  if (!config) return 0;
  if (!*config) __builtin_trap();
  auto router = engine::Router::build(**config, "/nonexistent-assets");
  if (auto* r = std::get_if<std::unique_ptr<engine::Router>>(&router)) {
    engine::RouteQuery q;
    q.inbound_tag = helper::kTunInboundTag;
    q.dst_ip = engine::Address::parse("203.0.113.9");
    q.dst_port = 443;
    q.domain = "www.example.com";
    q.protocol = "tls";
    if ((*r)->pick(q) >= (*config)->outbounds.size()) __builtin_trap();
  }
  return 0;
}
