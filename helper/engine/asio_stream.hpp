#pragma once
// The read and write half of a Stream over an Asio stream (socket or TLS on a socket).
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <stdexcept>

#include "engine/runtime.hpp"
#include "engine/tls_setup.hpp"

namespace zarnik::engine {

template <class S>
class AsioStream : public Stream {
 public:
  template <class... A>
  explicit AsioStream(A&&... a) : s_(std::forward<A>(a)...) {}

  asio::awaitable<std::size_t> read_some(asio::mutable_buffer buf) override {
    auto [ec, n] = co_await s_.async_read_some(buf, asio::as_tuple(asio::use_awaitable));
    // A peer that ends TCP without a TLS close_notify has still ended the stream, unless it ended
    // inside a record: then the stream was cut.
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
      if (ended_inside_record(s_)) throw std::runtime_error("TLS: the stream ended inside a record");
      co_return 0;
    }
    if (ec) throw boost::system::system_error(ec);
    co_return n;
  }
  asio::awaitable<void> write(asio::const_buffer buf) override {
    co_await asio::async_write(s_, buf, asio::use_awaitable);
  }

 protected:
  S s_;
};

}  // namespace zarnik::engine
