// zarnik-vpn: start-up, event loop, shut-down.
#include "core/journal.hpp"
#include "features/logs/report_tasks.hpp"
#include "localization/tr.hpp"
#include "core/app_state.hpp"
#include "service/api_client.hpp"
#include "service/profiles.hpp"
#include "features/account/account.hpp"
#include "core/callbacks.hpp"
#include "core/core_handlers.hpp"
#include "features/settings/window_settings.hpp"
#include "features/connection/connection.hpp"
#include "features/session/session.hpp"
#include "core/lifecycle.hpp"
#include "features/locations/locations.hpp"
#include "features/billing/billing.hpp"
#include "features/routing/routing.hpp"
#include "features/logs/logs.hpp"
#include "features/settings/settings.hpp"
#include "features/devices/device_code.hpp"
#include "features/subscription/subscription.hpp"
#include "features/support/support.hpp"
#include "platform/os_info.hpp"
#include "platform/single_instance.hpp"
#include "window/account_window.hpp"
#include "window/color_scheme.hpp"
#include "window/core_window.hpp"
#include "window/main_window.hpp"
#include "window/render.hpp"
#include "window/subscription_qr.hpp"
#include "window/ui_bridge.hpp"
#include "window/widgets/fonts.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <QGuiApplication>
#include <QIcon>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

Q_IMPORT_QML_PLUGIN(ZarnikPlugin)

namespace {
using namespace zarnik;

// "Error: " and the text in double quotes, on standard error; exit status 1.
int fail(const std::string& text) {
  std::string quoted;
  for (char c : text) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    if (c == '\n') {
      quoted += "\\n";
      continue;
    }
    quoted.push_back(c);
  }
  std::fprintf(stderr, "Error: \"%s\"\n", quoted.c_str());
  return 1;
}

// The window platform cannot start without a display; Qt would abort instead of failing.
bool display_available() {
  for (const char* v : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
    const char* s = std::getenv(v);
    if (s != nullptr && *s != '\0') return true;
  }
  return false;
}

// The asynchronous runtime: one io_context on a few threads, and a pool for blocking work.
class Runtime {
 public:
  Runtime() : work_(boost::asio::make_work_guard(io_)), pool_(2) {
    unsigned n = std::thread::hardware_concurrency();
    n = n < 2 ? 2 : (n > 4 ? 4 : n);
    for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Runtime() { stop(); }
  void stop() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
    pool_.stop();
    pool_.join();
  }
  boost::asio::io_context& io() { return io_; }
  boost::asio::thread_pool& pool() { return pool_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::thread_pool pool_;
  std::vector<std::thread> threads_;
};

std::optional<std::string> build_api_client(SharedState& state, const DeviceDescription& device) {
  auto client = api::new_api_client(device.os_version_id, device.os_name, device.host_name);
  if (!client) return client.error().message;
  state.api = client.value();
  return std::nullopt;
}

// The account side and connection control reach each other through these hooks.
void wire_account_and_connection(const StateHandle& state) {
  session_hooks().disconnect_tunnel = disconnect_state_tunnel;
  session_hooks().start_vpn_operation = [](StateHandle s, std::uint64_t operation, Profile profile,
                                           RoutingInForce routing) {
    start_vpn_operation(s, operation, false, std::move(profile), std::move(routing));
  };
  connection_lookups().country_code_for_name = [](std::string_view name) { return api::country_code_for_name(name); };
  core_hooks().reset_session_state = reset_session_state;
  install_connection_control(state);
}

bool session_stored(const StateHandle& state) { return state->lock()->session.has_value(); }

void register_account_and_connection_callbacks() {
  using Args = std::vector<CallbackArg>;
  register_core_callback("connectToggled", [](CallbackContext& c, const Args&) {
    on_connect_toggled(c.state);
    return std::optional<std::string>();
  });
  register_core_callback("lteModeToggled", [](CallbackContext& c, const Args&) {
    on_lte_mode_toggled(c.state);
    return std::optional<std::string>();
  });
}

// The periodic housekeeping and the first service request.
void start_background_tasks(const StateHandle& state, window::WeakMainWindow weak) {
  HousekeepingCalls calls;
  calls.start_session = start_session_task;
  calls.start_account_refresh = [](const StateHandle& s) { start_account_refresh(s, RefreshMode::Quiet); };
  calls.show_color_scheme = [weak](bool dark) {
    post_to_ui([weak, dark] {
      if (auto w = weak.lock()) w->set_system_prefers_dark(dark);
    });
  };
  start_housekeeping(state, std::move(calls));
  if (session_stored(state)) start_account_refresh(state, RefreshMode::Quiet);
  else start_session_task(state);
}

int run(int argc, char** argv) {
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
  if (!storage) return fail(storage.error().message);
  auto secrets_store = std::make_shared<SecretsStore>(storage->dir, storage->secrets, storage->settings);

  // 3. Device description.
  native::OsRelease os = native::read_os_release();
  DeviceDescription device{os.version_id, os.name, native::read_hostname()};
  journal_log("app", "info", "startup");

  // 4. Runtime, language, a copy of the stored account record.
  Runtime runtime;
  set_current_language(resolve_language(storage->settings.language));
  AppState initial = initial_state(storage->settings, storage->secrets);

  // 5. Window platform and window.
  if (!display_available()) return fail(tr("app_display_unavailable"));
  QGuiApplication app(argc, argv);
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
  state->executor = runtime.io().get_executor();
  state->blocking_pool = &runtime.pool();
  state->read_color_scheme = [] { return window::read_portal_prefers_dark(); };
  // The service client.
  if (!core_hooks().new_api_client) core_hooks().new_api_client = build_api_client;
  if (auto err = core_hooks().new_api_client(*state, device)) return fail(*err);
  wire_account_and_connection(state);
  bool dark = state->read_color_scheme().value_or(false);
  {
    auto s = state->lock();
    s->system_prefers_dark = dark;
    s->last_color_scheme_read = Clock::now();
  }
  win->set_system_prefers_dark(dark);
  win->set_apps_page_available(false);
  win->set_windows_platform(false);
  {
    const settings::LinkAddresses links = settings::link_addresses();
    win->set_website_address(QString::fromStdString(links.website));
    win->set_telegram_channel_address(QString::fromStdString(links.telegram_channel));
  }

  // 8. One render, then the handlers, close last.
  window::install_ui_bridge(win);
  session_hooks().clear_link_entry = [weak = window::WeakMainWindow(win)] {
    post_to_ui([weak] {
      if (auto w = weak.lock()) w->set_subscription_link_input(QString());
    });
  };
  window::render_state(*win, state);
  window::CoreTimers timers(win, state, [&instance] { return instance.drain_open(); });
  register_builtin_core_callbacks();
  locations::register_location_callbacks();
  billing::register_billing_callbacks();
  routing::register_routing_callbacks();
  support::register_support_callbacks();
  register_account_and_connection_callbacks();
  account::register_account_callbacks();
  window::install_account_window_hooks(win);
  subscription::register_subscription_callbacks();
  // The reset of the subscription page opens the billing of the reset.
  subscription::billing_starters().start_billing_task = [](const StateHandle& s) {
    billing::open_billing_section(s, BillingSection::Traffic);
  };
  subscription::billing_starters().start_billing_flow = billing::start_billing_flow;
  devices::register_device_code_callbacks();
  window::register_add_device_callbacks(win);
  register_report_callbacks();
  logs::register_logs_callbacks();
  window::register_orbit_drag_callbacks(timers);
  window::install_core_callbacks(*win, state, window::make_close_handler(state, win));

  // 9. Timers, tasks, the first service request.
  timers.start();
  if (!core_hooks().start_tasks) core_hooks().start_tasks = [weak = window::WeakMainWindow(win)](StateHandle st) {
    start_background_tasks(st, weak);
  };
  core_hooks().start_tasks(state);

  // 10. Show and run.
  if (!win->show()) return fail(tr("app_display_unavailable"));
  app.exec();

  timers.stop();
  window::remove_ui_bridge();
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

int main(int argc, char** argv) { return run(argc, argv); }
