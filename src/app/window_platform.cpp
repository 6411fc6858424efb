/*
 * Settles, before the main window exists, which display would be used and how the window is drawn.
 * The environment becomes a plan of display targets, and each is tried with a real connection
 * until one answers. The scene graph is then chosen from the environment, the platform in use and,
 * if those leave it open, the OpenGL driver's own name. That name comes from a child process
 * running this same program, which prints two lines into a pipe that the parent reads under a
 * deadline. Environment and probe are passed in as functions, so both decisions can run on made-up
 * values.
 */
#include "app/window_platform.hpp"

#include "core/ascii_text.hpp"
#include "platform/spawn.hpp"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace zarnik::app {

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Strips spaces and tabs at both ends, so " xcb " gives "xcb"; a blank string gives an empty one.
std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(" \t") - first + 1));
}

// Where the Wayland client library connects: WAYLAND_DISPLAY (default "wayland-0"), a path
// itself or a name in XDG_RUNTIME_DIR.
std::string wayland_socket(const EnvRead& env) {
  std::string name = env("WAYLAND_DISPLAY");
  if (name.empty()) name = "wayland-0";
  if (name.front() == '/') return name;
  const std::string runtime = env("XDG_RUNTIME_DIR");
  // With neither an absolute path nor a runtime directory there is no socket to name;
  // socket_answers takes the empty path as no answer.
  if (runtime.empty()) return {};
  return runtime + "/" + name;
}

// An empty name is refused here because xcb would otherwise fall back to DISPLAY by itself.
// xcb_connect returns an object even on failure, so the error is asked for separately and the
// disconnect runs in both cases.
bool x_answers(const std::string& display) {
  if (display.empty()) return false;
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  const bool ok = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return ok;
}

bool socket_answers(const std::string& path) {
  sockaddr_un address{};
  // The path must leave room for a closing zero byte, which the zeroed structure supplies. A
  // longer one is refused rather than cut, since a cut path would name another socket.
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// Mesa's rasterisers on the CPU: llvmpipe, softpipe and the older swrast ("Software Rasterizer").
bool software_rasteriser(std::string_view name) {
  const std::string text = ascii_lower(name);
  for (std::string_view word : {"llvmpipe", "softpipe", "swrast", "software rasterizer"})
    if (contains(text, word)) return true;
  return false;
}

}  // namespace

EnvRead process_environment() {
  return [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
  };
}

DisplayPlan display_plan(const EnvRead& env) {
  std::vector<std::string> names;
  const std::string chosen = env("QT_QPA_PLATFORM");
  if (!chosen.empty()) {
    std::string_view rest = chosen;
    // Splits at semicolons: "wayland;xcb" gives two names in that order. Without a further
    // semicolon `end` is npos, substr takes the whole rest, and the loop ends after adding it.
    for (;;) {
      const auto end = rest.find(';');
      names.push_back(trimmed(rest.substr(0, end)));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  } else {
    const bool gnome = contains(ascii_lower(env("XDG_CURRENT_DESKTOP")), "gnome") ||
                       contains(ascii_lower(env("XDG_SESSION_DESKTOP")), "gnome");
    if (env("XDG_SESSION_TYPE") == "wayland" && !gnome) names.emplace_back("wayland");
    names.emplace_back("xcb");
  }
  DisplayPlan plan;
  for (const std::string& entry : names) {
    const std::string name = ascii_lower(entry.substr(0, entry.find(':')));  // "xcb:option" names xcb
    // A stray semicolon, as in "xcb;", leaves an empty name that stands for no platform.
    if (name.empty()) continue;
    if (name == "xcb") {
      plan.targets.push_back({DisplayTarget::Kind::X11, env("DISPLAY")});
    } else if (name.starts_with("wayland")) {
      // A compositor that started the program hands it a connected socket: nothing to try.
      if (!env("WAYLAND_SOCKET").empty()) plan.needs_no_display = true;
      else plan.targets.push_back({DisplayTarget::Kind::Wayland, wayland_socket(env)});
    } else {
      plan.needs_no_display = true;
    }
  }
  return plan;
}

// False for an empty list, so a caller that accepts platforms without a display must look at
// needs_no_display as well.
bool display_answers(const DisplayPlan& plan) {
  return std::any_of(plan.targets.begin(), plan.targets.end(), [](const DisplayTarget& t) {
    return t.kind == DisplayTarget::Kind::X11 ? x_answers(t.address) : socket_answers(t.address);
  });
}

// The order of the checks matters: the user's variables and the platform are looked at before
// `probe`, which may start a process and wait for it.
SceneGraphChoice choose_scene_graph(const EnvRead& env, std::string_view platform,
                                    const std::function<std::optional<GlRenderer>()>& probe) {
  if (!env("QT_QUICK_BACKEND").empty() || !env("QSG_RHI_BACKEND").empty()) return {false, "user", {}};
  if (platform == "offscreen" || platform == "minimal") return {false, "platform", {}};
  const std::optional<GlRenderer> gl = probe();
  // Without OpenGL the default scene graph cannot start at all; the software one still draws.
  if (!gl) return {true, "no_opengl", {}};
  if (software_rasteriser(gl->renderer) || software_rasteriser(gl->vendor))
    return {true, "software_rasteriser", gl->renderer};
  return {false, "hardware", gl->renderer};
}

std::optional<GlRenderer> probe_gl_renderer() {
  QOpenGLContext context;
  if (!context.create()) return std::nullopt;
  QOffscreenSurface surface;
  surface.setFormat(context.format());
  surface.create();
  // glGetString needs a current context, so a surface that cannot be made current ends the probe
  // before any query.
  if (!surface.isValid() || !context.makeCurrent(&surface)) return std::nullopt;
  QOpenGLFunctions* gl = context.functions();
  auto text = [gl](GLenum name) {
    const GLubyte* s = gl->glGetString(name);
    return s != nullptr ? std::string(reinterpret_cast<const char*>(s)) : std::string();
  };
  GlRenderer out{text(GL_RENDERER), text(GL_VENDOR)};
  context.doneCurrent();
  return out;
}

// Closing the parent's write end right after the spawn lets read report the end once the child
// exits; an open copy here would hold the loop until the deadline. The child is then killed and
// reaped whether it answered or not, so no zombie stays behind.
std::optional<GlRenderer> probe_gl_renderer_apart(std::chrono::milliseconds limit) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  pid_t pid = -1;
  const int rc = native::spawn_program(pid, "/proc/self/exe", {std::string(kGlProbeArgument)}, {-1, fds[1], -1});
  ::close(fds[1]);
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (rc == 0) {
    // Worked out anew on each pass, so interrupted polls and partial reads share one limit instead
    // of restarting it.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[512];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Bounds the memory a talkative driver can take: a read is added only while the text holds at
    // most 4096 bytes, so it never passes 4096 + 512 = 4608.
    if (n <= 0 || text.size() > 4096) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (rc != 0) return std::nullopt;
  int status = 0;
  ::kill(pid, SIGKILL);  // ended already, or stuck past the limit
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const auto line_end = text.find('\n');
  // A killed child has no normal exit and counts as no answer, even if some text arrived. For
  // "llvmpipe\nMesa\n" line_end is 8 and vendor_end 13, so the vendor is the 4 characters from 9.
  // Without a second newline the vendor is the rest of the text.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || line_end == std::string::npos) return std::nullopt;
  const auto vendor_end = text.find('\n', line_end + 1);
  return GlRenderer{text.substr(0, line_end), text.substr(line_end + 1, vendor_end - line_end - 1)};
}

// Exit status 0 goes with the two lines and 1 with no output; the parent accepts only the first.
// The flush is needed because _Exit does not write out stdio buffers.
void print_gl_renderer(int& argc, char** argv) {
  QGuiApplication app(argc, argv);
  const std::optional<GlRenderer> gl = probe_gl_renderer();
  if (gl) std::printf("%s\n%s\n", gl->renderer.c_str(), gl->vendor.c_str());
  std::fflush(stdout);
  // At once: the driver's teardown (and, in a sanitizer build, its leaks) is none of ours.
  std::_Exit(gl ? 0 : 1);
}

}  // namespace zarnik::app
