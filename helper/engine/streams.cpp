#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "engine/asio_stream.hpp"
#include "engine/splice_pump.hpp"

namespace zarnik::engine {
using namespace asio::experimental::awaitable_operators;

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
  tcp::socket* raw_socket(Side) override { return &s_; }
};

using Clock = std::chrono::steady_clock;

asio::awaitable<void> copy(Stream& from, Stream& to, Clock::time_point& last, bool may_splice) {
  bool can_splice = may_splice;
  while (true) {
    auto* in = from.raw_socket(Stream::Side::read);
    auto* out = to.raw_socket(Stream::Side::write);
    if (can_splice && in && out) {
      if (co_await splice_stream(*in, *out, last)) break;
      can_splice = false;
    }
    co_await from.wait_readable();
    PooledBuffer buf;
    std::size_t n = co_await from.read_some(asio::buffer(buf.data(), PooledBuffer::kSize));
    if (n == 0) break;
    last = Clock::now();
    co_await to.write(asio::buffer(buf.data(), n));
  }
  co_await to.shutdown_send();
}

// An error in one direction closes both ends, which ends the other direction's waits too: an
// exception left to the parallel wait of both directions can leave the relay hanging.
asio::awaitable<void> pump(Stream& from, Stream& to, Clock::time_point& last, bool may_splice) {
  try {
    co_await copy(from, to, last, may_splice);
  } catch (const std::exception&) {
    from.close();
    to.close();
  }
}

asio::awaitable<void> watchdog(Engine& engine, Clock::time_point& last) {
  asio::steady_timer timer(engine.io());
  auto limit = engine.idle_limit();
  while (true) {
    auto due = last + limit;
    if (Clock::now() >= due) co_return;
    timer.expires_at(due);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace

std::unique_ptr<Stream> make_tcp_stream(tcp::socket socket) { return std::make_unique<TcpStream>(std::move(socket)); }

asio::awaitable<void> relay(Engine& engine, Stream& a, Stream& b) {
  auto last = Clock::now();
  try {
    // Bytes towards the outbound are copied: spliced, they leave in the page layout of the TUN
    // device's writes, and a receiver that gets our packets as they are (a server on this
    // machine, behind a veth) then pays about a third more per byte, which measured as a third
    // less throughput. Towards the application the pages only go on to the TUN device.
    co_await ((pump(a, b, last, false) && pump(b, a, last, true)) || watchdog(engine, last));
  } catch (const std::exception&) {
  }
  a.close();
  b.close();
}

}  // namespace zarnik::engine
