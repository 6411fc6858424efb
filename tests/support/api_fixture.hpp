#pragma once
// A fake service plus an API client that trusts its authority.
#include "core_fixture.hpp"
#include "fake_service.hpp"

#include "service/api_client.hpp"

#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace zarnik::test {

// A client of the service that trusts the service's authority (for this process).
inline std::shared_ptr<const api::ApiClient> client_of(const FakeService& service,
                                                       std::optional<std::string> os_version = std::string("24.04"),
                                                       std::optional<std::string> os_name = std::string("Ubuntu"),
                                                       std::optional<std::string> host_name = std::string("desk")) {
  ::setenv("SSL_CERT_FILE", service.ca_file().c_str(), 1);
  auto made = api::new_api_client_for(service.base_url(), std::move(os_version), std::move(os_name),
                                      std::move(host_name));
  if (!made) throw std::runtime_error("client");
  return made.value();
}

class ApiFixture {
 public:
  explicit ApiFixture(std::optional<std::string> os_version = std::string("24.04"),
                      std::optional<std::string> os_name = std::string("Ubuntu"),
                      std::optional<std::string> host_name = std::string("desk"))
      : ApiFixture(0, "127.0.0.1", std::move(os_version), std::move(os_name), std::move(host_name)) {}

  // A service on `address`:`port`; port 443 makes its addresses pass the subscription-link check
  // once the address is named in ZARNIK_SUBSCRIPTION_HOSTS.
  ApiFixture(std::uint16_t port, std::string address, std::optional<std::string> os_version = std::string("24.04"),
             std::optional<std::string> os_name = std::string("Ubuntu"),
             std::optional<std::string> host_name = std::string("desk"))
      : runtime(2), service(port, {}, std::move(address)),
        client(client_of(service, std::move(os_version), std::move(os_name), std::move(host_name))) {}
  std::string url(std::string_view path) const { return service.base_url() + std::string(path); }
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime.run(std::move(task));
  }

  Runtime runtime;  // outlives the client and its pooled connections
  FakeService service;
  std::shared_ptr<const api::ApiClient> client;
};

}  // namespace zarnik::test
