/*
 * Carries UDP flows from the TUN to an outbound or to the engine's DNS, and writes the answers
 * back into the device. udp_datagram hashes a flow's four-tuple to a loop and delivers there,
 * posting when it was called on another. The first datagram of a flow creates a session and starts
 * its coroutine, which picks a route and then moves datagrams both ways until the flow has been
 * idle for long enough. Sessions and tables have no locks, so a flow's datagrams must be delivered
 * on its own loop.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>

#include "engine/resolver.hpp"
#include "engine/sniff.hpp"
#include "engine/tun_stack.hpp"

namespace zarnik::engine {
using namespace asio::experimental::awaitable_operators;

namespace {
constexpr std::size_t kQueueLimit = 256;
constexpr auto kUdpIdle = std::chrono::seconds(60);
}  // namespace

class UdpSession : public std::enable_shared_from_this<UdpSession> {
 public:
  // The timer is used as a signal: with an expiry at the maximum it does not fire by itself, and
  // cancelling it wakes next().
  UdpSession(TunStack& stack, FlowKey key) : stack_(stack), key_(key), wake_(stack.engine().io()) {
    wake_.expires_at(asio::steady_timer::time_point::max());
  }
  void push(std::vector<std::uint8_t> payload) {
    // A full queue drops the new datagram and keeps the older ones; a dropped one does not count
    // as activity for the idle limit.
    if (queue_.size() >= kQueueLimit) return;
    queue_.push_back(std::move(payload));
    last_ = std::chrono::steady_clock::now();
    wake_.cancel();
  }
  bool done() const { return done_; }
  void close() {
    // Set before the wake-up, so that next() finds it when it resumes with an empty queue and
    // throws instead of waiting again.
    done_ = true;
    wake_.cancel();
    if (conn_) conn_->close();
  }
  asio::awaitable<void> run();

 private:
  asio::awaitable<std::vector<std::uint8_t>> next() {
    // Cancelling the timer ends the wait with an error code that is ignored; the loop looks at the
    // queue again instead. Datagrams already queued are handed out before done_ is looked at.
    while (queue_.empty()) {
      if (done_) throw std::runtime_error("closed");
      boost::system::error_code ec;
      co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      wake_.expires_at(asio::steady_timer::time_point::max());
    }
    auto p = std::move(queue_.front());
    queue_.pop_front();
    co_return p;
  }
  void reply(std::span<const std::uint8_t> payload) {
    last_ = std::chrono::steady_clock::now();
    // The flow's ends are swapped: for a flow from A:5000 to B:53 the answer leaves as B:53 to
    // A:5000.
    stack_.write_udp(key_.dst, key_.dst_port, key_.src, key_.src_port, payload);
  }
  asio::awaitable<void> uplink() {
    while (true) {
      auto p = co_await next();
      co_await conn_->send(asio::buffer(p));
    }
  }
  asio::awaitable<void> downlink() {
    // Larger than the biggest payload a UDP length field allows, so a datagram is not cut here.
    std::vector<std::uint8_t> buf(65536);
    while (true) {
      auto n = co_await conn_->receive(asio::buffer(buf));
      reply({buf.data(), n});
    }
  }
  asio::awaitable<void> watchdog() {
    asio::steady_timer t(stack_.engine().io());
    while (!done_) {
      // Traffic only moves last_ and leaves this timer alone. With datagrams at 0 s and 40 s it
      // wakes at 60 s, finds the limit now at 100 s, sleeps again and returns then.
      auto due = last_ + kUdpIdle;
      if (std::chrono::steady_clock::now() >= due) co_return;
      t.expires_at(due);
      co_await t.async_wait(asio::use_awaitable);
    }
  }
  // One query's answer; the session and the query are parameters, so that they live in the
  // coroutine's frame rather than in a lambda's captures.
  static asio::awaitable<void> answer_dns(std::shared_ptr<UdpSession> self, std::vector<std::uint8_t> query) {
    auto r = co_await self->stack_.engine().dns().answer(std::move(query));
    if (!r.empty()) self->reply(r);
  }
  asio::awaitable<void> serve_dns() {
    auto self = shared_from_this();
    while (true) {
      auto q = co_await next();
      // Each query gets a coroutine of its own, so a slow answer does not hold up the next query.
      // Its share of the session keeps that alive until the answer is written, even if run() has
      // ended.
      asio::co_spawn(stack_.engine().io(), answer_dns(self, std::move(q)), asio::detached);
    }
  }

  TunStack& stack_;
  FlowKey key_;
  asio::steady_timer wake_;
  std::deque<std::vector<std::uint8_t>> queue_;
  // Null until the outbound has opened, and for good in a DNS session; hence the check in close().
  std::unique_ptr<PacketConn> conn_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
  bool done_ = false;
};

asio::awaitable<void> UdpSession::run() {
  Engine& engine = stack_.engine();
  const auto& cfg = stack_.config();
  try {
    SniffResult sniffed;
    // deliver() queues the first datagram before it starts run(), so there is one to look at. It
    // is only peeked at and stays queued for sending.
    if (cfg.sniff && !queue_.empty()) {
      if (cfg.sniff_quic) sniffed = sniff_quic(queue_.front());
      if (sniffed.status != SniffStatus::found) sniffed = sniff_bittorrent_dht(queue_.front());
      // A sniffed name that is itself an IP address is discarded along with its protocol, and
      // routing goes by the addresses and ports alone.
      if (sniffed.status != SniffStatus::found || Address::parse(sniffed.domain)) sniffed = SniffResult{};
    }
    RouteQuery q;
    q.inbound_tag = cfg.tag;
    q.udp = true;
    q.dst_ip = key_.dst;
    q.dst_port = key_.dst_port;
    q.src_ip = key_.src;
    q.src_port = key_.src_port;
    q.domain = sniffed.domain;
    q.protocol = sniffed.protocol;
    auto index = engine.route(q);
    if (engine.is_dns_outbound(index)) {
      // serve_dns() has no normal return, so it is the watchdog's return that completes this wait
      // and cancels the other side.
      co_await (serve_dns() || watchdog());
    } else {
      Target t{key_.dst, {}, key_.dst_port, true, cfg.tag};  // the name only routes, as for TCP
      conn_ = co_await engine.outbound(index).open_packets(t);
      if (conn_) co_await ((uplink() && downlink()) || watchdog());
    }
  } catch (const std::exception&) {
  }
  // Reached after errors too, so done_ is set by the time run() returns.
  close();
}

// One table of sessions per loop: a flow's datagrams always go to the loop its key hashes to, and
// each table is touched only by its own loop.
class UdpSessions {
 public:
  explicit UdpSessions(TunStack& stack) : stack_(stack), shards_(stack.engine().loop_count()) {}
  std::size_t shard_of(const FlowKey& key) const { return FlowKeyHash{}(key) % shards_.size(); }
  // Runs on the shard's loop.
  void deliver(std::size_t shard, const FlowKey& key, std::vector<std::uint8_t> payload) {
    auto& map = shards_[shard];
    auto it = map.find(key);
    // A finished session no longer reads its queue, so a new one takes its key.
    if (it != map.end() && it->second->done()) {
      map.erase(it);
      it = map.end();
    }
    if (it == map.end()) {
      // The limit is shared out among the loops: with 4 loops each table holds up to 16384 / 4 + 1
      // = 4097 sessions. Beyond that, datagrams of new flows are dropped while existing flows go
      // on.
      if (map.size() >= kSessionLimit / shards_.size() + 1) return;
      auto s = std::make_shared<UdpSession>(stack_, key);
      s->push(std::move(payload));
      map.emplace(key, s);
      auto slot = std::make_shared<Engine::FlowSlot>(stack_.engine(), shard);
      asio::co_spawn(stack_.engine().loop(shard), run_session(*this, s, key, shard, std::move(slot)), asio::detached);
      return;
    }
    it->second->push(std::move(payload));
  }
  void clear() {
    for (auto& map : shards_) {
      for (auto& [k, s] : map) s->close();
      map.clear();
    }
  }
  TunStack& stack_;

 private:
  // Runs one session on its loop and takes it out of its shard when it ends, unless a newer one
  // took its key; the slot counts the flow on that loop for as long as it runs.
  static asio::awaitable<void> run_session(UdpSessions& sessions, std::shared_ptr<UdpSession> s, FlowKey key,
                                           std::size_t shard, std::shared_ptr<Engine::FlowSlot> slot) {
    co_await s->run();
    auto& m = sessions.shards_[shard];
    // Looked up afresh, since the table may have changed while the session ran; comparing the
    // pointers spares a successor under the same key.
    auto found = m.find(key);
    if (found != m.end() && found->second == s) m.erase(found);
    slot.reset();
  }

  static constexpr std::size_t kSessionLimit = 16384;
  std::vector<std::unordered_map<FlowKey, std::shared_ptr<UdpSession>, FlowKeyHash>> shards_;
};

std::shared_ptr<UdpSessions> make_udp_sessions(TunStack& stack) { return std::make_shared<UdpSessions>(stack); }

void udp_datagram(UdpSessions& sessions, const PacketInfo& info, std::span<const std::uint8_t> payload) {
  FlowKey key{info.src, info.dst, info.src_port, info.dst_port};
  // Copied because the session may send it after this call has returned, when the caller's buffer
  // can hold something else.
  std::vector<std::uint8_t> p(payload.begin(), payload.end());
  // A datagram read on its session's own loop goes to it at once; others are handed over.
  std::size_t shard = sessions.shard_of(key);
  if (sessions.stack_.engine().current_loop() == shard) {
    sessions.deliver(shard, key, std::move(p));
    return;
  }
  // The handler holds the table by reference, so the table must outlive whatever is still posted
  // to the loops.
  asio::post(sessions.stack_.engine().loop(shard), [&sessions, shard, key, p = std::move(p)]() mutable {
    sessions.deliver(shard, key, std::move(p));
  });
}

void clear_udp_sessions(UdpSessions& sessions) { sessions.clear(); }

}  // namespace zarnik::engine
