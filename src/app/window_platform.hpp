#pragma once
// What the start-up settles about the window platform before the toolkit takes it over: whether
// the display the platform would connect to answers (Qt aborts the process when none does), and
// which scene graph draws the window (a software OpenGL rasteriser redraws the whole window on
// every frame, where Qt Quick's software renderer repaints only what changed).
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarnik::app {

// An environment variable's value; unset and empty read alike.
using EnvRead = std::function<std::string(const char* name)>;
EnvRead process_environment();

// The display servers the window platform would try, in Qt's order: QT_QPA_PLATFORM's list, or
// else Qt's own (Wayland first in a Wayland session other than GNOME, then X).
struct DisplayTarget {
  enum class Kind { X11, Wayland };
  Kind kind = Kind::X11;
  std::string address;  // X: the display name; Wayland: the socket's path; empty: none is named
  bool operator==(const DisplayTarget&) const = default;
};
struct DisplayPlan {
  // A platform of the list draws without a display server we can try (offscreen, minimal, ...;
  // a Wayland socket handed over in WAYLAND_SOCKET): Qt's own matter.
  bool needs_no_display = false;
  std::vector<DisplayTarget> targets;
  bool operator==(const DisplayPlan&) const = default;
};
DisplayPlan display_plan(const EnvRead& env);

// Connects to each target until one answers, and hangs up again.
bool display_answers(const DisplayPlan& plan);

// The renderer the OpenGL driver names (GL_RENDERER and GL_VENDOR).
struct GlRenderer {
  std::string renderer;
  std::string vendor;
};

struct SceneGraphChoice {
  bool software = false;    // QQuickWindow::setGraphicsApi(Software) before the window is made
  std::string_view reason;  // a journal word: user, platform, software_rasteriser, hardware, no_opengl
  std::string renderer;     // what the driver named, when it was asked
};

// `platform` is the window platform in use (QGuiApplication::platformName); `probe` asks the
// OpenGL driver, and is called only when the choice depends on it: a user's QT_QUICK_BACKEND or
// QSG_RHI_BACKEND stands, and the offscreen and minimal platforms keep what the caller set.
SceneGraphChoice choose_scene_graph(const EnvRead& env, std::string_view platform,
                                    const std::function<std::optional<GlRenderer>()>& probe);

// A throwaway OpenGL context on an offscreen surface (QGuiApplication must exist); none when the
// platform cannot make one.
std::optional<GlRenderer> probe_gl_renderer();

// The same in a process of its own, this program started again with `kGlProbeArgument`: the
// driver stays loaded in whichever process asked it (Mesa's llvmpipe with its threads and some
// 50 MB), which the software scene graph then never uses. None when the child finds no OpenGL,
// fails or has not answered within `limit`.
inline constexpr std::string_view kGlProbeArgument = "--zarnik-gl-probe";
std::optional<GlRenderer> probe_gl_renderer_apart(std::chrono::milliseconds limit = std::chrono::seconds(10));
// The child's side: the renderer and the vendor on two lines of standard output. Never returns.
[[noreturn]] void print_gl_renderer(int& argc, char** argv);

}  // namespace zarnik::app
