// A profile from the service through the worker's rules into the engine's loader, as the worker
// runs them: every regular expression in it is compiled there, once, by the bounded matcher, and
// one that cannot be is refused with a reason, never a crash.
#include <gtest/gtest.h>

#include <string>

#include "engine/engine.hpp"
#include "worker/profile.hpp"

namespace {

using zarnik::engine::Error;
using zarnik::engine::load_config;

std::string nested(std::size_t depth) { return std::string(depth, '(') + "px" + std::string(depth, ')'); }

// Two tagged VLESS outbounds, a leastLoad balancer over them with one cost, and a domain rule.
std::string profile(const std::string& cost_match, const std::string& domain) {
  const std::string vless =
      R"({"protocol":"vless","tag":"TAG","settings":{"vnext":[{"address":"203.0.113.5","port":443,)"
      R"("users":[{"id":"0b1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","encryption":"none"}]}]},)"
      R"("streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"serverName":"vpn.test"}}})";
  auto tagged = [&](const char* tag) { return std::string(vless).replace(vless.find("TAG"), 3, tag); };
  return R"({"outbounds":[)" + tagged("px-a") + "," + tagged("px-b") + R"(,{"protocol":"freedom","tag":"direct"}],)"
         R"("routing":{"rules":[{"domain":[")" + domain + R"("],"balancerTag":"L"}],)"
         R"("balancers":[{"tag":"L","selector":["px-"],"strategy":{"type":"leastLoad","settings":{)"
         R"("costs":[{"regexp":true,"match":")" + cost_match + R"(","value":2}]}}}]}})";
}

TEST(ProfileLoad, RegularExpressionsAreCompiledAtLoadOrRefused) {
  struct Case {
    const char* name;
    std::string cost, domain;
    const char* refusal;  // null: loaded
  };
  const Case cases[] = {
      {"plain patterns", "^px-[ab]$", "regexp:^cdn[0-9]+\\\\.test$", nullptr},
      {"nesting at the limit", nested(32), "regexp:" + nested(32), nullptr},
      // 100 KB, well under the profile's limit: the stack overflow of std::regex's compiler.
      {"cost nested 50,000 deep", nested(50'000), "domain:x.test", "nested deeper than 32"},
      {"cost nested 33 deep", nested(33), "domain:x.test", "nested deeper than 32"},
      {"domain nested 50,000 deep", "^px-a$", "regexp:" + nested(50'000), "nested deeper than 32"},
      {"cost ICU refuses", "(px", "domain:x.test", "bad regular expression"},
      {"domain ICU refuses", "^px-a$", "regexp:a{2,1}", "bad regular expression"},
      {"parentheses in a set and escaped do not nest", "[(((]\\\\(\\\\(" + nested(30), "domain:x.test", nullptr},
  };
  for (const auto& c : cases) {
    const auto rules = zarnik::helper::normalize_profile(profile(c.cost, c.domain));
    ASSERT_TRUE(rules) << c.name << ": the worker's rules take the profile";
    const auto loaded = load_config("json", *rules);
    if (!c.refusal) {
      EXPECT_FALSE(std::holds_alternative<Error>(loaded)) << c.name << ": " << std::get<Error>(loaded).message;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Error>(loaded)) << c.name;
    EXPECT_NE(std::get<Error>(loaded).message.find(c.refusal), std::string::npos)
        << c.name << ": " << std::get<Error>(loaded).message;
  }
}

}  // namespace
