// The README's demo, walked by the core against the demo service program itself: signed in with
// a subscription and its locations, "Manage subscription" opening the demo's billing page, a
// device removed from the list, the support chat answering; and the road without a
// subscription, signed in with the code the demo prints.
#include "core_fixture.hpp"
#include "privileged_port.hpp"

#include "features/account/account.hpp"
#include "features/browser/browser.hpp"
#include "features/session/session.hpp"
#include "features/subscription/subscription.hpp"
#include "features/support/support.hpp"
#include "service/api_client.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

extern char** environ;

namespace zarnik {
namespace {

namespace fs = std::filesystem;

const char* kPixel = "1f2e3d4c-5b6a-4978-8a9b-0c1d2e3f4a5b";  // the demo account's second device

// The demo service program on address:443, stopped with TERM as scripts/run stops it.
class DemoService {
 public:
  DemoService(const std::string& address, bool no_subscription, const fs::path& dir) : dir_(dir) {
    const std::string program = std::string(ZARNIK_BINARY_DIR) + "/tests/support/zarnik-fake-service";
    std::vector<std::string> args = {program,     "--address", address, "--port", "443", "--ca-out",
                                     ca().string(), "--ready", (dir / "ready").string()};
    if (no_subscription) args.push_back("--no-subscription");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ > 0)
      ready_ = test::wait_until([&] { return test::read_file(dir / "ready").find('\n') != std::string::npos; });
  }
  ~DemoService() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  DemoService(const DemoService&) = delete;
  DemoService& operator=(const DemoService&) = delete;

  bool ready() const { return ready_; }
  fs::path ca() const { return dir_ / "ca.pem"; }
  std::string output() const { return test::read_file(dir_ / "out"); }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// The client as scripts/run starts it: its service, website, subscription and payment hosts all
// the demo's address, the demo's authority trusted.
class DemoRoad : public ::testing::Test {
 protected:
  void start(const std::string& address, bool no_subscription) {
    if (!test::can_bind_443(address)) GTEST_SKIP() << "port 443 needs privileges";
    base_ = "https://" + address;
    for (const char* name : {"ZARNIK_API_BASE", "ZARNIK_WEB_BASE"})
      env_.push_back(std::make_unique<test::ScopedEnv>(name, base_.c_str()));
    for (const char* name : {"ZARNIK_SUBSCRIPTION_HOSTS", "ZARNIK_PAYMENT_HOSTS"})
      env_.push_back(std::make_unique<test::ScopedEnv>(name, address.c_str()));
    f_ = std::make_unique<test::CoreFixture>();
    service_ = std::make_unique<DemoService>(address, no_subscription, f_->dir.path());
    ASSERT_TRUE(service_->ready()) << "the demo service did not start";
    env_.push_back(std::make_unique<test::ScopedEnv>("SSL_CERT_FILE", service_->ca().c_str()));
    auto client =
        api::new_api_client_for(base_, std::string("12"), std::string("Debian GNU/Linux"), std::string("desk"));
    ASSERT_TRUE(client);
    f_->state->api = std::const_pointer_cast<ApiClient>(client.value());
    f_->stand_in_for_window();
    // The browser: an opener that notes the address it was given.
    opener_ = f_->file("opener");
    test::write_file(opener_, "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.opened\"\n", 0700);
  }
  void TearDown() override {
    if (f_) {
      support::start_support_stream(f_->state, false);
      f_->settle();
    }
    f_.reset();
    service_.reset();
    env_.clear();
  }

  bool idle() {
    return f_->wait_state([](const AppState& s) {
      return !s.account_request_running && !s.account_refresh_running && !s.request_pending;
    });
  }
  bool subscribed() {
    return f_->wait_state([](const AppState& s) {
      return s.account && s.account->status == "active" && s.profiles && s.profiles->size() == 5 &&
             !s.account_request_running;
    });
  }
  bool lists_device(const char* id) {
    auto s = f_->state->lock();
    for (const auto& d : s->account->devices.items)
      if (d.id == id) return true;
    return false;
  }
  // The page the browser was sent to ("" while none).
  std::string opened() { return test::read_file(opener_ + ".opened"); }

  std::string base_;
  std::vector<std::unique_ptr<test::ScopedEnv>> env_;
  std::unique_ptr<test::CoreFixture> f_;
  std::unique_ptr<DemoService> service_;
  std::string opener_;
};

TEST_F(DemoRoad, SignedInWithASubscription) {
  start("127.0.32.1", false);
  if (!f_ || HasFatalFailure()) return;
  start_session_task(f_->state);
  ASSERT_TRUE(subscribed());
  ASSERT_TRUE(idle());

  // Manage subscription: the demo's website billing page, with its one-time code in the fragment.
  account::on_manage_subscription_clicked(f_->state, false);
  ASSERT_TRUE(f_->wait_state([](const AppState& s) { return s.browser_handoff.has_value() || !s.request_pending; }));
  EXPECT_TRUE(f_->state->lock()->notice.text.empty()) << f_->state->lock()->notice.text;
  open_browser_handoff(f_->state, opener_);
  ASSERT_TRUE(test::wait_until([&] { return !opened().empty(); }));
  EXPECT_TRUE(std::regex_match(opened(), std::regex(base_ + "/account/mobile/billing#[A-Za-z0-9_-]{43}"))) << opened();
  EXPECT_FALSE(f_->state->lock()->request_pending);

  // Removing the other device takes it off the list.
  ASSERT_TRUE(lists_device(kPixel));
  subscription::on_remove_device_requested(f_->state, kPixel);
  ASSERT_TRUE(f_->wait_state(
      [](const AppState& s) { return !s.device_removal_running && s.account->devices.items.size() == 1; }));
  ASSERT_TRUE(idle());
  EXPECT_FALSE(lists_device(kPixel));
  EXPECT_TRUE(f_->state->lock()->load_error_text.empty()) << f_->state->lock()->load_error_text;

  // The support chat: the conversation arrives over the socket, and so does the agent's answer.
  support::start_support_stream(f_->state, true);
  ASSERT_TRUE(
      f_->wait_state([](const AppState& s) { return s.support.history && !s.support.history->messages.empty(); }));
  support::on_send_support_message(f_->state, "Hello from the demo road", WindowPort{});
  ASSERT_TRUE(f_->wait_state([](const AppState& s) {
    if (!s.support.history) return false;
    bool asked = false;
    for (const auto& m : s.support.history->messages) {
      if (m.role == "customer" && m.text == "Hello from the demo road") asked = true;
      else if (asked && m.role == "support") return true;
    }
    return false;
  }));
}

TEST_F(DemoRoad, WithoutASubscriptionTheCodeSignsIn) {
  start("127.0.32.2", true);
  if (!f_ || HasFatalFailure()) return;
  start_session_task(f_->state);
  ASSERT_TRUE(f_->wait_state([](const AppState& s) { return s.account.has_value(); }));
  ASSERT_TRUE(idle());
  EXPECT_EQ(f_->state->lock()->account->status, "none");

  // The code the demo prints in the terminal.
  std::smatch code;
  const std::string out = service_->output();
  ASSERT_TRUE(std::regex_search(out, code, std::regex("sign in with the code ([0-9]{6})"))) << out;
  account::on_sign_in_code_entered(f_->state, code[1].str());
  ASSERT_TRUE(subscribed());
  EXPECT_EQ(f_->state->lock()->account->subscription_url, base_ + "/sub/demo-subscription-0001");
}

}  // namespace
}  // namespace zarnik
