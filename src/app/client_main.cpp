// zarnik-vpn: start-up, event loop, shut-down.
#include "app/startup_error.hpp"
#include "app/window_platform.hpp"
#include "app/wiring.hpp"
#include "core/journal.hpp"
#include "features/logs/report_tasks.hpp"
#include "features/settings/settings.hpp"
#include "localization/tr.hpp"
#include "platform/os_info.hpp"
#include "platform/single_instance.hpp"
#include "window/color_scheme.hpp"
#include "window/core_window.hpp"
#include "window/main_window.hpp"
#include "window/render.hpp"
#include "window/ui_bridge.hpp"
#include "window/widgets/fonts.hpp"

#include <QGuiApplication>
#include <QIcon>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QtQml/qqmlextensionplugin.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

Q_IMPORT_QML_PLUGIN(ZarnikPlugin)

namespace {
using namespace zarnik;
using app::fail;

// SIGTERM (the session ends) and SIGINT (Ctrl+C) close the client as its window's close button
// does: the handler only writes a byte to a pipe, and the main thread, woken by it, runs the
// close handler. Closing twice is harmless: the close handler starts the shut-down once.
int stop_pipe_write = -1;

void on_stop_signal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(stop_pipe_write, &byte, 1);  // a full pipe already wakes the loop
  errno = saved;
}

// The notifier that runs `on_stop`; null when the pipe or the handlers cannot be set up. Both
// ends stay open for the process's life: a write never meets a closed reader (SIGPIPE).
std::unique_ptr<QSocketNotifier> route_stop_signals(std::function<void()> on_stop) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  const int read_end = fds[0];
  stop_pipe_write = fds[1];
  auto notifier = std::make_unique<QSocketNotifier>(read_end, QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                   [read_end, on_stop = std::move(on_stop)] {
                     char buf[64];
                     while (::read(read_end, buf, sizeof buf) > 0) {
                     }
                     on_stop();
                   });
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT})
    if (::sigaction(sig, &action, nullptr) != 0) return nullptr;
  return notifier;
}

int run(int& argc, char** argv) {
  // Errors before the language is chosen follow the desktop's language.
  set_current_language(environment_language());

  // 1. Single instance.
  native::SingleInstance instance;
  switch (instance.acquire(std::getenv("XDG_RUNTIME_DIR"))) {
    case native::SingleInstance::Outcome::Secondary: return 0;
    case native::SingleInstance::Outcome::Failed: return fail(tr("app_os_session_failed"));
    case native::SingleInstance::Outcome::Primary: break;
  }

  // 2. Storage; the journal starts with its first call right after.
  auto storage = open_storage();
  if (!storage) return app::fail_shown(argc, argv, storage.error().message);
  auto secrets_store = std::make_shared<SecretsStore>(storage->dir, storage->secrets, storage->settings);

  // 3. Device description.
  native::OsRelease os = native::read_os_release();
  DeviceDescription device{os.version_id, os.name, native::read_hostname()};
  journal_log("app", "info", "startup");

  // 4. Runtime, language, a copy of the stored account record.
  app::Runtime runtime;
  set_current_language(resolve_language(storage->settings.language));
  AppState initial = initial_state(storage->settings, storage->secrets);

  // 5. Window platform and window. Qt aborts where no display answers: tried here first.
  const app::EnvRead env = app::process_environment();
  if (const app::DisplayPlan plan = app::display_plan(env); !plan.needs_no_display && !app::display_answers(plan))
    return fail(tr("app_display_unavailable"));
  QGuiApplication app(argc, argv);
  // The scene graph is chosen before the window exists: where OpenGL rasterises on the CPU, the
  // software one, which repaints only what changed.
  const app::SceneGraphChoice scene = app::choose_scene_graph(
      env, QGuiApplication::platformName().toStdString(), [] { return app::probe_gl_renderer_apart(); });
  if (scene.software) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  journal_log("app", "info",
              fmt::format("window_scene_graph choice={} reason={} renderer=\"{}\"",
                          scene.software ? "software" : "default", scene.reason, scene.renderer));
  QGuiApplication::setApplicationName(QStringLiteral("zarnik-vpn"));
  QGuiApplication::setDesktopFileName(QStringLiteral("zarnik-vpn"));
  widgets::install_window_font();
  QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/qt/qml/Zarnik/assets/window/zarnik-vpn.png")));
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QString window_error;
  window::MainWindowHandle win = window::MainWindow::create(engine, &window_error);
  if (!win) return fail(window_error.toStdString());
  if (!window::select_text_language(*win, current_language_code())) return fail(tr("app_window_language_failed"));
  win->set_extra_rows("languageOptions", window::language_option_rows(), false);
  win->set_orbit_items(window::initial_orbit_rows());
  journal_log("app", "info", "startup_cache");

  // 6 and 7. State, service client, colour scheme, window flags.
  StateHandle state = make_shared_state(std::move(initial), secrets_store);
  if (auto err = app::wire_services(*state, runtime, device)) return fail(*err);
  win->set_system_prefers_dark(state->read_color_scheme().value_or(false));
  win->set_apps_page_available(false);
  win->set_windows_platform(false);
  {
    const settings::LinkAddresses links = settings::link_addresses();
    win->set_website_address(QString::fromStdString(links.website));
    win->set_telegram_channel_address(QString::fromStdString(links.telegram_channel));
  }

  // 8. One render, then the handlers, close last.
  app::wire_window(state, win);
  window::render_state(*win, state);
  window::CoreTimers timers(win, state, [&instance] { return instance.drain_open(); });
  const std::function<void()> on_close = window::make_close_handler(state, win);
  if (auto err = window::install_core_callbacks(*win, state, app::callback_handlers(win, timers), on_close))
    return fail(*err);
  // A signal from here on waits in the pipe until the event loop runs.
  std::unique_ptr<QSocketNotifier> stop_signals = route_stop_signals(on_close);
  if (!stop_signals) return fail(tr("app_os_session_failed"));

  // 9. Timers, tasks, the first service request.
  timers.start();
  app::start_background_tasks(state, win);

  // 10. Show and run.
  if (!win->show()) return fail(tr("app_display_unavailable"));
  app.exec();

  // Signals from here on only fill the pipe: the shut-down runs to its end.
  stop_signals.reset();
  timers.stop();
  window::remove_ui_bridge(*state);
  int status = finish_shutdown(state);
  end_report_save_dialog();  // before the blocking pool is joined
  journal_flush();  // at most 300 ms for the writer to catch up
  runtime.stop();
  // The service client's pooled connections hold timers of the runtime's services: they go
  // while the runtime still exists, whoever holds the state longer.
  state->api.reset();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && argv[1] == app::kGlProbeArgument) app::print_gl_renderer(argc, argv);
  return run(argc, argv);
}
