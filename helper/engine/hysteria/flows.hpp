#pragma once
// A Hysteria 2 flow in two halves: the Stream or PacketConn that the flow's loop reads and
// writes, and the coroutines on the connection's loop that move its data between two handoffs
// (one each way) and its QUIC stream or UDP session.
#include <memory>
#include <string>

#include "engine/hysteria/handoff.hpp"
#include "engine/hysteria/tcp_streams.hpp"
#include "engine/hysteria/udp_sessions.hpp"

namespace zarnik::engine::hysteria {

// What a flow may have queued each way before its writer waits (bytes) or drops (datagrams).
inline constexpr std::size_t kStreamHandoff = 1024 * 1024;
inline constexpr std::size_t kDatagramHandoff = 256 * 1024;

// The two handoffs of one flow: `up` from the flow's loop to the connection's, `down` back.
struct FlowHandoffs {
  FlowHandoffs(Engine& engine, const asio::any_io_executor& flow, const asio::any_io_executor& quic, std::size_t bound)
      : up(std::make_shared<Handoff>(engine, quic, flow, bound)),
        down(std::make_shared<Handoff>(engine, flow, quic, bound)) {}
  std::shared_ptr<Handoff> up, down;
};

// The flow's side; closing it (or its end) closes both handoffs.
std::unique_ptr<Stream> make_tcp_flow(const FlowHandoffs& h);
std::unique_ptr<PacketConn> make_udp_flow(const FlowHandoffs& h);

// The connection's side, started on its loop once the stream or session is open; they end the
// stream or session when the flow lets go.
void run_tcp_flow(asio::io_context& quic, std::shared_ptr<TcpStreams> streams, std::shared_ptr<StreamState> st,
                  const FlowHandoffs& h, std::string address);
void run_udp_flow(asio::io_context& quic, std::shared_ptr<UdpSessions> sessions, std::shared_ptr<UdpSession> s,
                  const FlowHandoffs& h);

}  // namespace zarnik::engine::hysteria
