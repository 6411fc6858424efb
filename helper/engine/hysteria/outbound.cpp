// The "hysteria" outbound: TCP flows as requests on QUIC streams, UDP flows as sessions of
// datagrams, all on one shared connection to the server.
#include "engine/hysteria/client.hpp"
#include "engine/hysteria/wire.hpp"

namespace zarnik::engine {
namespace {

class Hysteria final : public Outbound {
 public:
  Hysteria(Engine& e, const HysteriaSettings& s) : client_(e, s) {}

  asio::awaitable<std::unique_ptr<Stream>> open_stream(const Target& t) override {
    co_return co_await client_.open_tcp(address(t));
  }
  asio::awaitable<std::unique_ptr<PacketConn>> open_packets(const Target& t) override {
    co_return co_await client_.open_udp(address(t));
  }

 private:
  static std::string address(const Target& t) {
    if (!t.domain.empty()) return hysteria::address_text(t.domain, t.port);
    if (!t.ip) throw std::runtime_error("hysteria: no destination");
    return hysteria::address_text(t.ip->to_string(), t.port);
  }
  hysteria::Client client_;
};

}  // namespace

std::unique_ptr<Outbound> make_hysteria_outbound(Engine& engine, const OutboundConfig& cfg) {
  return std::make_unique<Hysteria>(engine, std::get<HysteriaSettings>(cfg.settings));
}

}  // namespace zarnik::engine
