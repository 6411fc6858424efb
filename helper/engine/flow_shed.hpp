#pragma once
// The descriptors that relaying flows hold, and the flows whose one direction has ended, oldest
// first: when descriptors run short, those are ended so that new flows can be served. A flow with
// both directions open is never ended for it.
#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace zarnik::engine {

class FlowShed {
 public:
  struct Flow;
  using Handle = std::shared_ptr<Flow>;

  // A flow starts to relay with `descriptors` of its own; `end` ends it from any thread (it
  // hands the work to the flow's loop) and is called at most once.
  Handle opened(std::size_t descriptors, std::function<void()> end);
  // One direction has ended: the flow may be ended for descriptors from now on. Only on the flow's
  // own loop.
  void one_sided(const Handle& flow);
  // The flow is over (its descriptors are closed); only on the flow's own loop.
  void closed(const Handle& flow);
  // Ends one-sided flows, oldest first, until at most `mark` descriptors are held or none is
  // left to end; returns how many it ended.
  std::size_t relieve(std::size_t mark);

  std::size_t held() const { return held_.load(std::memory_order_relaxed); }
  // Three quarters of the process's soft limit of descriptors: the rest stays for listeners,
  // flows being set up, DNS and the like.
  static std::size_t pressure_mark();

 private:
  std::atomic<std::size_t> held_{0};
  std::mutex mutex_;
  std::list<Handle> one_sided_;  // oldest first
};

struct FlowShed::Flow {
  std::size_t descriptors;
  std::function<void()> end;
  // Under the shed's mutex once `ever_listed`; before that only the flow's loop touches them.
  bool listed = false;
  bool counted = true;
  bool ever_listed = false;
  std::list<Handle>::iterator at;
};

}  // namespace zarnik::engine
