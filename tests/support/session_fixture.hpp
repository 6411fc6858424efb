#pragma once
// A shared state over a real storage folder and a fake service, for the account tasks.
#include "api_fixture.hpp"

#include "core/app_state.hpp"
#include "core/storage.hpp"

#include <boost/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace zarnik::test {

class SessionFixture {
 public:
  explicit SessionFixture(Secrets secrets = {}, std::uint16_t port = 0, std::string address = "127.0.0.1")
      : api(port, std::move(address)) {
    char tmpl[] = "/tmp/zarnik-session-XXXXXX";
    dir = ::mkdtemp(tmpl);
    AppState initial;
    initial.session = secrets.session;
    initial.subscription = secrets.subscription;
    initial.imported_subscription = secrets.imported_subscription;
    initial.account = secrets.account_cache;
    if (secrets.profile_cache) initial.profiles = secrets.profile_cache->profiles;
    state = make_shared_state(initial, std::make_shared<SecretsStore>(dir, secrets, Settings{}));
    state->executor = api.runtime.context().get_executor();
    state->api = std::const_pointer_cast<ApiClient>(api.client);
  }
  ~SessionFixture() {
    // Let background tasks finish before the state and the folder go.
    wait_until([this] { return idle(); }, std::chrono::seconds(5));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  bool idle() {
    auto s = state->lock();
    return !s->account_request_running && !s->signing_out && !state->storage_lock.locked();
  }

  static bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  // The stored account.json as JSON (null when missing).
  boost::json::value stored() const {
    std::ifstream in(dir / "account.json");
    if (!in) return nullptr;
    std::stringstream ss;
    ss << in.rdbuf();
    return boost::json::parse(ss.str());
  }

  ApiFixture api;
  std::filesystem::path dir;
  StateHandle state;
};

}  // namespace zarnik::test
