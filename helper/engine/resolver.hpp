#pragma once
// The stub resolver (towards the bootstrap address) and the DNS module that answers the TUN's
// queries from the "dns" section.
#include <map>
#include <mutex>

#include "engine/dns_cache.hpp"
#include "engine/runtime.hpp"

namespace zarnik::engine {

class Resolver {
 public:
  explicit Resolver(Engine& engine) : engine_(engine) {}
  // Addresses of `name` (IPv4 first); throws when there are none.
  asio::awaitable<std::vector<Address>> resolve(const std::string& name, bool v4 = true, bool v6 = true);

 private:
  asio::awaitable<std::vector<Address>> query(const std::string& name, std::uint16_t type);
  Engine& engine_;
  std::mutex mutex_;  // every loop resolves
  std::map<std::pair<std::string, std::uint16_t>, std::pair<std::chrono::steady_clock::time_point, std::vector<Address>>>
      cache_;
};

class DnsModule {
 public:
  DnsModule(Engine& engine, const std::string& asset_dir);
  // How a query came: over UDP, where a reply too large for the server's UDP limit comes
  // truncated (the client then asks again over TCP), or over a stream, which takes the whole one.
  enum class Via { udp, stream };
  // The reply to one query message; empty when there is none to give.
  asio::awaitable<std::vector<std::uint8_t>> answer(std::vector<std::uint8_t> query, Via via = Via::udp);
  DnsCache& cache() { return cache_; }

 private:
  asio::awaitable<std::vector<std::uint8_t>> ask(const DnsServerConfig& server, const std::vector<std::uint8_t>& query);
  asio::awaitable<std::vector<std::uint8_t>> ask_udp(const DnsServerConfig& server, const std::vector<std::uint8_t>& query);
  asio::awaitable<std::vector<std::uint8_t>> ask_tcp(const DnsServerConfig& server, const std::vector<std::uint8_t>& query);
  asio::awaitable<std::vector<std::uint8_t>> ask_doh(const DnsServerConfig& server, const std::vector<std::uint8_t>& query);
  Engine& engine_;
  DnsServerConfig stub_{DnsServerConfig::Kind::stub, {}, 53, {}, {}};
  std::vector<DomainMatcher> server_domains_;
  std::vector<IpMatcher> server_expect_;
  std::vector<std::pair<DomainMatcher, std::vector<Address>>> hosts_;
  DnsCache cache_;
};

}  // namespace zarnik::engine
