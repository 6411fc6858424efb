// The geo asset reader: the input (after its first byte) as geosite.dat or geoip.dat in an asset
// folder of this run, one code looked up in it as a rule names it, and the matcher it fills asked.
// The first byte picks the file (bit 0: geoip) and the code (bits 1-3).
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <variant>

#include "engine/routing.hpp"

using namespace zarnik::engine;

namespace {

constexpr std::array<std::string_view, 8> kCodes = {"cn", "RU", "google", "category-ads-all@ads",
                                                      "google@cn", "private", "x", "Ru@"};

// One asset folder for the whole run, removed at its end.
const std::filesystem::path& asset_dir() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zarnik-geodat-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(asset_dir(), ec);
    });
    return std::filesystem::path(tmpl);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool ip = data[0] & 1;
  const std::string code(kCodes[(data[0] >> 1) & 7]);
  const std::string kind = ip ? "geoip" : "geosite";
  const auto& dir = asset_dir();
  {
    std::ofstream out(dir / (kind + ".dat"), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    if (!out) std::abort();
  }
  DomainMatcher domains;
  IpMatcher ips;
  auto r = load_geo(dir.string(), kind, code, ip ? nullptr : &domains, ip ? &ips : nullptr);
  if (auto* e = std::get_if<Error>(&r)) {
    if (e->message.empty()) __builtin_trap();  // a failure always says why
    return 0;
  }
  if (ip) {
    for (const char* a : {"1.2.3.4", "10.0.0.1", "255.255.255.255", "0.0.0.0", "::1", "2001:db8::7", "::ffff:1.2.3.4"})
      (void)ips.matches(*Address::parse(a));
  } else {
    for (const char* d : {"example.com", "www.google.com", "a", "ads.example.cn", "xn--80ak6aa92e.com",
                          "very.long.sub.domain.name.of.many.labels.example.org"})
      (void)domains.matches(d);
  }
  return 0;
}
