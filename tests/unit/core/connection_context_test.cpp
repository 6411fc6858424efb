#include "features/connection/connection.hpp"

#include <gtest/gtest.h>

namespace zarnik {
namespace {

TEST(ConnectionContext, CountryWordAndRoutingOfTheLine) {
  struct Case {
    Profile profile;
    std::size_t apps;
    RoutingMode mode;
    std::string expected;
  };
  auto p = [](std::string name, std::string country, bool automatic, bool lte) {
    return Profile{std::move(name), std::move(country), "{}", automatic, lte};
  };
  const Case cases[] = {
      {p("Berlin", "De", false, false), 0, RoutingMode::System,
       "connect_context country=De automatic=false lte=false app_mode=system app_count=0"},
      {p("Auto", "de", true, false), 2, RoutingMode::Exclude,
       "connect_context country=unknown automatic=true lte=false app_mode=exclude app_count=2"},
      {p("LTE auto", "ru", true, true), 1, RoutingMode::Include,
       "connect_context country=ru automatic=true lte=true app_mode=include app_count=1"},
      {p("Three", "deu", false, false), 0, RoutingMode::System,
       "connect_context country=unknown automatic=false lte=false app_mode=system app_count=0"},
      {p("Digit", "d1", false, false), 0, RoutingMode::System,
       "connect_context country=unknown automatic=false lte=false app_mode=system app_count=0"},
      // Without a stored country the name decides, under the same two-letter rule.
      {p("Netherlands", "", false, false), 0, RoutingMode::System,
       "connect_context country=nl automatic=false lte=false app_mode=system app_count=0"},
      {p("England", "", false, false), 0, RoutingMode::System,
       "connect_context country=unknown automatic=false lte=false app_mode=system app_count=0"},
      {p("Nowhere", "", false, false), 0, RoutingMode::System,
       "connect_context country=unknown automatic=false lte=false app_mode=system app_count=0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(connect_context_line(c.profile, c.apps, c.mode), c.expected) << c.profile.name;
  }
}

}  // namespace
}  // namespace zarnik
