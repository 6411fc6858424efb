#include "window/core_window.hpp"

#include "main/core_handlers.hpp"
#include "main/lifecycle.hpp"

#include <cstring>

namespace zarnik::window {
namespace {

QString text_arg(const QVariantList& a, int i) { return i < a.size() ? a[i].toString() : QString(); }

}  // namespace

bool select_text_language(MainWindow& window, std::string_view code) {
  int index = code == "en" ? 1 : code == "ru" ? 2 : 0;
  if (index == 0 || !window.has_property("textLanguageIndex")) return false;
  return window.root()->setProperty("textLanguageIndex", index);
}

bool support_chat_on_screen(const MainWindow& w) {
  const QQuickWindow* qw = w.window();
  return qw != nullptr && qw->isVisible() && qw->visibility() != QWindow::Minimized && w.current_page() == 2 &&
         w.support_chat_open();
}

void install_core_callbacks(MainWindow& window, const StateHandle& state, std::function<void()> on_close) {
  WeakMainWindow weak = window.weak_from_this();
  auto handler_for = [&](const char* name) -> CallbackHandler {
    if (std::strcmp(name, "stateFlagAction") == 0)
      return [state](const QVariantList&) { on_state_flag_action(state); return QVariant(); };
    if (std::strcmp(name, "themeSelected") == 0)
      return [state](const QVariantList& a) {
        if (!a.isEmpty()) on_theme_selected(state, a[0].toInt());
        return QVariant();
      };
    if (std::strcmp(name, "languageSelected") == 0)
      return [state, weak](const QVariantList& a) {
        std::string code = text_arg(a, 0).toStdString();
        on_language_selected(state, code, [weak](std::string_view resolved) {
          auto w = weak.lock();
          return w && select_text_language(*w, resolved);
        });
        return QVariant();
      };
    if (std::strcmp(name, "transientStateCleared") == 0)
      return [state](const QVariantList&) { on_transient_state_cleared(state); return QVariant(); };
    if (std::strcmp(name, "ignoredActionA") == 0) return [](const QVariantList&) { return QVariant(); };
    return nullptr;
  };
  for (const auto& cb : kCallbacks)
    if (auto h = handler_for(cb.name)) window.install_callback(cb.name, std::move(h));
  window.install_close_handler(std::move(on_close));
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
