/*
 * Measures how long a TCP connect to an endpoint takes. probe_latency first waits for a permit
 * from the shared limiter, then resolves the host on a separate thread, starts one
 * probe_latency_bound per usable address and keeps the lowest time. The limiter has no lock of its
 * own and depends on running on one strand, whereas the resolver thread shares a ResolveJob with
 * the waiting coroutine under a mutex. Failures of single addresses are skipped, and an endpoint
 * without a measured value answers with nothing.
 */
#include "features/locations/ping/probe.hpp"

#include "features/locations/ping/task_set.hpp"
#include "unique_fd.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

namespace zarnik::ping {
namespace asio = boost::asio;
using asio::ip::tcp;

asio::awaitable<std::optional<ProbeLimiter::Permit>> ProbeLimiter::acquire(std::shared_ptr<ProbeLimiter> self) {
  if (self->closed_) co_return std::nullopt;
  if (self->free_ > 0) {
    --self->free_;
    self->take();
    co_return Permit(self);
  }
  auto w = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  // A wait without a time limit: it ends when release or close cancels the timer, or when the
  // coroutine itself is cancelled.
  w->timer.expires_at(asio::steady_timer::time_point::max());
  self->waiters_.push_back(w);
  co_await w->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  // Tested before anything else, because release has already counted this permit as in use;
  // leaving without a Permit would lose it for good.
  if (w->granted) co_return Permit(self);
  // A cancelled waiter is still queued and must leave, or release would grant a permit that nobody
  // picks up. After close the queue is already empty and this does nothing.
  std::erase(self->waiters_, w);
  auto cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);
  co_return std::nullopt;
}

// Hands the permit straight to the longest waiter without passing through free_, so a new acquire
// cannot overtake it. The sum of free_ and in_use_ stays the number of permits: with 8 in use and
// one waiter, in_use_ goes 8, 7, 8 and free_ stays 0; with no waiter they end at 7 and 1.
void ProbeLimiter::release() {
  --in_use_;
  while (!waiters_.empty()) {
    auto w = waiters_.front();
    waiters_.pop_front();
    if (closed_) {
      w->timer.cancel();
      continue;
    }
    w->granted = true;
    take();
    w->timer.cancel();
    return;
  }
  ++free_;
}

void ProbeLimiter::close() {
  closed_ = true;
  // The waiters leave the queue with granted still false, so each one that wakes returns nothing.
  auto ws = std::move(waiters_);
  waiters_.clear();
  for (auto& w : ws) w->timer.cancel();
}

bool skipped_address(const asio::ip::address& a, const PhysicalInterfaces& routes) {
  if (a.is_v4()) {
    auto b = a.to_v4().to_bytes();
    if (a.to_v4().is_unspecified() || b[0] == 127) return true;
    return !routes.ipv4.has_value();
  }
  auto v6 = a.to_v6();
  if (v6.is_unspecified() || v6.is_loopback()) return true;
  // A family without a physical interface has nothing to bind the socket to.
  return !routes.ipv6.has_value();
}

namespace {

// The resolver thread reports here; the waiting task marks when it stopped listening, so a
// late answer is never posted to a runtime that is gone. The thread holds no asio object: the
// timer lives in the waiting task and the executor is taken out when it stops listening, since
// a thread that outlives the runtime would otherwise destroy them after their services.
struct ResolveJob {
  std::mutex m;
  bool listening = true;
  std::optional<asio::any_io_executor> executor;  // while listening
  asio::steady_timer* timer = nullptr;             // while listening
  bool done = false;
  std::vector<tcp::endpoint> addresses;
};

struct StopListening {
  std::shared_ptr<ResolveJob> job;
  ~StopListening() {
    // Declared before the lock guard and so destroyed after it: the executor goes once the mutex
    // is free.
    std::optional<asio::any_io_executor> executor;
    std::lock_guard lk(job->m);
    job->listening = false;
    job->timer = nullptr;
    executor.swap(job->executor);  // released here, on the runtime's side
  }
};

// Runs on the waiting task's executor.
void deliver_resolved(const std::shared_ptr<ResolveJob>& job, std::vector<tcp::endpoint> found) {
  std::lock_guard lk(job->m);
  // Checked again, since the wait may have ended between the post and this call, and the timer
  // pointer is then null.
  if (!job->listening) return;
  job->done = true;
  job->addresses = std::move(found);
  job->timer->cancel();
}

std::vector<tcp::endpoint> system_resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps the resolver from listing the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  std::vector<tcp::endpoint> out;
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0) return out;
  for (auto* p = res; p; p = p->ai_next) {
    if (p->ai_family == AF_INET && p->ai_addrlen >= sizeof(sockaddr_in)) {
      const auto* sa = reinterpret_cast<const sockaddr_in*>(p->ai_addr);
      asio::ip::address_v4::bytes_type b;
      std::memcpy(b.data(), &sa->sin_addr, 4);
      out.emplace_back(asio::ip::address_v4(b), port);
    } else if (p->ai_family == AF_INET6 && p->ai_addrlen >= sizeof(sockaddr_in6)) {
      const auto* sa = reinterpret_cast<const sockaddr_in6*>(p->ai_addr);
      asio::ip::address_v6::bytes_type b;
      std::memcpy(b.data(), &sa->sin6_addr, 16);
      // The scope id is kept because a link-local address cannot be connected to without it.
      out.emplace_back(asio::ip::address_v6(b, sa->sin6_scope_id), port);
    }
  }
  ::freeaddrinfo(res);
  return out;
}

}  // namespace

// One timer serves as both time limit and wake-up: it expires at the deadline, or deliver_resolved
// cancels it early. The wait's own result is therefore ignored and job->done tells the two apart.
asio::awaitable<std::optional<std::vector<tcp::endpoint>>> resolve_before(
    std::string host, std::uint16_t port, std::chrono::steady_clock::time_point deadline) {
  const auto executor = co_await asio::this_coro::executor;
  // Declared before `stop`, so that the thread is told to stop listening before it goes.
  asio::steady_timer timer(executor);
  timer.expires_at(deadline);
  auto job = std::make_shared<ResolveJob>();
  job->executor = executor;
  job->timer = &timer;
  StopListening stop{job};
  try {
    // A thread per look-up: the system resolver blocks, and a slow look-up must not hold up
    // the others of the round.
    std::thread([job, host, port] {
      auto found = system_resolve(host, port);
      // The look-up runs unlocked because it blocks. The lock is then held across the post, so
      // StopListening cannot take the executor away in between.
      std::lock_guard lk(job->m);
      if (!job->listening) return;
      asio::post(*job->executor, [job, found = std::move(found)]() mutable { deliver_resolved(job, std::move(found)); });
    }).detach();
  } catch (const std::system_error&) {
    co_return std::nullopt;
  }
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  std::optional<std::vector<tcp::endpoint>> found;
  {
    std::lock_guard lk(job->m);
    // An empty answer, which is also how system_resolve reports failure, counts as nothing found.
    if (job->done && !job->addresses.empty()) found = std::move(job->addresses);
  }
  co_return found;
}

asio::awaitable<BoundProbe> probe_latency_bound(PhysicalInterfaces routes, tcp::endpoint address) {
  using namespace asio::experimental::awaitable_operators;
  const int family = address.address().is_v6() ? AF_INET6 : AF_INET;
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!fd) co_return BoundProbe{{errno, std::system_category()}, 0};
  // Bound before the connect, so that the connection leaves through the chosen interface.
  if (auto ec = bind_to_interface_index(fd.get(), family, routes)) co_return BoundProbe{ec, 0};
  auto ex = co_await asio::this_coro::executor;
  tcp::socket sock(ex);
  boost::system::error_code aec;
  sock.assign(family == AF_INET6 ? tcp::v6() : tcp::v4(), fd.get(), aec);
  if (aec) co_return BoundProbe{aec, 0};
  // Ownership moves only after assign has succeeded; until then the UniqueFd closes the descriptor
  // on every early return.
  static_cast<void>(fd.release());  // the socket closes it from here
  const auto start = std::chrono::steady_clock::now();
  asio::steady_timer limit(ex);
  limit.expires_at(start + kConnectLimit);
  // Whichever finishes first cancels the other. With as_tuple a refused connect is a result and
  // not an exception, so it also ends the wait at once, as index 0.
  auto r = co_await (sock.async_connect(address, asio::as_tuple(asio::use_awaitable)) ||
                     limit.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (r.index() == 1) co_return BoundProbe{std::make_error_code(std::errc::timed_out), 0};
  auto [ec] = std::get<0>(r);
  if (ec) co_return BoundProbe{ec, 0};
  const auto elapsed = std::chrono::steady_clock::now() - start;
  sock.close(aec);
  auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  // Whole milliseconds are cut down, not rounded: 12.9 ms gives 12, and 0.4 ms gives 0, which is
  // raised to 1.
  co_return BoundProbe{{}, ms == 0 ? 1 : ms};
}

asio::awaitable<std::optional<std::uint64_t>> probe_latency(std::string host, std::uint16_t port,
                                                            PhysicalInterfaces routes,
                                                            std::shared_ptr<ProbeLimiter> limiter) {
  auto permit = co_await ProbeLimiter::acquire(limiter);
  if (!permit) co_return std::nullopt;
  // Counted from the moment the permit is held, so time spent queueing does not shorten the
  // look-up.
  const auto deadline = std::chrono::steady_clock::now() + kResolveLimit;
  auto addresses = co_await resolve_before(std::move(host), port, deadline);
  if (!addresses) co_return std::nullopt;
  if (addresses->size() > kAddressesPerEndpoint) addresses->resize(kAddressesPerEndpoint);

  auto set = TaskSet<BoundProbe>::make(co_await asio::this_coro::executor);
  AbortOnExit<BoundProbe> guard{set};
  for (const auto& a : *addresses) {
    if (skipped_address(a.address(), routes)) continue;
    set->spawn(probe_latency_bound(routes, a));
  }
  std::optional<std::uint64_t> best;
  while (auto done = co_await set->next()) {
    // An error of the task itself ends the collection with the best value so far, while an error
    // inside the value concerns one address and is passed over. Results of 41, a timeout and 28
    // give 28.
    if (done->error) break;
    if (done->value.error) continue;
    if (!best || done->value.ms < *best) best = done->value.ms;
  }
  co_return best;
}

}  // namespace zarnik::ping
