/*
 * Builds a tree of contexts in which the two ways to end travel differently. A deadline is copied
 * into the child when it is made, while a cancel is pushed down later through the parent's weak
 * list of children. Only a cancel makes the eventfd readable, so the waits here poll it with a
 * timeout taken from the deadline.
 */
#include "base/context.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace zarnik::helper {

Context::Context() : efd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

std::shared_ptr<Context> Context::root() { return std::shared_ptr<Context>(new Context()); }

std::shared_ptr<Context> Context::child(std::optional<milliseconds> limit) const {
  auto c = std::shared_ptr<Context>(new Context());
  c->deadline_ = deadline_;
  if (limit) {
    auto own = Clock::now() + *limit;
    // The earlier end wins: with 5 s left in the parent, a limit of 10 s changes nothing.
    if (!c->deadline_ || own < *c->deadline_) c->deadline_ = own;
  }
  // One lock covers the check and the registration, so a concurrent cancel() either finds the
  // child in the list or is seen here.
  std::lock_guard lock(mu_);
  if (cancelled_) c->mark_cancelled();
  std::erase_if(children_, [](const std::weak_ptr<Context>& w) { return w.expired(); });
  children_.push_back(c);
  return c;
}

void Context::mark_cancelled() {
  // Only the first call writes; the count is not read back here, so the descriptor stays readable
  // for later waiters.
  if (cancelled_.exchange(true)) return;
  std::uint64_t one = 1;
  (void)!::write(efd_.get(), &one, sizeof one);
}

void Context::cancel() {
  std::vector<std::shared_ptr<Context>> kids;
  {
    std::lock_guard lock(mu_);
    if (cancelled_) return;
    mark_cancelled();
    for (auto& w : children_)
      if (auto c = w.lock()) kids.push_back(std::move(c));
  }
  // Outside the lock, with shared pointers keeping the children alive.
  for (auto& c : kids) c->cancel();
}

bool Context::done() const { return cancelled_ || (deadline_ && Clock::now() >= *deadline_); }

Failure Context::reason() const { return cancelled_ ? stop_failure() : expired_failure(); }

int Context::poll_timeout(int cap) const {
  if (!deadline_) return cap;
  // The cast drops fractions, so 0.4 ms left becomes 1, not a 0 that would make poll spin.
  auto left = std::chrono::duration_cast<milliseconds>(*deadline_ - Clock::now()).count() + 1;
  if (left < 0) left = 0;
  if (cap >= 0 && left > cap) left = cap;
  return static_cast<int>(left);
}

bool Context::sleep_for(milliseconds d) const {
  auto end = Clock::now() + d;
  for (;;) {
    if (done()) return false;
    auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
    if (left <= 0) return true;
    pollfd p{efd_.get(), POLLIN, 0};
    poll(&p, 1, poll_timeout(static_cast<int>(left) + 1));
  }
}

int wait_readable(const Context& ctx, std::initializer_list<int> fds) {
  std::vector<pollfd> p;
  p.push_back({ctx.fd(), POLLIN, 0});
  for (int fd : fds) p.push_back({fd, POLLIN, 0});
  // A ready descriptor wins over a context that ended at the same time.
  for (;;) {
    // An ended context still gets one poll with timeout 0, which finds descriptors that are
    // already ready.
    int n = poll(p.data(), p.size(), ctx.done() ? 0 : ctx.poll_timeout());
    if (n < 0 && errno != EINTR) return -1;
    for (size_t i = 1; n > 0 && i < p.size(); ++i)
      if (p[i].revents) return static_cast<int>(i - 1);
    if (ctx.done()) return -1;
  }
}

}  // namespace zarnik::helper
