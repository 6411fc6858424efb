#pragma once
// The client's one shared state. `AppState` is the plain record; `SharedState` holds it behind
// one mutex together with the things that live beside it (stored records, runtime, refresh flag).
// Every writer locks, changes, unlocks, then calls request_ui_refresh. No lock across a wait.
#include "core/account_records.hpp"
#include "core/account_state.hpp"
#include "core/async_mutex.hpp"
#include "core/billing_state.hpp"
#include "core/browser_state.hpp"
#include "core/clock.hpp"
#include "core/connection_state.hpp"
#include "core/device_code_state.hpp"
#include "core/notice.hpp"
#include "core/ping_state.hpp"
#include "core/routing_state.hpp"
#include "core/settings_records.hpp"
#include "core/storage.hpp"
#include "core/tunnel_status.hpp"
#include "core/wiring.hpp"
#include "core/support_state.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace boost::asio {
class thread_pool;
}

namespace zarnik {

class ApiClient;      // the service API client
class TunnelClient;   // the client's side of the tunnel helper

// Wall-clock milliseconds since the Unix epoch.
std::uint64_t wall_clock_ms();

// ---- the state ----

struct AppState {
  // generations and counters
  std::uint64_t session_generation = 0;
  std::uint64_t request_generation = 0;
  std::uint64_t refresh_generation = 0;
  std::uint32_t signed_in_notice_serial = 0;    // a change restarts the signed-in notice
  std::uint32_t completed_load_refreshes = 0;   // by the load button (RefreshMode::Load)
  std::uint32_t completed_retry_refreshes = 0;  // by the retry button (RefreshMode::Retry)

  bool closing = false;
  ConnectionState connection;

  // settings and stored-account view
  Settings settings;
  AppListKind app_list_kind = AppListKind::Excluded;  // not stored
  std::optional<std::string> session;
  std::optional<std::string> subscription;
  std::optional<std::string> imported_subscription;
  std::optional<Account> account;
  ProfileList profiles = make_profile_list();
  std::optional<std::uint64_t> profile_cache_time_ms;
  std::string location_search;

  // account requests
  bool account_request_running = false;
  bool account_busy = false;  // rendered as account-refresh-running
  bool account_refresh_running = false;
  bool account_fetched = false;  // the running refresh has its account answer
  bool signing_out = false;
  bool device_removal_running = false;
  std::uint64_t device_removal_key = 0;  // which removal task owns device_removal_running
  RefreshMode refresh_mode = RefreshMode::Quiet;  // of the running refresh
  std::optional<Instant> refresh_started_at;
  std::optional<Instant> last_session_attempt;
  std::optional<std::string> status_text;
  std::string load_error_text;
  TransientMessage transient_message;

  // browser and code requests
  bool request_pending = false;
  RequestKind request_kind = RequestKind::Browser;
  std::string request_label;
  std::optional<BrowserHandoff> browser_handoff;
  std::optional<std::string> browser_request_text;
  std::optional<std::string> link_device_code;
  DeviceCodeState device_code;

  StatusNotice notice;

  // locations
  std::map<std::string, PingState> pings;
  bool pings_checking = false;
  std::uint64_t ping_round = 0;
  std::uint32_t answered_ping_rounds = 0;

  BillingState billing;
  SupportState support;
  ProcessPickerState picker;

  bool report_busy = false;
};

// Notices: text and kind with a deadline of now + 6 s (10 s for an error). Call with the lock held.
void set_notice(AppState& state, const std::string& text, NoticeKind kind);
void set_notice_owned(AppState& state, std::string text, NoticeKind kind);

// ---- the shared object ----

class SharedState;
using StateHandle = std::shared_ptr<SharedState>;

// The AppState lock. Move-only; unlocks when it goes away.
class StateLock {
 public:
  StateLock(std::mutex& m, AppState& s) : lock_(m), state_(&s) {}
  AppState* operator->() const { return state_; }
  AppState& operator*() const { return *state_; }
  void unlock() { lock_.unlock(); }

 private:
  std::unique_lock<std::mutex> lock_;
  AppState* state_;
};

// The registered live support stream task.
struct SupportStreamSlot {
  std::mutex mutex;
  std::optional<std::uint64_t> generation;
  std::uint64_t task_id = 0;     // which spawn is registered
  std::function<void()> abort;  // cancels the registered task at its current wait
  bool chat_on_screen = false;  // as the window last reported it
};

// A single-permit wake-up: a raise with nobody waiting is kept for the next wait.
class PermitSignal {
 public:
  void raise();
  // Takes the stored permit, if any.
  bool try_take();
  // Hands a waiter that runs once the signal is raised (or at once when a permit is stored).
  void on_raise(std::function<void()> waiter);
  // Forgets a waiter that was not woken (its wait ended otherwise).
  void clear_waiter();

 private:
  std::mutex m_;
  bool permit_ = false;
  std::function<void()> waiter_;
};

// ---- the bridge to the UI thread (installed by the window side) ----

// Posts a closure to the main thread; returns false when no event loop takes it.
using UiPoster = std::function<bool(std::function<void()>)>;
// Renders the whole state into the window; runs on the main thread.
using UiRenderer = std::function<void(const StateHandle&)>;

// The state's way to the main thread: installed before the first render, removed before the
// shut-down; any thread.
class UiLink {
 public:
  void install(UiPoster poster, UiRenderer renderer);
  // Later posts are dropped.
  void remove();
  // Runs fn on the main thread later; false when no event loop takes it (fn is dropped).
  bool post(std::function<void()> fn) const;
  UiRenderer renderer() const;

 private:
  mutable std::mutex mutex_;
  UiPoster poster_;
  UiRenderer renderer_;
};

class SharedState : public std::enable_shared_from_this<SharedState> {
 public:
  SharedState(AppState initial, std::shared_ptr<SecretsStore> secrets);

  StateLock lock() { return StateLock(mutex_, state_); }

  SecretsStore& secrets() { return *secrets_; }
  const std::shared_ptr<SecretsStore>& secrets_ptr() const { return secrets_; }

  // Held by every task that rewrites account.json or settings.json with the matching state.
  AsyncMutex storage_lock;
  // Set outside the mutex by request_ui_refresh.
  std::atomic<bool> ui_refresh_pending{false};

  // Runtime of background tasks and the pool for blocking work; set once at start-up.
  boost::asio::any_io_executor executor;
  boost::asio::thread_pool* blocking_pool = nullptr;

  std::shared_ptr<ApiClient> api;
  std::shared_ptr<TunnelClient> tunnel;

  SupportStreamSlot support_stream_slot;
  PermitSignal support_retry_signal;

  // The settings portal's colour scheme (true: prefer dark; nothing: no answer). Blocking; set
  // by the start-up, callable from any thread.
  std::function<std::optional<bool>()> read_color_scheme;

  // The bridge to the main thread, installed by the window side.
  UiLink ui;
  // What the parts lend each other; filled by the start-up before the first task.
  Wiring wiring;

 private:
  std::mutex mutex_;
  AppState state_;
  std::shared_ptr<SecretsStore> secrets_;
};

StateHandle make_shared_state(AppState initial, std::shared_ptr<SecretsStore> secrets);

// Asks for one render on the main thread; all requests before it runs are served by it.
// Any thread; never blocks. Call after releasing the AppState lock.
void request_ui_refresh(const StateHandle& state);

// Locks, sets a kind-0 notice, unlocks, requests a refresh.
void post_notice(const StateHandle& state, const std::string& text);

}  // namespace zarnik
