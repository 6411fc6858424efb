#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>

#include "engine/asio_stream.hpp"
#include "engine/flow_shed.hpp"
#include "engine/splice_pump.hpp"

namespace zarnik::engine {
namespace {

class TcpStream final : public AsioStream<tcp::socket> {
 public:
  explicit TcpStream(tcp::socket s) : AsioStream(std::move(s)) {}
  asio::awaitable<void> shutdown_send() override {
    boost::system::error_code ec;
    s_.shutdown(tcp::socket::shutdown_send, ec);
    co_return;
  }
  asio::awaitable<void> wait_readable() override { co_await s_.async_wait(tcp::socket::wait_read, asio::use_awaitable); }
  void close() override {
    boost::system::error_code ec;
    s_.close(ec);
  }
  void abort() override { abort_socket(s_); }
  tcp::socket* raw_socket(Side) override { return &s_; }
};

using Clock = std::chrono::steady_clock;

// A flow that failed: both ends at once, a plain socket with a reset.
void abort_both(Stream& a, Stream& b) {
  a.abort();
  b.abort();
}

// Waits until `s` has something to read: on its socket directly when it has one, which keeps the
// chain of coroutine frames an idle flow holds short.
asio::awaitable<void> readable(Stream& s) {
  if (auto* raw = s.raw_socket(Stream::Side::read))
    co_await raw->async_wait(tcp::socket::wait_read, asio::use_awaitable);
  else
    co_await s.wait_readable();
}

asio::awaitable<void> copy(Stream& from, Stream& to, Clock::time_point& last) {
  bool can_splice = true;
  while (true) {
    auto* in = from.raw_socket(Stream::Side::read);
    auto* out = to.raw_socket(Stream::Side::write);
    if (can_splice && in && out) {
      if (co_await splice_stream(*in, *out, last)) break;
      can_splice = false;
    }
    co_await readable(from);
    // The buffer only while bytes move: an idle flow holds none.
    PooledBuffer buf;
    std::size_t n = co_await from.read_some(asio::buffer(buf.data(), PooledBuffer::kSize));
    if (n == 0) break;
    // What came with it (the further records of one TLS read) goes out in the same write: one
    // write a record would hand the application a segment a record.
    while (n < PooledBuffer::kSize) {
      std::size_t more = from.read_now(asio::buffer(buf.data() + n, PooledBuffer::kSize - n));
      if (more == 0) break;
      n += more;
    }
    last = Clock::now();
    co_await to.write(asio::buffer(buf.data(), n));
  }
  co_await to.shutdown_send();
}

// An error in one direction (a stream reset, a lost connection, a record cut short) resets both
// ends, which ends the other direction's waits too. Ends that were closed already (the idle
// limit) stay as they were.
asio::awaitable<void> pump(Stream& from, Stream& to, Clock::time_point& last) {
  try {
    co_await copy(from, to, last);
  } catch (const std::exception&) {
    abort_both(from, to);
  }
}

// The idle limit of one relay: a timer whose plain handler closes both ends once nothing moved
// for the limit (a coroutine and a parallel wait of their own would cost every idle flow more).
struct IdleWatch : std::enable_shared_from_this<IdleWatch> {
  IdleWatch(asio::io_context& io, std::chrono::seconds limit, Stream& a, Stream& b)
      : timer(io), limit(limit), a(&a), b(&b) {}
  void arm() {
    timer.expires_at(last + limit);
    timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec || !self->a) return;
      if (Clock::now() < self->last + self->limit) return self->arm();
      self->a->close();
      self->b->close();
    });
  }
  // One direction has ended: the other may idle only `one_sided` from now on. A peer that never
  // ends its side would otherwise hold the flow's descriptors for the whole idle limit.
  void narrow(std::chrono::seconds one_sided) {
    if (!a || one_sided >= limit) return;
    limit = one_sided;
    last = Clock::now();  // counted from the end, not from the last bytes before it
    arm();
  }
  // Ended for the descriptors it holds: with a reset, since a plain end of its stream could pass
  // for a whole answer.
  void end_now() {
    if (a) abort_both(*a, *b);
  }
  void stop() {
    a = b = nullptr;
    timer.cancel();
  }
  asio::steady_timer timer;
  std::chrono::seconds limit;
  Clock::time_point last = Clock::now();
  Stream *a, *b;
};

// The application's reset ends the flow at once, also while neither direction reads from it (an
// upload that waits for the server's credit): its descriptors and what it queued go now, and the
// outbound side is reset in turn.
void watch_reset(Stream& app, const std::shared_ptr<IdleWatch>& watch) {
  auto* s = app.raw_socket(Stream::Side::read);
  if (!s) return;
  s->async_wait(tcp::socket::wait_error, [s, w = std::weak_ptr<IdleWatch>(watch)](const boost::system::error_code& ec) {
    auto self = w.lock();
    if (ec || !self || !self->a) return;
    // An error or a hang-up: only a pending error is a reset; both sides ended cleanly otherwise.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s->native_handle(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err != 0) self->end_now();
  });
}

}  // namespace

std::unique_ptr<Stream> make_tcp_stream(tcp::socket socket) { return std::make_unique<TcpStream>(std::move(socket)); }

void abort_socket(tcp::socket& s) {
  boost::system::error_code ec;
  s.set_option(asio::socket_base::linger(true, 0), ec);
  s.close(ec);
}

namespace {

// The flow's place in the engine's count of descriptors, given back however the relay ends.
struct ShedEntry {
  ShedEntry(FlowShed& shed, asio::io_context& io, const std::shared_ptr<IdleWatch>& watch)
      : shed(shed), flow(shed.opened(2, [&io, w = std::weak_ptr<IdleWatch>(watch)] {
          asio::post(io, [w] {
            if (auto s = w.lock()) s->end_now();
          });
        })) {
    shed.relieve(FlowShed::pressure_mark());
  }
  ~ShedEntry() { shed.closed(flow); }
  // One direction has ended: from now on the flow may go first when descriptors run short.
  void one_sided() {
    shed.one_sided(flow);
    shed.relieve(FlowShed::pressure_mark());
  }
  FlowShed& shed;
  FlowShed::Handle flow;
};

}  // namespace

asio::awaitable<void> relay(Engine& engine, Stream& a, Stream& b) {
  auto& io = engine.io();
  auto watch = std::make_shared<IdleWatch>(io, engine.idle_limit(), a, b);
  watch->arm();
  watch_reset(a, watch);
  ShedEntry shed(engine.flow_shed(), io, watch);
  // Both directions splice where both ends are plain sockets (a plain-TCP outbound): with the
  // device's offload segments the spliced pages leave in segments as large as copied ones, and
  // spliced took a quarter to a third less CPU per byte at 1, 4 and 16 flows, at no less
  // throughput. The outbound's direction runs here, the other one beside it; the relay ends
  // when both have.
  bool up_done = false;
  asio::steady_timer up_end(io, asio::steady_timer::time_point::max());
  asio::co_spawn(io, pump(a, b, watch->last), [&](std::exception_ptr) {
    up_done = true;
    up_end.cancel();
    watch->narrow(engine.downlink_only_limit());
    shed.one_sided();
  });
  co_await pump(b, a, watch->last);
  if (!up_done) {
    watch->narrow(engine.uplink_only_limit());
    shed.one_sided();
  }
  while (!up_done) {
    boost::system::error_code ec;
    co_await up_end.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  watch->stop();
  a.close();
  b.close();
}

}  // namespace zarnik::engine
