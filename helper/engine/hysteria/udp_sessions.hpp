#pragma once
// The UDP flows of a Hysteria 2 connection: one session each, its messages sent as QUIC
// datagrams (fragmented to fit) and the server's reassembled and queued for the flow. The QUIC
// connection hands it the datagrams that arrive and sends the ones it queued.
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/hysteria/link.hpp"
#include "engine/hysteria/wire.hpp"

namespace zarnik::engine::hysteria {

struct UdpSession {
  explicit UdpSession(const asio::any_io_executor& ex) : sig(ex) {}
  std::uint32_t id = 0;
  std::string address;
  std::deque<std::vector<std::uint8_t>> in;
  Defragmenter defrag;
  std::uint16_t next_packet = 1;
  bool closed = false;
  std::string why;
  Signal sig;
};

class UdpSessions {
 public:
  UdpSessions(Link& link, const asio::any_io_executor& ex) : link_(link), ex_(ex) {}

  bool empty() const { return sessions_.empty(); }

  // For the flows.
  std::shared_ptr<UdpSession> open(std::string address);
  void send(UdpSession& s, asio::const_buffer payload);
  asio::awaitable<std::size_t> receive(std::shared_ptr<UdpSession> s, asio::mutable_buffer buf);
  void close(UdpSession& s);

  // A datagram from the server.
  void received(std::span<const std::uint8_t> d);
  // Ends the flow that queued datagram `d` (it can never be sent), and no other.
  void undeliverable(std::span<const std::uint8_t> d, const std::string& why);
  // The connection died: every waiter looks again.
  void wake_all();
  // Messages waiting to go out, oldest first; the packet writer takes them off the front.
  std::deque<std::vector<std::uint8_t>>& outgoing() { return out_; }

 private:
  std::shared_ptr<UdpSession> session_of(std::span<const std::uint8_t> d) const;
  void end(UdpSession& s, const std::string& why);

  Link& link_;
  asio::any_io_executor ex_;
  std::unordered_map<std::uint32_t, std::shared_ptr<UdpSession>> sessions_;
  std::uint32_t next_session_ = 1;
  std::deque<std::vector<std::uint8_t>> out_;
};

}  // namespace zarnik::engine::hysteria
