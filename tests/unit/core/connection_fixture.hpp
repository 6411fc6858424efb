#pragma once
// A whole client state with a real tunnel client over the fake helper, and a runtime that
// runs the spawned tasks on a few threads for the length of a test.
#include "core/app_state.hpp"
#include "core/storage.hpp"
#include "platform/helper_client/tunnel_client.hpp"
#include "tunnel_client_fixture.hpp"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>

#include <signal.h>
#include <sys/wait.h>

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
  void SetUp() override {
    for (int i = 0; i < 3; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  void TearDown() override {
    if (state_ && state_->tunnel) {
      // Stop what the test left running: first the gentle way, then for sure.
      auto& tc = *state_->tunnel;
      if (tc.helper) {
        ::kill(tc.helper->pid(), SIGKILL);
        ::waitpid(tc.helper->pid(), nullptr, 0);
      }
    }
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    if (state_ && state_->tunnel) state_->tunnel->helper.reset();
  }

  // A state with these profiles and a tunnel client that starts the fake helper in `mode`.
  StateHandle make_state(std::vector<Profile> profiles, std::vector<std::string> mode,
                         std::chrono::milliseconds stop = std::chrono::milliseconds(3000),
                         std::chrono::milliseconds reply = std::chrono::milliseconds(5000)) {
    AppState initial;
    initial.profiles = make_profile_list(std::move(profiles));
    initial.session = "session-token";
    auto secrets = std::make_shared<SecretsStore>(dir_path(), Secrets{}, Settings{});
    state_ = make_shared_state(std::move(initial), secrets);
    state_->executor = io_.get_executor();
    std::vector<std::string> args{"--record", record_};
    args.insert(args.end(), mode.begin(), mode.end());
    state_->tunnel = std::make_shared<TunnelClient>(
        helper_client::HelperSettings{{fake_helper_path(), args}, reply, stop});
    return state_;
  }

  std::string dir_path() const { return dir_.file(""); }
  std::string settings_file() const { return dir_.file("settings.json"); }
  std::string sent_line() const {
    auto rec = read_file(record_);
    auto at = rec.find("--\n");
    return at == std::string::npos ? std::string() : rec.substr(at + 3);
  }

  // Polls the locked state until `pred` holds (bounded).
  template <class Pred>
  bool wait_state(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(6000)) {
    return eventually([&] { return pred(*state_->lock()); }, limit);
  }

  // Runs a coroutine on the test's runtime and waits for it.
  template <class T>
  T await(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future).get();
  }

  TempDir dir_;
  std::string record_ = dir_.file("record");
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
      boost::asio::make_work_guard(io_);
  std::vector<std::thread> threads_;
  StateHandle state_;
};

}  // namespace zarnik::testing
