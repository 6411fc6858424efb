/*
 * Resolves names by sending A and AAAA queries over UDP to the bootstrap DNS server. resolve asks
 * query for each wanted family in turn, and query answers from the shared cache or does the
 * network exchange. The mutex guards only the cache and is released before any co_await.
 */
#include <array>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <random>

#include "engine/dns_message.hpp"
#include "engine/resolver.hpp"

namespace zarnik::engine {
using namespace asio::experimental::awaitable_operators;

// One generator per thread, so loops on different threads need no lock.
std::uint16_t random_id() {
  thread_local std::mt19937 rng{std::random_device{}()};
  return static_cast<std::uint16_t>(rng());
}

asio::awaitable<std::vector<Address>> Resolver::query(const std::string& name, std::uint16_t type) {
  auto key = std::pair{name, type};
  auto now = std::chrono::steady_clock::now();
  std::optional<std::vector<Address>> hit;
  {
    std::lock_guard lock(mutex_);
    if (auto it = cache_.find(key); it != cache_.end() && it->second.first > now) hit = it->second.second;
  }
  if (hit) co_return *hit;
  auto server = bootstrap_dns();
  if (!server) throw std::runtime_error("no bootstrap DNS address");
  auto sock = engine_.open_udp(*server, 53);
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A fresh id for each attempt keeps a late reply to the first from passing as the second's.
    std::uint16_t id = random_id();
    auto q = build_query(id, name, type);
    co_await sock.async_send(asio::buffer(q), asio::use_awaitable);
    // One timer spans the receive loop, so stray packets do not extend the two seconds.
    asio::steady_timer timer(engine_.io(), std::chrono::seconds(2));
    std::array<std::uint8_t, 4096> buf;
    while (true) {
      auto r = co_await (sock.async_receive(asio::buffer(buf), asio::as_tuple(asio::use_awaitable)) ||
                         timer.async_wait(asio::use_awaitable));
      if (r.index() == 1) break;
      auto [ec, n] = std::get<0>(r);
      if (ec) throw boost::system::system_error(ec, "DNS");
      auto a = parse_answer({buf.data(), n}, id);
      if (!a) continue;  // not ours
      std::vector<Address> out;
      for (const auto& addr : a->addresses)
        if (addr.v6 == (type == kTypeAAAA)) out.push_back(addr);
      auto ttl = std::chrono::seconds(std::clamp<std::uint32_t>(a->ttl, 10, 600));
      {
        std::lock_guard lock(mutex_);
        if (cache_.size() > 4096) cache_.clear();
        // Expiry counts from the start of the query. An empty answer is cached too, for 10
        // seconds.
        cache_[key] = {now + (out.empty() ? std::chrono::seconds(10) : ttl), out};
      }
      co_return out;
    }
  }
  throw std::runtime_error("DNS: no answer for " + name);
}

asio::awaitable<std::vector<Address>> Resolver::resolve(const std::string& name, bool v4, bool v6) {
  std::vector<Address> all;
  std::exception_ptr failure;
  for (auto [want, type] : {std::pair{v4, kTypeA}, std::pair{v6, kTypeAAAA}}) {
    if (!want) continue;
    try {
      auto part = co_await query(name, type);
      all.insert(all.end(), part.begin(), part.end());
    } catch (...) {
      // A failed family matters only if the other brings no address either.
      failure = std::current_exception();
    }
  }
  if (all.empty()) {
    if (failure) std::rethrow_exception(failure);
    throw std::runtime_error("DNS: " + name + " has no address");
  }
  co_return all;
}

}  // namespace zarnik::engine
