#pragma once
// A whole client state with a real tunnel client over the fake helper, on the core fixture.
#include "core/app_state.hpp"
#include "core/storage.hpp"
#include "platform/helper_client/tunnel_client.hpp"
#include "tunnel_client_fixture.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <memory>

namespace zarnik::testing {

inline Profile make_profile(std::string name, bool automatic = false, std::string country = "") {
  Profile p;
  p.name = name;
  p.country = std::move(country);
  p.config = "{\"name\":\"" + name + "\",\"outbounds\":[]}";
  p.automatic = automatic;
  return p;
}

class ConnectionTest : public ::testing::Test {
 protected:
  void TearDown() override { end_state(); }

  // A fresh state (folder, runtime) with these profiles and a tunnel client that starts the
  // fake helper in `mode`; what an earlier call made ends first.
  StateHandle make_state(std::vector<Profile> profiles, std::vector<std::string> mode,
                         std::chrono::milliseconds stop = std::chrono::milliseconds(3000),
                         std::chrono::milliseconds reply = std::chrono::milliseconds(5000)) {
    end_state();
    AppState initial;
    initial.profiles = make_profile_list(std::move(profiles));
    initial.session = "session-token";
    fx_ = std::make_unique<test::CoreFixture>(std::move(initial));
    state_ = fx_->state;
    record_ = fx_->file("record");
    std::vector<std::string> args{"--record", record_};
    args.insert(args.end(), mode.begin(), mode.end());
    state_->tunnel = std::make_shared<TunnelClient>(
        helper_client::HelperSettings{{fake_helper_path(), args}, reply, stop});
    return state_;
  }

  boost::asio::io_context& io() { return fx_->runtime.context(); }
  std::string dir_path() const { return fx_->file(""); }
  std::string settings_file() const { return fx_->file("settings.json"); }
  std::string sent_line() const {
    auto rec = test::read_file(record_);
    auto at = rec.find("--\n");
    return at == std::string::npos ? std::string() : rec.substr(at + 3);
  }

  // The locked state satisfies `pred` (bounded wait).
  bool wait_state(const std::function<bool(const AppState&)>& pred) { return fx_->wait_state(pred); }

  // Runs a coroutine on the state's runtime and waits for it.
  template <class T>
  T await(boost::asio::awaitable<T> task) {
    return fx_->run(std::move(task));
  }

  std::unique_ptr<test::CoreFixture> fx_;
  StateHandle state_;
  std::string record_;

 private:
  void end_state() {
    if (!fx_) return;
    // A helper the test left running is killed and reaped before its runtime ends.
    if (state_ && state_->tunnel && state_->tunnel->helper) {
      ::kill(state_->tunnel->helper->pid(), SIGKILL);
      ::waitpid(state_->tunnel->helper->pid(), nullptr, 0);
    }
    fx_->runtime.stop();
    if (state_ && state_->tunnel) state_->tunnel->helper.reset();
    state_.reset();
    fx_.reset();
  }
};

}  // namespace zarnik::testing
