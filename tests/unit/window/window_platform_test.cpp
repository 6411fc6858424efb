#include "app/window_platform.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

namespace zarnik::app {
namespace {

using Vars = std::map<std::string, std::string>;

EnvRead env_of(const Vars& vars) {
  return [vars](const char* name) {
    auto it = vars.find(name);
    return it != vars.end() ? it->second : std::string();
  };
}

using Kind = DisplayTarget::Kind;

TEST(WindowPlatform, DisplayPlanFollowsTheWayQtPicksItsPlatform) {
  struct Case {
    const char* name;
    Vars env;
    DisplayPlan plan;
  };
  const Case cases[] = {
      {"nothing set: X with no display named", {}, {false, {{Kind::X11, ""}}}},
      {"DISPLAY", {{"DISPLAY", ":99"}}, {false, {{Kind::X11, ":99"}}}},
      // Qt takes xcb unless told otherwise, whatever WAYLAND_DISPLAY says.
      {"WAYLAND_DISPLAY alone", {{"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", "/run/user/1"}},
       {false, {{Kind::X11, ""}}}},
      {"Wayland session: Wayland first, X after",
       {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", "/run/user/1"},
        {"DISPLAY", ":0"}},
       {false, {{Kind::Wayland, "/run/user/1/wayland-9"}, {Kind::X11, ":0"}}}},
      {"Wayland session on GNOME stays on X",
       {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}, {"DISPLAY", ":0"}},
       {false, {{Kind::X11, ":0"}}}},
      {"Wayland session, default socket name",
       {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_RUNTIME_DIR", "/run/user/1"}},
       {false, {{Kind::Wayland, "/run/user/1/wayland-0"}, {Kind::X11, ""}}}},
      {"platform wayland, socket path", {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "/tmp/w/sock"}},
       {false, {{Kind::Wayland, "/tmp/w/sock"}}}},
      {"platform wayland, no runtime folder", {{"QT_QPA_PLATFORM", "wayland-egl"}, {"WAYLAND_DISPLAY", "wayland-1"}},
       {false, {{Kind::Wayland, ""}}}},
      {"platform wayland, handed socket", {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_SOCKET", "5"}}, {true, {}}},
      {"platform xcb with an option", {{"QT_QPA_PLATFORM", "xcb:nograb"}, {"DISPLAY", ":3"}},
       {false, {{Kind::X11, ":3"}}}},
      {"platform list", {{"QT_QPA_PLATFORM", "wayland; XCB"}, {"DISPLAY", ":3"}, {"XDG_RUNTIME_DIR", "/r"}},
       {false, {{Kind::Wayland, "/r/wayland-0"}, {Kind::X11, ":3"}}}},
      {"offscreen needs no display", {{"QT_QPA_PLATFORM", "offscreen"}}, {true, {}}},
      {"minimal needs no display", {{"QT_QPA_PLATFORM", "minimal"}, {"DISPLAY", ":1"}}, {true, {}}},
  };
  for (const Case& c : cases) {
    const DisplayPlan plan = display_plan(env_of(c.env));
    EXPECT_EQ(plan.needs_no_display, c.plan.needs_no_display) << c.name;
    EXPECT_EQ(plan.targets, c.plan.targets) << c.name;
  }
}

// A listening Unix socket answers; a path where none listens, a missing X display and an
// unnamed target do not.
TEST(WindowPlatform, DisplayAnswersOnlyWhereAServerListens) {
  char dir_template[] = "/tmp/zarnik-display-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::filesystem::path dir = dir_template;
  const std::string path = (dir / "wayland-7").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);

  struct Case {
    const char* name;
    DisplayPlan plan;
    bool answers;
  };
  const Case cases[] = {
      {"listening socket", {false, {{Kind::Wayland, path}}}, true},
      {"socket after an unnamed X display", {false, {{Kind::X11, ""}, {Kind::Wayland, path}}}, true},
      {"no socket there", {false, {{Kind::Wayland, (dir / "wayland-8").string()}}}, false},
      {"unnamed socket", {false, {{Kind::Wayland, ""}}}, false},
      {"unnamed X display", {false, {{Kind::X11, ""}}}, false},
      {"X display on a path where none listens", {false, {{Kind::X11, (dir / "x").string() + ":0"}}}, false},
      {"nothing to try", {false, {}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(display_answers(c.plan), c.answers) << c.name;
  ::close(listener);
  std::filesystem::remove_all(dir);
}

TEST(WindowPlatform, SceneGraphIsSoftwareWhereOpenGlRasterisesOnTheCpu) {
  const GlRenderer llvmpipe{"llvmpipe (LLVM 15.0.6, 256 bits)", "Mesa"};
  const GlRenderer radeon{"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", "AMD"};
  struct Case {
    const char* name;
    Vars env;
    const char* platform;
    std::optional<GlRenderer> gl;
    bool asks;
    bool software;
    std::string_view reason;
  };
  const Case cases[] = {
      {"llvmpipe", {}, "xcb", llvmpipe, true, true, "software_rasteriser"},
      {"softpipe on Wayland", {}, "wayland", GlRenderer{"softpipe", "Mesa"}, true, true, "software_rasteriser"},
      {"swrast", {}, "xcb", GlRenderer{"Software Rasterizer", "Mesa Project"}, true, true, "software_rasteriser"},
      {"named only by the vendor", {}, "xcb", GlRenderer{"Gallium 0.4", "SWRAST vendor"}, true, true,
       "software_rasteriser"},
      {"a GPU whose driver uses LLVM", {}, "xcb", radeon, true, false, "hardware"},
      {"a GPU", {}, "xcb", GlRenderer{"NVIDIA GeForce GTX 1060/PCIe/SSE2", "NVIDIA Corporation"}, true, false,
       "hardware"},
      {"no OpenGL at all", {}, "xcb", std::nullopt, true, true, "no_opengl"},
      {"QT_QUICK_BACKEND chosen", {{"QT_QUICK_BACKEND", "software"}}, "xcb", llvmpipe, false, false, "user"},
      {"QT_QUICK_BACKEND rhi on llvmpipe", {{"QT_QUICK_BACKEND", "rhi"}}, "xcb", llvmpipe, false, false, "user"},
      {"QSG_RHI_BACKEND chosen", {{"QSG_RHI_BACKEND", "opengl"}}, "xcb", llvmpipe, false, false, "user"},
      {"offscreen", {}, "offscreen", llvmpipe, false, false, "platform"},
      {"minimal", {}, "minimal", llvmpipe, false, false, "platform"},
  };
  for (const Case& c : cases) {
    bool asked = false;
    const SceneGraphChoice choice = choose_scene_graph(env_of(c.env), c.platform, [&] {
      asked = true;
      return c.gl;
    });
    EXPECT_EQ(asked, c.asks) << c.name;
    EXPECT_EQ(choice.software, c.software) << c.name;
    EXPECT_EQ(choice.reason, c.reason) << c.name;
    EXPECT_EQ(choice.renderer, c.asks && c.gl ? c.gl->renderer : "") << c.name;
  }
}

}  // namespace
}  // namespace zarnik::app
