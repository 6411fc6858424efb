#pragma once
// What the observatories learnt of each outbound: the latest probe results, shared by every loop.
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace zarnik::engine {

class Observations {
 public:
  struct Health {
    bool alive = false;     // a probe among the kept ones succeeded
    double average_ms = 0;  // of the successful probes
    double deviation_ms = 0;
    std::size_t samples = 0, failures = 0;
  };
  // `keep`: how many results of this outbound count.
  void record(std::size_t outbound, bool ok, std::chrono::nanoseconds rtt, std::size_t keep);
  std::optional<Health> health(std::size_t outbound) const;

 private:
  struct Sample {
    bool ok;
    double ms;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::size_t, std::deque<Sample>> samples_;
};

}  // namespace zarnik::engine
