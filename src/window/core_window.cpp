#include "window/core_window.hpp"

#include "features/browser/browser.hpp"
#include "core/callbacks.hpp"
#include "core/core_handlers.hpp"
#include "features/connection/connection.hpp"
#include "features/devices/device_code.hpp"
#include "core/lifecycle.hpp"
#include "window/render.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <QCoreApplication>
#include <QJSValue>
#include <QQmlContext>
#include <QQmlExpression>

#include <cstring>

namespace zarnik::window {

bool select_text_language(MainWindow& window, std::string_view code) {
  QObject* root = window.root();
  QQmlContext* context = root ? qmlContext(root) : nullptr;
  if (context == nullptr || (code != "ru" && code != "en")) return false;
  // The text table is a singleton of the window's own module, reached through the window's
  // imports; the code is one of two fixed words.
  QQmlExpression select(context, root, QStringLiteral("WindowTexts.select(\"%1\")").arg(QLatin1String(code.data(), static_cast<qsizetype>(code.size()))));
  bool undefined = false;
  QVariant accepted = select.evaluate(&undefined);
  if (select.hasError()) return false;
  return accepted.toBool();
}

bool support_chat_on_screen(const MainWindow& w) {
  const QQuickWindow* qw = w.window();
  return qw != nullptr && qw->isVisible() && qw->visibility() != QWindow::Minimized && w.current_page() == 2 &&
         w.support_chat_open();
}

CallbackArg to_callback_arg(const QVariant& in) {
  QVariant v = in;
  if (v.metaType() == QMetaType::fromType<QJSValue>()) v = v.value<QJSValue>().toVariant();
  switch (v.metaType().id()) {
    case QMetaType::Bool: return v.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort: return static_cast<std::int64_t>(v.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float: return v.toDouble();
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QUrl: return v.toString().toStdString();
    default: return std::monostate{};
  }
}

WindowPort window_port(const MainWindowHandle& window) {
  WeakMainWindow weak = window;
  WindowPort port;
  port.read_text = [weak](std::string_view name) {
    auto w = weak.lock();
    return w ? w->extra_text(std::string(name).c_str()).toStdString() : std::string();
  };
  port.write_text = [weak](std::string_view name, const std::string& value) {
    if (auto w = weak.lock()) w->set_extra_text(std::string(name).c_str(), QString::fromStdString(value));
  };
  port.read_int = [weak](std::string_view name) -> std::int64_t {
    auto w = weak.lock();
    return w ? w->extra_int(std::string(name).c_str()) : 0;
  };
  port.write_int = [weak](std::string_view name, std::int64_t value) {
    if (auto w = weak.lock()) w->set_extra_int(std::string(name).c_str(), static_cast<int>(value));
  };
  port.write_bool = [weak](std::string_view name, bool value) {
    if (auto w = weak.lock()) w->set_extra_bool(std::string(name).c_str(), value);
  };
  port.write_rows = [weak](std::string_view name, const std::vector<std::string>& roles,
                           const std::vector<std::vector<std::string>>& rows) {
    auto w = weak.lock();
    if (!w) return;
    RowSet set;
    for (const auto& r : roles) set.roles.push_back(QByteArray::fromStdString(r));
    set.rows.reserve(rows.size());
    for (const auto& r : rows) {
      Row row;
      for (const auto& cell : r) row.push_back(QString::fromStdString(cell));
      set.rows.push_back(std::move(row));
    }
    w->set_extra_rows(std::string(name).c_str(), set, true);
  };
  port.raise = [weak](std::string_view name) {
    auto w = weak.lock();
    return w && w->invoke(std::string(name).c_str());
  };
  port.select_language = [weak](std::string_view code) {
    auto w = weak.lock();
    return w && select_text_language(*w, code);
  };
  port.support_chat_on_screen = [weak] {
    auto w = weak.lock();
    return w && support_chat_on_screen(*w);
  };
  return port;
}

std::optional<std::string> install_core_callbacks(MainWindow& window, const StateHandle& state,
                                                  const CallbackHandlers& handlers, std::function<void()> on_close) {
  if (auto missing = missing_handlers(handlers); !missing.empty()) {
    std::string names;
    for (auto name : missing) names += (names.empty() ? "" : ", ") + std::string(name);
    return "no handler for the window callbacks: " + names;
  }
  auto context = std::make_shared<CallbackContext>(CallbackContext{state, window_port(window.shared_from_this())});
  for_each_handler(handlers, [&](std::string_view name, const CoreCallback& handler) {
    window.install_callback(std::string(name).c_str(), [context, handler](const QVariantList& args) {
      std::vector<CallbackArg> converted;
      converted.reserve(static_cast<std::size_t>(args.size()));
      for (const auto& a : args) converted.push_back(to_callback_arg(a));
      auto result = handler(*context, converted);
      return result ? QVariant(QString::fromStdString(*result)) : QVariant();
    });
  });
  window.install_close_handler(std::move(on_close));
  return std::nullopt;
}

std::function<void()> make_close_handler(const StateHandle& state, const MainWindowHandle& window) {
  WeakMainWindow weak = window;
  return [state, weak] {
    if (!begin_close(state)) return;
    // exit(), not quit(): quit() first asks every window to close, and this one refuses.
    auto quit = [state] { state->ui.post([] { QCoreApplication::exit(0); }); };
    auto raise = [state, weak] {
      state->ui.post([weak] {
        if (auto w = weak.lock()) w->raise();
      });
    };
    boost::asio::co_spawn(state->executor, helper_stop_task(state, quit, raise), boost::asio::detached);
  };
}

CoreTimers::CoreTimers(MainWindowHandle window, StateHandle state, std::function<bool()> activation_requested)
    : window_(std::move(window)), state_(std::move(state)), activation_requested_(std::move(activation_requested)) {
  native_.setInterval(100);
  frame_.setInterval(16);
  native_.setTimerType(Qt::CoarseTimer);
  frame_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&native_, &QTimer::timeout, this, [this] { native_tick(); });
  QObject::connect(&frame_, &QTimer::timeout, this, [this] { frame_tick(); });
  if (QQuickWindow* qw = window_->window()) {
    qw->installEventFilter(this);
    QObject::connect(qw, &QWindow::visibilityChanged, this, [this] { follow_exposure(); });
  }
}

void CoreTimers::start() {
  started_ = true;
  native_.start();
  follow_exposure();
}

void CoreTimers::stop() {
  started_ = false;
  native_.stop();
  frame_.stop();
}

bool CoreTimers::eventFilter(QObject* watched, QEvent* event) {
  // Queued: the window takes in its new exposure only while it handles the event.
  if (event->type() == QEvent::Expose || event->type() == QEvent::Show || event->type() == QEvent::Hide)
    QMetaObject::invokeMethod(this, [this] { follow_exposure(); }, Qt::QueuedConnection);
  return QObject::eventFilter(watched, event);
}

void CoreTimers::follow_exposure() {
  const QQuickWindow* qw = window_->alive() ? window_->window() : nullptr;
  const bool exposed = qw != nullptr && qw->isExposed() && qw->visibility() != QWindow::Hidden &&
                       qw->visibility() != QWindow::Minimized;
  const bool run = started_ && exposed;
  if (run == frame_.isActive()) return;
  if (run) {
    frame_.start();
    return;
  }
  // One last tick tells the support chat it is off screen; the next first step is a fresh one,
  // not the whole time the window was away.
  frame_tick();
  frame_.stop();
  last_frame_.reset();
}

void CoreTimers::native_tick() {
  if (!window_->alive()) return;
  if (activation_requested_ && activation_requested_()) window_->raise();
  open_browser_handoff(state_);
  DeviceCodeTexts texts;
  std::string browser_text;
  {
    auto s = state_->lock();
    texts = tick_device_code(*s, Clock::now());
    browser_text = s->browser_request_text.value_or(std::string());
  }
  window_->set_browser_sign_in_text(QString::fromStdString(browser_text));
  window_->set_device_code(QString::fromStdString(texts.code));
  window_->set_device_code_shown(texts.shown);
  window_->set_device_code_expiry_text(QString::fromStdString(texts.expiry_text));
  window_->set_device_code_pending(texts.pending);
}

void CoreTimers::frame_tick() {
  if (!window_->alive()) return;
  const Instant now = Clock::now();
  bool expired = false;
  std::optional<Instant> started;
  bool connected = false;
  bool active = false;
  bool orbit_on = false;
  {
    auto s = state_->lock();
    expired = expire_transients(*s, now);
    connected = s->connection.connected;
    active = connected || s->connection.connecting || s->connection.reconnecting;
    started = s->connection.started_at;
    orbit_on = s->settings.orbit_enabled;
  }
  if (expired) request_ui_refresh(state_);
  std::int64_t secs = (connected && started) ? std::chrono::duration_cast<std::chrono::seconds>(now - *started).count() : 0;
  if (!shown_seconds_ || *shown_seconds_ != secs) {
    shown_seconds_ = secs;
    window_->set_connected_time_text(QString::fromStdString(connected_time_text(std::chrono::seconds(secs))));
  }

  orbit_enabled_ = window_->state_loaded();
  if (!orbit_enabled_ && home_.orbit().dragging()) home_.orbit().drag_released(home_.orbit().dragged_id());

  HomeFrameInput in;
  in.dt_seconds = last_frame_ ? std::chrono::duration<double>(now - *last_frame_).count() : 0.016;
  last_frame_ = now;
  in.connection_active = active;
  in.icons_shown = window_->current_page() == 0 && window_->state_loaded() && orbit_on;
  QObject* root = window_->root();
  in.room.horizontal = root->property("orbitRoomHorizontal").toDouble();
  in.room.vertical = root->property("orbitRoomVertical").toDouble();
  home_.step(in);
  window_->set_blob_level(home_.blob_level());
  if (home_.outline_changed()) window_->set_home_outline_path(QString::fromStdString(home_.outline()));
  window_->set_orbit_items(orbit_rows(home_));

  bool on_screen = support_chat_on_screen(*window_);
  if (on_screen != support_on_screen_) {
    support_on_screen_ = on_screen;
    if (const auto& visibility = state_->wiring.support_chat_visibility) visibility(state_, on_screen);
  }
}

void install_orbit_drag_handlers(CallbackHandlers& handlers, CoreTimers& timers) {
  handlers.pointer_drag_moved = [&timers](CallbackContext&, const std::vector<CallbackArg>& a) {
    auto id = arg_int(a, 0);
    auto x = arg_number(a, 1);
    auto y = arg_number(a, 2);
    if (id && x && y && *id >= 0 && *id < OrbitMotion::kIcons && timers.orbit_enabled())
      timers.home_frame().orbit().drag_moved(static_cast<int>(*id), *x, *y, monotonic_seconds());
    return std::optional<std::string>();
  };
  handlers.pointer_drag_released = [&timers](CallbackContext&, const std::vector<CallbackArg>& a) {
    if (auto id = arg_int(a, 0); id && *id >= 0 && *id < OrbitMotion::kIcons)
      timers.home_frame().orbit().drag_released(static_cast<int>(*id));
    return std::optional<std::string>();
  };
}

double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

RowSet orbit_rows(const HomeFrame& frame) {
  RowSet set = initial_orbit_rows();
  for (std::size_t k = 0; k < set.rows.size() && k < frame.icons().size(); ++k) {
    const OrbitIcon& icon = frame.icons()[k];
    set.rows[k] = {QString(), icon.kind, icon.fade, icon.size, icon.x, icon.y};
  }
  return set;
}

}  // namespace zarnik::window
