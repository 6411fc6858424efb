#pragma once
// Latency probes: a TCP connect (no data sent) to every resolved address of an endpoint over
// the physical interface of its family. Every probe of a round runs on the round's strand.
#include "features/locations/ping/route.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace zarnik::ping {

inline constexpr std::chrono::seconds kResolveLimit{2};
inline constexpr std::chrono::seconds kConnectLimit{2};
inline constexpr std::size_t kRoundPermits = 8;
inline constexpr std::size_t kAddressesPerEndpoint = 8;

// Counting limiter shared by the probes of one round; used from the round's strand only.
class ProbeLimiter : public std::enable_shared_from_this<ProbeLimiter> {
 public:
  explicit ProbeLimiter(std::size_t permits) : free_(permits) {}

  class Permit {
   public:
    Permit() = default;
    explicit Permit(std::shared_ptr<ProbeLimiter> l) : l_(std::move(l)) {}
    Permit(Permit&& o) noexcept = default;
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        reset();
        l_ = std::move(o.l_);
      }
      return *this;
    }
    ~Permit() { reset(); }
    void reset() {
      if (auto l = std::move(l_)) l->release();
    }

   private:
    std::shared_ptr<ProbeLimiter> l_;
  };

  // Waits for a permit; nothing when the limiter is closed.
  static boost::asio::awaitable<std::optional<Permit>> acquire(std::shared_ptr<ProbeLimiter> self);
  // Wakes every waiter with nothing; later acquires get nothing at once.
  void close();

  std::size_t in_use() const { return in_use_; }
  std::size_t peak() const { return peak_; }

 private:
  struct Waiter {
    explicit Waiter(boost::asio::any_io_executor ex) : timer(ex) {}
    boost::asio::steady_timer timer;
    bool granted = false;
  };
  void release();
  void take() {
    ++in_use_;
    if (in_use_ > peak_) peak_ = in_use_;
  }

  std::size_t free_;
  std::size_t in_use_ = 0;
  std::size_t peak_ = 0;
  bool closed_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

struct BoundProbe {
  std::error_code error;  // set when the address gave no value
  std::uint64_t ms = 0;
};

// One address: socket bound to the family's physical interface, connect within 2 s, whole
// milliseconds from just before the connect, at least 1.
boost::asio::awaitable<BoundProbe> probe_latency_bound(PhysicalInterfaces routes,
                                                       boost::asio::ip::tcp::endpoint address);

// One endpoint: holds a permit for its whole run, resolves within 2 s of getting it, probes at
// most the first 8 addresses side by side (loopback, unspecified and families without a
// physical interface skipped) and answers with the lowest value.
boost::asio::awaitable<std::optional<std::uint64_t>> probe_latency(std::string host, std::uint16_t port,
                                                                   PhysicalInterfaces routes,
                                                                   std::shared_ptr<ProbeLimiter> limiter);

// Name resolution on a thread of its own, limited by `deadline`; nothing on expiry or error.
boost::asio::awaitable<std::optional<std::vector<boost::asio::ip::tcp::endpoint>>> resolve_before(
    std::string host, std::uint16_t port, std::chrono::steady_clock::time_point deadline);

// Whether an address is skipped without a probe.
bool skipped_address(const boost::asio::ip::address& a, const PhysicalInterfaces& routes);

}  // namespace zarnik::ping
