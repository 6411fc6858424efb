#include "window/core_window.hpp"

#include "main/callbacks.hpp"
#include "main/core_handlers.hpp"
#include "main/lifecycle.hpp"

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
  port.raise = [weak](std::string_view name) {
    auto w = weak.lock();
    return w && w->invoke(std::string(name).c_str());
  };
  port.select_language = [weak](std::string_view code) {
    auto w = weak.lock();
    return w && select_text_language(*w, code);
  };
  return port;
}

void install_core_callbacks(MainWindow& window, const StateHandle& state, std::function<void()> on_close) {
  auto context = std::make_shared<CallbackContext>(CallbackContext{state, window_port(window.shared_from_this())});
  for (const auto& cb : kCallbacks) {
    const CoreCallback* handler = find_core_callback(cb.name);
    if (handler == nullptr) continue;  // no handler: raising it does nothing
    window.install_callback(cb.name, [context, h = *handler](const QVariantList& args) {
      std::vector<CallbackArg> converted;
      converted.reserve(static_cast<std::size_t>(args.size()));
      for (const auto& a : args) converted.push_back(to_callback_arg(a));
      auto result = h(*context, converted);
      return result ? QVariant(QString::fromStdString(*result)) : QVariant();
    });
  }
  window.install_close_handler(std::move(on_close));
}

std::function<void()> make_close_handler(const StateHandle& state, const MainWindowHandle& window) {
  WeakMainWindow weak = window;
  return [state, weak] {
    if (!begin_close(state)) return;
    // exit(), not quit(): quit() first asks every window to close, and this one refuses.
    auto quit = [] { post_to_ui([] { QCoreApplication::exit(0); }); };
    auto raise = [weak] {
      post_to_ui([weak] {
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
}

void CoreTimers::start() {
  native_.start();
  frame_.start();
}

void CoreTimers::stop() {
  native_.stop();
  frame_.stop();
}

void CoreTimers::native_tick() {
  if (!window_->alive()) return;
  if (activation_requested_ && activation_requested_()) window_->raise();
  DeviceCodeTexts texts;
  {
    auto s = state_->lock();
    texts = tick_device_code(*s, Clock::now());
  }
  window_->set_device_code(QString::fromStdString(texts.code));
  window_->set_device_code_shown(texts.shown);
  window_->set_device_code_expiry_text(QString::fromStdString(texts.expiry_text));
}

void CoreTimers::frame_tick() {
  if (!window_->alive()) return;
  const Instant now = Clock::now();
  bool expired = false;
  std::optional<Instant> started;
  bool connected = false;
  {
    auto s = state_->lock();
    expired = expire_transients(*s, now);
    connected = s->connection.connected;
    started = s->connection.started_at;
  }
  if (expired) request_ui_refresh(state_);
  std::int64_t secs = (connected && started) ? std::chrono::duration_cast<std::chrono::seconds>(now - *started).count() : 0;
  if (!shown_seconds_ || *shown_seconds_ != secs) {
    shown_seconds_ = secs;
    window_->set_connected_time_text(QString::fromStdString(connected_time_text(std::chrono::seconds(secs))));
  }
  bool on_screen = support_chat_on_screen(*window_);
  if (on_screen != support_on_screen_) {
    support_on_screen_ = on_screen;
    if (core_hooks().support_chat_visibility) core_hooks().support_chat_visibility(state_, on_screen);
  }
}

}  // namespace zarnik::window
