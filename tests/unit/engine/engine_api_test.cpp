#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/engine.hpp"

namespace zarnik::engine {
namespace {

constexpr const char* kOutbounds = R"("outbounds":[{"protocol":"vless","settings":{"address":"127.0.0.1","port":9,
  "id":"6f1b3c2e-58a1-4d2c-9b7e-3f0a1c2d4e5f"}},{"protocol":"freedom","tag":"d"}])";

std::variant<std::unique_ptr<Instance>, Error> make(const std::string& rest) {
  auto c = load_config("json", "{" + std::string(kOutbounds) + rest + "}");
  if (auto* e = std::get_if<Error>(&c)) return *e;
  return create_instance(std::get<0>(c));
}

TEST(EngineApiTest, LoadsOnlyJson) {
  EXPECT_TRUE(std::holds_alternative<Error>(load_config("yaml", "{}")));
  EXPECT_TRUE(std::holds_alternative<Error>(create_instance(nullptr)));
}

TEST(EngineApiTest, GeoCodesMissingFromTheAssetFolderAreRefused) {
  ::setenv(kAssetDirEnv, "/nonexistent-assets", 1);
  for (const char* rest : {R"(,"routing":{"rules":[{"domain":["geosite:cn"],"outboundTag":"d"}]})",
                           R"(,"routing":{"rules":[{"ip":["geoip:ru"],"outboundTag":"d"}]})",
                           R"(,"dns":{"servers":[{"address":"1.1.1.1","domains":["geosite:cn"]}]})",
                           R"(,"dns":{"hosts":{"geosite:ads":"127.0.0.1"}})"})
    EXPECT_TRUE(std::holds_alternative<Error>(make(rest))) << rest;
  EXPECT_FALSE(std::holds_alternative<Error>(make(R"(,"routing":{"rules":[{"ip":["geoip:private"],"outboundTag":"d"}]})")));
  ::unsetenv(kAssetDirEnv);
}

TEST(EngineApiTest, StartNeedsTheTunDescriptorAndCloseIsRepeatable) {
  ::unsetenv(kTunFdEnv);
  auto with_tun = make(R"(,"inbounds":[{"protocol":"tun","tag":"t","settings":{"gateway":["198.18.0.1/30"]}}])");
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Instance>>(with_tun));
  EXPECT_TRUE(std::holds_alternative<Error>(std::get<0>(with_tun)->start()));
  ::setenv(kTunFdEnv, "987", 1);  // not an open descriptor
  auto again = make(R"(,"inbounds":[{"protocol":"tun","tag":"t","settings":{"gateway":["198.18.0.1/30"]}}])");
  EXPECT_TRUE(std::holds_alternative<Error>(std::get<0>(again)->start()));
  ::unsetenv(kTunFdEnv);
  auto plain = make("");
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Instance>>(plain));
  auto& instance = std::get<0>(plain);
  EXPECT_FALSE(std::holds_alternative<Error>(instance->start()));
  instance->close();
  instance->close();
  EXPECT_TRUE(std::holds_alternative<Error>(instance->start()));
}

TEST(EngineApiTest, BootstrapDnsMustBeAnAddress) {
  EXPECT_TRUE(std::holds_alternative<Error>(set_bootstrap_dns("")));
  EXPECT_TRUE(std::holds_alternative<Error>(set_bootstrap_dns("dns.example")));
  EXPECT_TRUE(std::holds_alternative<Error>(set_bootstrap_dns("[::1]")));
  EXPECT_FALSE(std::holds_alternative<Error>(set_bootstrap_dns("10.0.0.1")));
  EXPECT_FALSE(std::holds_alternative<Error>(set_bootstrap_dns("fd00::53")));
}

}  // namespace
}  // namespace zarnik::engine
