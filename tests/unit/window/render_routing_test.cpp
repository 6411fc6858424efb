// The routing part of the render: routing-busy is the handlers' own guard, and the rows of the
// list shown and of the picker.
#include <gtest/gtest.h>

#include "features/routing/routing.hpp"
#include "window/render.hpp"

#include <functional>

namespace zarnik::window {
namespace {

TEST(RenderRouting, BusyFlagIsTheHandlersGuard) {
  struct Case {
    const char* what;
    std::function<void(AppState&)> setup;
  };
  const Case cases[] = {
      {"idle", [](AppState&) {}},
      {"closing", [](AppState& s) { s.closing = true; }},
      {"operation", [](AppState& s) { s.connection.kind = conn::Disconnecting{}; }},
      {"refresh without locations",
       [](AppState& s) {
         s.account_refresh_running = true;
         s.profiles = make_profile_list();
       }},
      {"refresh with locations", [](AppState& s) { s.account_refresh_running = true; }},
      {"ping round", [](AppState& s) { s.pings_checking = true; }},
  };
  for (const auto& c : cases) {
    AppState s;
    s.session = "token";
    s.profiles = make_profile_list({Profile{"Germany", "DE", "{}", false, false}});
    c.setup(s);
    const RenderValues v = compute_render_values(s, WindowReads{}, Clock::now(), wall_clock_ms());
    EXPECT_EQ(v.routing_busy, routing::routing_change_blocked(s)) << c.what;
  }
}

TEST(RenderRouting, RowsOfTheListShownAndOfAnOpenPicker) {
  AppState s;
  s.settings.app_routing.mode = RoutingMode::System;
  s.settings.app_routing.excluded = {{"A", "C:\\a.exe"}};
  s.settings.app_routing.included = {{"B", "C:\\b.exe"}, {"C", "C:\\c.exe"}};
  s.app_list_kind = AppListKind::Included;
  auto pixels = std::make_shared<const std::vector<std::uint8_t>>(4 * 4 * 4, 0xFF);
  RunningProcess p{"B", "c:/B.EXE", RunningProcess::Icon{4, 4, pixels}, 0};
  s.picker.processes = std::make_shared<const std::vector<RunningProcess>>(std::vector<RunningProcess>{p});
  RenderValues v = compute_render_values(s, WindowReads{}, Clock::now(), wall_clock_ms());
  ASSERT_EQ(v.app_rows.rows.size(), 2u);
  EXPECT_EQ(v.app_rows.rows[0][0].toString(), "B");
  EXPECT_EQ(v.app_list_kind, 2);
  // a closed picker writes no rows
  EXPECT_TRUE(v.process_rows.rows.empty());
  s.picker.is_open = true;
  v = compute_render_values(s, WindowReads{}, Clock::now(), wall_clock_ms());
  ASSERT_EQ(v.process_rows.rows.size(), 2u);  // heading and the process
  const Row& row = v.process_rows.rows[1];
  const QImage icon = row[0].value<QImage>();
  EXPECT_EQ(icon.width(), 4);
  // the image shares the process's buffer
  EXPECT_EQ(static_cast<const void*>(icon.constBits()), static_cast<const void*>(pixels->data()));
  EXPECT_TRUE(row[4].toBool());  // listed against the VPN list shown
}

}  // namespace
}  // namespace zarnik::window
