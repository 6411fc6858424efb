#pragma once
// What the core does with the window: text language, handlers, timers.
#include "core/app_state.hpp"
#include "core/callbacks.hpp"
#include "window/main_window.hpp"
#include "window/orbit.hpp"

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace zarnik::widgets {
class ShadedOutline;
}

namespace zarnik::window {

// Switches the window's own text table (the WindowTexts singleton of the QML module) to "ru"
// or "en"; false when the table refuses the code or does not exist.
bool select_text_language(MainWindow& window, std::string_view code);

// Installs the handlers on the window callbacks in table order, then the close handler. A
// callback without a handler is a wiring fault: nothing is installed, and the text names every
// such callback.
[[nodiscard]] std::optional<std::string> install_core_callbacks(MainWindow& window, const StateHandle& state,
                                                                const CallbackHandlers& handlers,
                                                                std::function<void()> on_close);

CallbackArg to_callback_arg(const QVariant& value);

// The handler of the platform window's close request: journals and marks the close, then runs
// the helper stop on the state's runtime; success ends the event loop with status 0, failure
// brings the window back to the front.
std::function<void()> make_close_handler(const StateHandle& state, const MainWindowHandle& window);

// The two repeating timers of the main thread. The frame tick runs only while the window is
// exposed and not wholly covered by another window, and only while Home is on screen (no page
// or panel over it) or something it moves has not come to rest; the slow tick keeps time-outs
// and the support chat's visibility going meanwhile.
class CoreTimers : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT
 public:
  CoreTimers(MainWindowHandle window, StateHandle state, std::function<bool()> activation_requested);
  void start();
  void stop();
  void native_tick();
  void frame_tick();
  bool frame_running() const { return frame_.isActive(); }
  // The home view's motion, which the two pointer-drag callbacks also turn.
  HomeFrame& home_frame() { return home_; }
  // The window's orbit-enabled (stateLoaded) as the last frame read it; while false a drag of
  // the orbit is ended and drag positions are ignored.
  bool orbit_enabled() const { return orbit_enabled_; }
  // Whether the display server last reported the window wholly covered.
  bool obscured() const { return obscured_; }
  // The scene graph's renderer as the first rendered frame told it ("software", or OpenGL's
  // GL_RENDERER text); empty until then. It sets how the orbit's drift moves.
  const std::string& renderer_name() const { return renderer_name_; }
  // The display server's events: its visibility reports of the window.
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void follow_exposure();

 private:
  bool home_on_screen() const;
  void watch_visibility();
  void push_outline();
  void follow_support();
  void follow_renderer();
  MainWindowHandle window_;
  StateHandle state_;
  std::function<bool()> activation_requested_;
  QTimer native_;
  QTimer frame_;
  bool support_on_screen_ = false;
  std::optional<std::int64_t> shown_seconds_;
  HomeFrame home_;
  bool orbit_enabled_ = true;
  std::optional<Instant> last_frame_;
  bool started_ = false;
  bool obscured_ = false;
  bool visibility_watched_ = false;
  bool filter_installed_ = false;
  std::string renderer_name_;
  QMetaObject::Connection renderer_hook_;
  std::atomic<bool> renderer_asked_ = false;  // set by the render thread on its first frame
  QPointer<widgets::ShadedOutline> outline_item_;
  std::optional<std::array<OrbitIcon, OrbitMotion::kIcons>> written_icons_;
};

// Fills the handlers of the two pointer-drag callbacks, turning the timers' home frame. The timers
// must outlive the window's callbacks.
void install_orbit_drag_handlers(CallbackHandlers& handlers, CoreTimers& timers);

// Seconds of the monotonic clock, as the orbit's drag record keeps them.
double monotonic_seconds();

// The home frame's eight icons as rows of the orbit list.
RowSet orbit_rows(const HomeFrame& frame);

// The support chat is on screen: the window is shown, page 2, the chat (not the help centre).
bool support_chat_on_screen(const MainWindow& window);

}  // namespace zarnik::window
