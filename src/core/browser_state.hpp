#pragma once
// A page handed to the web browser: a sign-in link, a billing code or a plain address.
#include <atomic>
#include <memory>
#include <string>
#include <variant>

namespace zarnik {

// Shared wake-up of the link task once the browser page was opened.
struct WakeSignal {
  std::atomic<bool> raised{false};
};

struct BrowserHandoff {
  struct Link {
    std::string address;
    std::shared_ptr<WakeSignal> wake;
  };
  struct BillingCode {
    std::string code;  // 43 characters
  };
  struct Address {
    std::string address;
    std::string title;
  };
  std::variant<Link, BillingCode, Address> value;
  bool opened = false;  // the 100 ms tick opens a hand-off once
};

}  // namespace zarnik
