#pragma once
// The core fixture signed in (or not) over a fake service, for the account tasks.
#include "api_fixture.hpp"
#include "core_fixture.hpp"

#include <boost/json.hpp>

#include <chrono>
#include <filesystem>

namespace zarnik::test {

// Stored secrets of an installation that is registered and signed in.
inline Secrets signed_in_secrets() {
  Secrets s;
  s.session = "S0123456789abcdefghijklmnopqrstu";
  s.installation_secret = "inst-secret";
  s.hwid = "hwid-0123456789";
  return s;
}

class SessionFixture : public CoreFixture {
 public:
  explicit SessionFixture(Secrets secrets = {}, std::uint16_t port = 0, std::string address = "127.0.0.1")
      : CoreFixture(initial_state(secrets), secrets), service(port, {}, std::move(address)),
        client(client_of(service)) {
    state->api = std::const_pointer_cast<ApiClient>(client);
  }
  ~SessionFixture() {
    // Let background tasks finish before the state and the folder go.
    wait_until([this] { return idle(); }, std::chrono::seconds(5));
  }

  // No account request, no sign-out and no storage write running.
  bool idle() {
    auto s = state->lock();
    return !s->account_request_running && !s->signing_out && !state->storage_lock.locked();
  }

  // The stored account.json as JSON (null when missing).
  boost::json::value stored() const {
    const std::filesystem::path path = dir.path() / "account.json";
    if (!std::filesystem::exists(path)) return nullptr;
    return boost::json::parse(read_file(path));
  }

  FakeService service;
  std::shared_ptr<const api::ApiClient> client;

 private:
  // What the start-up takes over from the stored secrets.
  static AppState initial_state(const Secrets& secrets) {
    AppState initial;
    initial.session = secrets.session;
    initial.subscription = secrets.subscription;
    initial.imported_subscription = secrets.imported_subscription;
    initial.account = secrets.account_cache;
    if (secrets.profile_cache) initial.profiles = secrets.profile_cache->profiles;
    return initial;
  }
};

}  // namespace zarnik::test
