#include "engine/hysteria/client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdio>

#include "engine/hysteria/flows.hpp"
#include "engine/hysteria/quic_connection.hpp"

namespace zarnik::engine::hysteria {

void journal(std::string_view what) {
  std::string line = "hysteria: " + std::string(what) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

Client::Client(Engine& engine, const HysteriaSettings& settings)
    : engine_(engine), settings_(settings), quic_(engine.quic_loop()) {}

// The connection lives as long as its tasks and flows; it goes with the QUIC loop.
Client::~Client() = default;

asio::awaitable<std::shared_ptr<Connection>> Client::connection() {
  auto c = current_.lock();
  if (!c || c->check_progress()) {
    if (!cred_) cred_ = load_credentials();
    c = std::make_shared<Connection>(engine_, settings_, cred_);
    current_ = c;
    c->start();
  }
  co_await c->ready();
  co_return c;
}

asio::awaitable<std::unique_ptr<Stream>> Client::open_tcp(std::string address) {
  auto flow_loop = co_await asio::this_coro::executor;
  auto h = std::make_shared<FlowHandoffs>(engine_, flow_loop, quic_.get_executor(), kStreamHandoff);
  // Made first: should the request fail, its end closes the handoffs.
  auto flow = make_tcp_flow(*h);
  co_await asio::co_spawn(quic_, start_tcp(this, std::move(address), h), asio::use_awaitable);
  co_return flow;
}

asio::awaitable<std::unique_ptr<PacketConn>> Client::open_udp(std::string address) {
  auto flow_loop = co_await asio::this_coro::executor;
  auto h = std::make_shared<FlowHandoffs>(engine_, flow_loop, quic_.get_executor(), kDatagramHandoff);
  auto flow = make_udp_flow(*h);
  co_await asio::co_spawn(quic_, start_udp(this, std::move(address), h), asio::use_awaitable);
  co_return flow;
}

asio::awaitable<void> Client::start_tcp(Client* self, std::string address, std::shared_ptr<FlowHandoffs> h) {
  auto request = tcp_request(address, random_below(64, 511));
  while (true) {
    auto c = co_await self->connection();
    auto streams = c->streams();
    auto st = co_await streams->open();
    if (!st) continue;  // replaced while the flow waited for a stream on it
    streams->push(st, request);
    co_await streams->wait_sent(*st);
    // Replaced before any of the request left (the server gave no credit): the flow starts on
    // the new connection instead of waiting on this one.
    if (st->sent == 0 && streams->retired() && !streams->dead()) {
      streams->detach(st);
      continue;
    }
    run_tcp_flow(self->quic_, std::move(streams), std::move(st), *h, std::move(address));
    co_return;
  }
}

asio::awaitable<void> Client::start_udp(Client* self, std::string address, std::shared_ptr<FlowHandoffs> h) {
  auto c = co_await self->connection();
  if (!c->udp_allowed()) throw std::runtime_error("hysteria: the server does not relay UDP");
  auto sessions = c->sessions();
  auto s = sessions->open(std::move(address));
  run_udp_flow(self->quic_, std::move(sessions), std::move(s), *h);
}

}  // namespace zarnik::engine::hysteria
