#include "engine/flow_shed.hpp"

#include <sys/resource.h>

#include <vector>

namespace zarnik::engine {

FlowShed::Handle FlowShed::opened(std::size_t descriptors, std::function<void()> end) {
  auto flow = std::make_shared<Flow>(Flow{descriptors, std::move(end)});
  held_.fetch_add(descriptors, std::memory_order_relaxed);
  return flow;
}

void FlowShed::one_sided(const Handle& flow) {
  std::lock_guard lock(mutex_);
  if (flow->listed || !flow->counted) return;
  flow->ever_listed = flow->listed = true;
  flow->at = one_sided_.insert(one_sided_.end(), flow);
}

void FlowShed::closed(const Handle& flow) {
  // A flow that was never listed cannot have been ended here: no lock on the common path.
  if (!flow->ever_listed) {
    if (flow->counted) held_.fetch_sub(flow->descriptors, std::memory_order_relaxed);
    flow->counted = false;
    return;
  }
  std::lock_guard lock(mutex_);
  if (flow->listed) one_sided_.erase(flow->at);
  flow->listed = false;
  if (flow->counted) held_.fetch_sub(flow->descriptors, std::memory_order_relaxed);
  flow->counted = false;
}

std::size_t FlowShed::relieve(std::size_t mark) {
  if (held() <= mark) return 0;
  std::vector<std::function<void()>> ends;
  {
    std::lock_guard lock(mutex_);
    while (held() > mark && !one_sided_.empty()) {
      Handle flow = std::move(one_sided_.front());
      one_sided_.pop_front();
      flow->listed = flow->counted = false;
      // Counted off now: its descriptors close as soon as its loop runs the end, and the flows
      // that come meanwhile must not end more than needed.
      held_.fetch_sub(flow->descriptors, std::memory_order_relaxed);
      ends.push_back(std::move(flow->end));
    }
  }
  for (auto& end : ends) end();
  return ends.size();
}

std::size_t FlowShed::pressure_mark() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<std::size_t>(files.rlim_cur / 4 * 3);
}

}  // namespace zarnik::engine
