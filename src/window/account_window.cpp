/*
 * Gives the core closures that change the window's entries: each posts its work to the main thread
 * and holds the window weakly.
 */
#include "window/account_window.hpp"

#include "window/ui_bridge.hpp"

namespace zarnik::window {

void install_window_actions(WindowActions& actions, const MainWindowHandle& window) {
  WeakMainWindow weak = window;
  actions.clear_link_entry = [weak] {
    post_to_main_thread([weak] {
      if (auto w = weak.lock()) w->set_subscription_link_input(QString());
    });
  };
  actions.close_code_entry = [weak] {
    post_to_main_thread([weak] {
      if (auto w = weak.lock(); w && w->alive()) {
        w->set_sign_in_code_text(QString());
        w->set_sign_in_code_entry_open(false);
      }
    });
  };
  actions.clear_code_if_unchanged = [weak](std::string code) {
    post_to_main_thread([weak, code = std::move(code)] {
      // By the time this runs the user may have typed another code, which must stay.
      if (auto w = weak.lock(); w && w->alive() && w->sign_in_code_text() == QString::fromStdString(code))
        w->set_sign_in_code_text(QString());
    });
  };
}

}  // namespace zarnik::window
