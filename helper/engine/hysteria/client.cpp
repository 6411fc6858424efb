#include "engine/hysteria/client.hpp"

#include <cstdio>

#include "engine/hysteria/quic_connection.hpp"

namespace zarnik::engine::hysteria {

void journal(std::string_view what) {
  std::string line = "hysteria: " + std::string(what) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

Client::Client(Engine& engine, const HysteriaSettings& settings) : engine_(engine), settings_(settings) {}

// The connection lives as long as its loops and flows; it goes with the event loop.
Client::~Client() = default;

asio::awaitable<std::shared_ptr<Connection>> Client::connection() {
  // One connection per event loop: a flow uses the one of the loop it runs on, so a connection
  // is only ever touched by its own loop's thread.
  asio::io_context* loop = &engine_.io();
  std::shared_ptr<Connection> c;
  bool fresh = false;
  {
    std::lock_guard lk(mutex_);
    auto& slot = current_[loop];
    c = slot.lock();
    if (!c || c->dead()) {
      if (!cred_) cred_ = load_credentials();
      c = std::make_shared<Connection>(engine_, settings_, cred_);
      slot = c;
      fresh = true;
    }
  }
  if (fresh) c->start();
  co_await c->ready();
  co_return c;
}

asio::awaitable<std::unique_ptr<Stream>> Client::open_tcp(std::string address) {
  auto c = co_await connection();
  auto streams = c->streams();
  auto st = co_await streams->open();
  auto request = tcp_request(address, random_below(64, 511));
  std::unique_ptr<Stream> s = make_tcp_flow(streams, st, address);
  co_await s->write(asio::buffer(request));
  co_return s;
}

asio::awaitable<std::unique_ptr<PacketConn>> Client::open_udp(std::string address) {
  auto c = co_await connection();
  if (!c->udp_allowed()) throw std::runtime_error("hysteria: the server does not relay UDP");
  auto sessions = c->sessions();
  auto s = sessions->open(std::move(address));
  co_return make_udp_flow(sessions, s);
}

}  // namespace zarnik::engine::hysteria
