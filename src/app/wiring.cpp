/*
 * Puts the program's parts together: threads for asynchronous work, services hung on the shared
 * state, and the functions by which features reach each other and the window. The services come
 * first, since the tasks started last run on the executor and client stored in the state. Features
 * do not call each other directly here; they are lent functions through the state's wiring. The
 * window's callbacks are gathered into one set that each feature adds to.
 */
#include "app/wiring.hpp"

#include "features/account/account.hpp"
#include "features/billing/billing.hpp"
#include "features/connection/connection.hpp"
#include "features/devices/device_code.hpp"
#include "features/locations/locations.hpp"
#include "features/logs/logs.hpp"
#include "features/routing/routing.hpp"
#include "features/session/session.hpp"
#include "features/settings/window_settings.hpp"
#include "features/subscription/subscription.hpp"
#include "features/support/support.hpp"
#include "service/api_client.hpp"
#include "window/account_window.hpp"
#include "window/color_scheme.hpp"
#include "window/subscription_qr.hpp"
#include "window/ui_bridge.hpp"

namespace zarnik::app {

// The work guard keeps io_.run() from returning while nothing is queued, so the threads survive
// idle times. Their number is held between 2 and 4: an unknown count, reported as 0, gives 2, and
// 16 cores give 4. The blocking pool has two threads of its own.
Runtime::Runtime() : work_(boost::asio::make_work_guard(io_)), pool_(2) {
  unsigned n = std::thread::hardware_concurrency();
  n = n < 2 ? 2 : (n > 4 ? 4 : n);
  for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { io_.run(); });
}

// Handlers still queued on the io_context are abandoned, not drained. A second call, such as the
// destructor's after an explicit stop, finds no threads left to join. It must not run on one of
// the runtime's own threads, which would then join itself.
void Runtime::stop() {
  work_.reset();
  io_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  pool_.stop();
  pool_.join();
}

// The state must already be owned by a shared pointer, as shared_from_this requires. It borrows
// the pool by address, so the runtime has to outlive its use. When the client cannot be built, the
// function returns before any connection or feature wiring is set.
std::optional<std::string> wire_services(SharedState& state, Runtime& runtime, const DeviceDescription& device) {
  state.executor = runtime.io().get_executor();
  state.blocking_pool = &runtime.pool();
  state.read_color_scheme = [] { return window::read_portal_prefers_dark(); };
  auto client = api::new_api_client(device.os_version_id, device.os_name, device.host_name);
  if (!client) return client.error().message;
  state.api = client.value();

  // Connection control: the tunnel client, the close and exit stops of the core, the connect and
  // disconnect of the account side.
  install_connection_control(state.shared_from_this());
  Wiring& wiring = state.wiring;
  // A failed stop at close ends the session-bound state as the session does.
  wiring.reset_session_state = reset_session_state;
  // The reset of the subscription page opens the billing of the reset.
  wiring.billing.open_reset = [](const StateHandle& s) { billing::open_billing_section(s, BillingSection::Traffic); };
  wiring.billing.start_flow = billing::start_billing_flow;
  // The support chat's live stream follows the chat on screen, the session and the close.
  wiring.support_chat_visibility = [](StateHandle s, bool on_screen) { support::start_support_stream(s, on_screen); };
  wiring.follow_support_stream = support::follow_support_stream;
  return std::nullopt;
}

void wire_window(const StateHandle& state, const window::MainWindowHandle& win) {
  window::install_ui_bridge(*state, win);
  window::install_window_actions(state->wiring.window, win);
}

CallbackHandlers callback_handlers(const window::MainWindowHandle& win, window::CoreTimers& timers) {
  CallbackHandlers h;
  install_builtin_handlers(h);
  connection::install_handlers(h);
  locations::install_handlers(h);
  routing::install_handlers(h);
  account::install_handlers(h);
  subscription::install_handlers(h);
  billing::install_handlers(h);
  devices::install_handlers(h);
  support::install_handlers(h);
  logs::install_handlers(h);
  window::install_add_device_handler(h, win);
  window::install_orbit_drag_handlers(h, timers);
  return h;
}

void start_background_tasks(const StateHandle& state, const window::WeakMainWindow& weak) {
  HousekeepingCalls calls;
  calls.start_session = start_session_task;
  calls.start_account_refresh = [](const StateHandle& s) { start_account_refresh(s, RefreshMode::Quiet); };
  // The window is locked only when the posted call runs, not when it is queued, so a change that
  // arrives after the window has gone does nothing.
  calls.show_color_scheme = [state, weak](bool dark) {
    state->ui.post([weak, dark] {
      if (auto w = weak.lock()) w->set_system_prefers_dark(dark);
    });
  };
  start_housekeeping(state, std::move(calls));
  // The answer is copied into a bool so that the temporary lock ends with this statement, before
  // either task starts and may want the state itself.
  const bool session_stored = state->lock()->session.has_value();
  if (session_stored) start_account_refresh(state, RefreshMode::Quiet);
  else start_session_task(state);
}

}  // namespace zarnik::app
