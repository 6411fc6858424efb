#pragma once
// The Hysteria 2 client of one outbound: one QUIC connection (TLS through GnuTLS, the HTTP/3
// authentication through nghttp3) on the engine's QUIC loop, TCP requests on its bidirectional
// streams and UDP messages in its datagrams. Flows of every loop reach it through handoffs
// (flows.hpp); the parts of a connection are in quic_connection.hpp.
#include <memory>
#include <string>

#include "engine/runtime.hpp"

namespace zarnik::engine::hysteria {

class Connection;
struct Credentials;
struct FlowHandoffs;

// Opens the connection and hands out flows on it.
class Client {
 public:
  Client(Engine& engine, const HysteriaSettings& settings);
  ~Client();
  // From any loop: a TCP request for `address` ("host:port") on the current connection, made
  // first when there is none or it was lost.
  asio::awaitable<std::unique_ptr<Stream>> open_tcp(std::string address);
  asio::awaitable<std::unique_ptr<PacketConn>> open_udp(std::string address);

 private:
  // On the QUIC loop.
  static asio::awaitable<void> start_tcp(Client* self, std::string address, std::shared_ptr<FlowHandoffs> h);
  static asio::awaitable<void> start_udp(Client* self, std::string address, std::shared_ptr<FlowHandoffs> h);
  asio::awaitable<std::shared_ptr<Connection>> connection();
  Engine& engine_;
  HysteriaSettings settings_;
  asio::io_context& quic_;
  // Touched only on the QUIC loop, so that every flow of every loop shares the one connection.
  std::shared_ptr<Credentials> cred_;
  std::weak_ptr<Connection> current_;
};

}  // namespace zarnik::engine::hysteria
