#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "engine/runtime.hpp"

namespace zarnik::engine {
using namespace asio::experimental::awaitable_operators;

namespace {

class TcpStream final : public Stream {
 public:
  explicit TcpStream(tcp::socket s) : s_(std::move(s)) {}
  asio::awaitable<std::size_t> read_some(asio::mutable_buffer buf) override {
    auto [ec, n] = co_await s_.async_read_some(buf, asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::eof) co_return 0;
    if (ec) throw boost::system::system_error(ec);
    co_return n;
  }
  asio::awaitable<void> write(asio::const_buffer buf) override {
    co_await asio::async_write(s_, buf, asio::use_awaitable);
  }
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

 private:
  tcp::socket s_;
};

using Clock = std::chrono::steady_clock;

asio::awaitable<void> pump(Stream& from, Stream& to, Clock::time_point& last) {
  while (true) {
    co_await from.wait_readable();
    PooledBuffer buf;
    std::size_t n = co_await from.read_some(asio::buffer(buf.data(), PooledBuffer::kSize));
    if (n == 0) break;
    last = Clock::now();
    co_await to.write(asio::buffer(buf.data(), n));
  }
  co_await to.shutdown_send();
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
    co_await ((pump(a, b, last) && pump(b, a, last)) || watchdog(engine, last));
  } catch (const std::exception&) {
  }
  a.close();
  b.close();
}

}  // namespace zarnik::engine
