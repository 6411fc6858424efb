#include "window/account_window.hpp"

#include "features/account/account.hpp"

namespace zarnik::window {

void install_account_window_hooks(const MainWindowHandle& window) {
  WeakMainWindow weak = window;
  auto& hooks = account::window_hooks();
  hooks.close_code_entry = [weak] {
    post_to_ui([weak] {
      if (auto w = weak.lock(); w && w->alive()) {
        w->set_sign_in_code_text(QString());
        w->set_sign_in_code_entry_open(false);
      }
    });
  };
  hooks.clear_code_if_unchanged = [weak](std::string code) {
    post_to_ui([weak, code = std::move(code)] {
      if (auto w = weak.lock(); w && w->alive() && w->sign_in_code_text() == QString::fromStdString(code))
        w->set_sign_in_code_text(QString());
    });
  };
}

}  // namespace zarnik::window
