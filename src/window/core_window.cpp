/*
 * Joins the Qt window to the core in both directions. Window callbacks arrive as QVariants, are
 * converted and go to the core's handlers with one shared context; the core reaches back through
 * closures that hold the window weakly. Two timers carry the rest: a slow one that runs from
 * start() to stop(), and a frame one that follow_exposure() runs only while Home is in view or its
 * motion is still coming to rest. Shared state is copied out under its lock, and the window is
 * written after the lock is released.
 */
#include "window/core_window.hpp"

#include "features/browser/browser.hpp"
#include "core/callbacks.hpp"
#include "core/core_handlers.hpp"
#include "features/connection/connection.hpp"
#include "features/devices/device_code.hpp"
#include "core/lifecycle.hpp"
#include "window/render.hpp"
#include "window/widgets/shaded_items.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJSValue>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQmlContext>
#include <QQmlExpression>
#include <QSGRendererInterface>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace zarnik::window {

// Runs the selection as a QML expression in the root item's context. False comes back for a
// missing root, another code, a script error, or a select() that itself answers nothing or false.
// The code goes into the script text as it is, so a new language has to be added to the check
// first.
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

// Qt counts a minimized window as visible, hence the separate test. A window covered by another
// one still counts as on screen here.
bool support_chat_on_screen(const MainWindow& w) {
  const QQuickWindow* qw = w.window();
  return qw != nullptr && qw->isVisible() && qw->visibility() != QWindow::Minimized && w.current_page() == 2 &&
         w.support_chat_open();
}

// Narrows a QML argument to the few types handlers know. A JavaScript value is unwrapped first,
// since its wrapper type matches no case below. An Int 3 gives an integer, 2.5 a double, a URL its
// text; null, undefined, lists and objects give monostate.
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

// Gives the core named access to the window without owning it. With the window gone, reads give an
// empty text, 0 or false, and writes do nothing. No closure posts to the main thread, so the
// caller must already be on it. Names are copied to a std::string because a string_view need not
// end in a zero byte.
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
  // Cells are passed as text in the order given. Row lengths are not compared with the number of
  // roles; the caller keeps them equal.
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

// Returns nothing on success, or a message naming the missing handlers. The check comes before the
// first install, so a failure leaves no callback installed. The window must be owned by a
// shared_ptr, or shared_from_this() throws.
std::optional<std::string> install_core_callbacks(MainWindow& window, const StateHandle& state,
                                                  const CallbackHandlers& handlers, std::function<void()> on_close) {
  if (auto missing = missing_handlers(handlers); !missing.empty()) {
    std::string names;
    for (auto name : missing) names += (names.empty() ? "" : ", ") + std::string(name);
    return "no handler for the window callbacks: " + names;
  }
  // The installed callbacks share this one context. Its port holds the window weakly, so the
  // window does not keep itself alive through its own callbacks.
  auto context = std::make_shared<CallbackContext>(CallbackContext{state, window_port(window.shared_from_this())});
  for_each_handler(handlers, [&](std::string_view name, const CoreCallback& handler) {
    // The handler is copied into the closure, so changing handlers after this call has no effect
    // on the window.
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

// The returned handler only starts the close: when begin_close() agrees, the helper is stopped on
// the core's executor and the main thread stays free. The task gets two ways to end, leaving the
// program or raising the window, and both post back to the main thread.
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

// Sets the timers up without starting them: about 10 slow ticks and 62 frame ticks a second (1000
// / 16). The window handle must be set, as it is used right away.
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
    follow_renderer();
  }
  // A page or a panel over Home, Home back on screen, the support chat opened or closed: queued,
  // the window is still busy with its bindings when it says so.
  if (QObject* root = window_->root()) {
    const QMetaObject* type = root->metaObject();
    // The notify signals are found by name at run time, so both ends are connected as meta
    // methods. follow_exposure() must stay a slot with this exact signature, or the lookup gives
    // -1 and the connections fail.
    const QMetaMethod follow = metaObject()->method(metaObject()->indexOfSlot("follow_exposure()"));
    for (const char* name : {"currentPage", "modalLayerShown", "supportChatOpen"}) {
      const int index = type->indexOfProperty(name);
      if (index >= 0 && type->property(index).hasNotifySignal())
        QObject::connect(root, type->property(index).notifySignal(), this, follow, Qt::QueuedConnection);
    }
  }
}

// The renderer is known once the scene graph has drawn; OpenGL names its driver only on the
// render thread, with its context current, so the first frame there reads it and hands it over.
void CoreTimers::follow_renderer() {
  QQuickWindow* qw = window_->window();
  renderer_hook_ = QObject::connect(
      qw, &QQuickWindow::beforeRendering, this,
      [this, qw] {
        // Frames can go on arriving until the queued disconnect below has run; the exchange lets
        // just the first one through.
        if (renderer_asked_.exchange(true)) return;
        const QSGRendererInterface* ri = qw->rendererInterface();
        const bool software = ri != nullptr && ri->graphicsApi() == QSGRendererInterface::Software;
        QString name = software ? QStringLiteral("software") : QString();
        if (ri != nullptr && ri->graphicsApi() == QSGRendererInterface::OpenGL) {
          if (QOpenGLContext* gl = QOpenGLContext::currentContext()) {
            if (const auto* text = gl->functions()->glGetString(GL_RENDERER))
              name = QString::fromLatin1(reinterpret_cast<const char*>(text));
          }
        }
        // Goes back to this object's own thread before touching its members. With a graphics API
        // other than the two above, the name arrives empty.
        QMetaObject::invokeMethod(
            this,
            [this, software, name] {
              QObject::disconnect(renderer_hook_);
              renderer_name_ = name.toStdString();
              home_.orbit().set_drift_step(drift_step_for(software, renderer_name_));
            },
            Qt::QueuedConnection);
      },
      Qt::DirectConnection);
}

// started_ comes first, because follow_exposure() starts the frame timer only when it is set.
void CoreTimers::start() {
  started_ = true;
  native_.start();
  follow_exposure();
}

// With started_ cleared, a queued follow_exposure() that arrives later does not start the frame
// timer again.
void CoreTimers::stop() {
  started_ = false;
  native_.stop();
  frame_.stop();
  if (filter_installed_) QCoreApplication::instance()->removeNativeEventFilter(this);
  filter_installed_ = false;
}

// Uses the root item unchecked, so call it only with a live window. A root without modalLayerShown
// reads as no layer open.
bool CoreTimers::home_on_screen() const {
  return window_->current_page() == 0 && !window_->root()->property("modalLayerShown").toBool();
}

// Asks the display server to report when the window is wholly covered; it says so only when
// asked. Other display servers than X have no such report: the window only stops when hidden.
void CoreTimers::watch_visibility() {
  if (visibility_watched_) return;
  // Set before the early returns, so that on other display servers the attempt is made once and
  // not at each exposure.
  visibility_watched_ = true;
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (connection == nullptr) return;
  const auto id = static_cast<xcb_window_t>(window_->window()->winId());
  // Setting an event mask replaces the whole mask this client has on the window. The present one
  // is read first and the visibility bit added, or Qt would stop getting its other events.
  xcb_get_window_attributes_reply_t* attributes =
      xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id), nullptr);
  if (attributes == nullptr) return;
  const std::uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
  std::free(attributes);
  xcb_change_window_attributes(connection, id, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(connection);
  QCoreApplication::instance()->installNativeEventFilter(this);
  filter_installed_ = true;
}

// Picks out visibility events of this one window and always returns false, so Qt still handles
// each event as usual.
bool CoreTimers::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (type != "xcb_generic_event_t" || message == nullptr || !window_->alive()) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The top bit marks an event sent by a client: 0x8F & 0x7F gives 0x0F, the code of
  // VisibilityNotify.
  if ((event->response_type & 0x7f) != XCB_VISIBILITY_NOTIFY) return false;
  const auto* visibility = static_cast<const xcb_visibility_notify_event_t*>(message);
  if (visibility->window != static_cast<xcb_window_t>(window_->window()->winId())) return false;
  const bool obscured = visibility->state == XCB_VISIBILITY_FULLY_OBSCURED;
  if (obscured != obscured_) {
    obscured_ = obscured;
    QMetaObject::invokeMethod(this, &CoreTimers::follow_exposure, Qt::QueuedConnection);
  }
  return false;
}

bool CoreTimers::eventFilter(QObject* watched, QEvent* event) {
  // Queued: the window takes in its new exposure only while it handles the event.
  if (event->type() == QEvent::Expose || event->type() == QEvent::Show || event->type() == QEvent::Hide)
    QMetaObject::invokeMethod(this, [this] { follow_exposure(); }, Qt::QueuedConnection);
  return QObject::eventFilter(watched, event);
}

// Works out afresh whether the frame timer should run, so window events and both ticks can call it
// freely. The support chat is looked at first, because it can open or close without changing the
// timer, and then the function returns early.
void CoreTimers::follow_exposure() {
  if (started_) follow_support();
  const QQuickWindow* qw = window_->alive() ? window_->window() : nullptr;
  const bool exposed = qw != nullptr && qw->isExposed() && qw->visibility() != QWindow::Hidden &&
                       qw->visibility() != QWindow::Minimized;
  if (exposed) watch_visibility();
  bool moving = exposed && home_on_screen();
  if (exposed && !moving) {
    // Off Home the tick runs on until what it moves has come to rest where the state puts it.
    bool active = false;
    bool orbit_on = false;
    {
      auto s = state_->lock();
      active = s->connection.connected() || s->connection.connecting() || s->connection.reconnecting();
      orbit_on = s->settings.orbit_enabled;
    }
    // The second argument is the same condition as icons_shown in frame_tick(). Keep the two
    // alike, or the motion is measured against a target it is not heading for.
    moving = !home_.settled(active, window_->current_page() == 0 && window_->state_loaded() && orbit_on);
  }
  const bool run = started_ && exposed && !obscured_ && moving;
  if (run == frame_.isActive()) return;
  if (run) {
    frame_.start();
    return;
  }
  // One last tick tells the support chat it is off screen; the next first step is a fresh one,
  // not the whole time the tick was paused.
  frame_.stop();
  // The timer is already stopped here, which keeps frame_tick() from calling back into this
  // function.
  frame_tick();
  last_frame_.reset();
}

// Goes on while the window is hidden or covered, so activation requests and the device code do not
// wait for frames.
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
  // While the frame timer runs, frame_tick() does these two jobs; here the slow tick takes them
  // over.
  if (!frame_.isActive()) {
    bool expired = false;
    {
      auto s = state_->lock();
      expired = expire_transients(*s, Clock::now());
    }
    if (expired) request_ui_refresh(state_);
    follow_support();
  }
  // Some changes come without a window signal, such as a connection starting while another page is
  // open. This picks them up within about 100 ms.
  if (started_) follow_exposure();
}

// Reports changes only, so both ticks can call it each time. A closed window counts as off screen.
void CoreTimers::follow_support() {
  const bool on_screen = window_->alive() && support_chat_on_screen(*window_);
  if (on_screen != support_on_screen_) {
    support_on_screen_ = on_screen;
    if (const auto& visibility = state_->wiring.support_chat_visibility) visibility(state_, on_screen);
  }
}

// Finds the item that draws the outline by walking the item tree, and remembers it, so the walk
// repeats only while none is known. With no such item the points are dropped and the next frame
// tick tries again.
void CoreTimers::push_outline() {
  if (!outline_item_) {
    QQuickWindow* qw = window_->window();
    if (qw == nullptr) return;
    std::vector<QQuickItem*> pending{qw->contentItem()};
    while (!pending.empty() && !outline_item_) {
      QQuickItem* item = pending.back();
      pending.pop_back();
      outline_item_ = qobject_cast<widgets::ShadedOutline*>(item);
      for (QQuickItem* child : item->childItems()) pending.push_back(child);
    }
    if (!outline_item_) return;
  }
  std::array<QPointF, kOutlinePoints> points;
  for (std::size_t i = 0; i < points.size(); ++i)
    points[i] = QPointF(home_.outline_points()[i].x, home_.outline_points()[i].y);
  outline_item_->set_points(points);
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
    connected = s->connection.connected();
    active = connected || s->connection.connecting() || s->connection.reconnecting();
    started = s->connection.started_at();
    orbit_on = s->settings.orbit_enabled;
  }
  if (expired) request_ui_refresh(state_);
  // Whole seconds, cut down: 61.9 s gives 61, and no connection gives 0. The text is written only
  // when this number changes, about once in 62 ticks.
  std::int64_t secs = (connected && started) ? std::chrono::duration_cast<std::chrono::seconds>(now - *started).count() : 0;
  if (!shown_seconds_ || *shown_seconds_ != secs) {
    shown_seconds_ = secs;
    window_->set_connected_time_text(QString::fromStdString(connected_time_text(std::chrono::seconds(secs))));
  }

  // The drag handler ignores moves while this is false, so an icon still held at that moment is
  // let go.
  orbit_enabled_ = window_->state_loaded();
  if (!orbit_enabled_ && home_.orbit().dragging()) home_.orbit().drag_released(home_.orbit().dragged_id());

  HomeFrameInput in;
  // Real time since the last tick: one that comes after 40 ms moves things by 0.040 s, and the
  // speed stays even. The first tick takes the timer's own 16 ms.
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
  // The drawn outline gets the points themselves; a new button (Home shown again) gets them
  // on its first tick.
  if (home_.outline_changed() || !outline_item_) push_outline();
  // Rows are rebuilt only when an icon changed, which spares QML a model update on each frame.
  if (!written_icons_ || *written_icons_ != home_.icons()) {
    written_icons_ = home_.icons();
    window_->set_orbit_items(orbit_rows(home_));
  }

  follow_support();
  // Lets the timer stop itself once the motion has settled off Home. In the last tick, made by
  // follow_exposure() itself, the timer is no longer active and the call is left out.
  if (frame_.isActive()) follow_exposure();
}

// Call this before install_core_callbacks(), which copies the handlers. The closures keep a plain
// reference to timers, so it has to outlive them.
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
    // Unlike a move, a release does not ask orbit_enabled(), so a drag that began earlier can
    // still end.
    if (auto id = arg_int(a, 0); id && *id >= 0 && *id < OrbitMotion::kIcons)
      timers.home_frame().orbit().drag_released(static_cast<int>(*id));
    return std::optional<std::string>();
  };
}

// Counts from an arbitrary start and does not step back, so only the difference between two values
// means anything.
double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The initial rows bring the roles and the row count. Rows beyond the number of icons keep their
// initial values.
RowSet orbit_rows(const HomeFrame& frame) {
  RowSet set = initial_orbit_rows();
  for (std::size_t k = 0; k < set.rows.size() && k < frame.icons().size(); ++k) {
    const OrbitIcon& icon = frame.icons()[k];
    // The cells replace the whole row, so they have to follow the role order of
    // initial_orbit_rows().
    set.rows[k] = {QString(), icon.kind, icon.fade, icon.size, icon.x, icon.y};
  }
  return set;
}

}  // namespace zarnik::window
