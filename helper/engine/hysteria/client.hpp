#pragma once
// The Hysteria 2 client of one outbound: one QUIC connection per event loop (TLS through GnuTLS,
// the HTTP/3 authentication through nghttp3), TCP requests on its bidirectional streams and UDP
// messages in its datagrams. The parts of a connection are in quic_connection.hpp.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engine/runtime.hpp"

namespace zarnik::engine::hysteria {

class Connection;
struct Credentials;

// Opens connections and hands out flows on them.
class Client {
 public:
  Client(Engine& engine, const HysteriaSettings& settings);
  ~Client();
  // A TCP request for `address` ("host:port") on the current connection, made first when there is
  // none or it was lost.
  asio::awaitable<std::unique_ptr<Stream>> open_tcp(std::string address);
  asio::awaitable<std::unique_ptr<PacketConn>> open_udp(std::string address);

 private:
  asio::awaitable<std::shared_ptr<Connection>> connection();
  Engine& engine_;
  HysteriaSettings settings_;
  // Guards the two below: flows of every loop ask for their connection.
  std::mutex mutex_;
  std::shared_ptr<Credentials> cred_;
  std::map<asio::io_context*, std::weak_ptr<Connection>> current_;
};

}  // namespace zarnik::engine::hysteria
