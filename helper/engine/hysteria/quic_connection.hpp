#pragma once
// One QUIC connection to a Hysteria 2 server: its UDP socket (salamander-masked when asked),
// the ngtcp2 connection and its timer, and the packet writer. It owns the parts that ride on
// it (TLS session, HTTP/3 authentication, TCP streams, UDP sessions), hands each the events of
// its streams or datagrams, and ends them all when it is lost.
// A connection lives on the engine's QUIC loop; flows of the other loops reach it through
// handoffs (flows.hpp).
#include <boost/asio/steady_timer.hpp>

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <sys/socket.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/hysteria/http3_auth.hpp"
#include "engine/hysteria/link.hpp"
#include "engine/hysteria/packet_batches.hpp"
#include "engine/hysteria/tcp_streams.hpp"
#include "engine/hysteria/tls_session.hpp"
#include "engine/hysteria/udp_sessions.hpp"
#include "engine/hysteria/wire.hpp"

namespace zarnik::engine::hysteria {

inline constexpr std::size_t kPacketSize = 1350;  // UDP payload; fits links down to 1400 bytes
// What one flush may hold before it goes to the socket: a few full batches.
inline constexpr std::size_t kSendBuffer = 4 * PacketBatches::kMaxBatchBytes;

ngtcp2_tstamp now_ns();

class Connection final : public std::enable_shared_from_this<Connection>, private Link {
 public:
  Connection(Engine& engine, const HysteriaSettings& s, std::shared_ptr<Credentials> cred);
  ~Connection();

  bool dead() const override { return state_ == State::dead; }
  bool retired() const override { return retired_; }
  // Whether new flows had better go to a new connection: this one made no progress for a while
  // with flows waiting on the server, or holds too much for flows that are gone. It is then
  // retired: its own flows go on, and it closes once they have ended.
  bool check_progress();
  void start();
  // Waits until the server accepted the password; throws when the connection failed.
  asio::awaitable<void> ready();
  // Ends the connection for everyone, telling the server.
  void shutdown(std::string why) { fail(std::move(why), true); }

  bool udp_allowed() const { return h3_.udp_allowed(); }
  // The parts the flows use; each keeps the connection alive.
  std::shared_ptr<TcpStreams> streams() { return {shared_from_this(), &streams_}; }
  std::shared_ptr<UdpSessions> sessions() { return {shared_from_this(), &sessions_}; }

 private:
  enum class State { connecting, ready, dead };

  // Link, for the parts.
  const std::string& reason() const override { return reason_; }
  ngtcp2_conn* quic() const override { return conn_; }
  void schedule_flush() override;
  void flows_changed() override;
  std::size_t max_datagram() const override;
  std::string tagged(const std::string& what) const override;
  void violated(const std::string& why) override;

  // Set-up (quic_setup.cpp): socket, TLS, QUIC with its callbacks, HTTP/3 after the handshake.
  static asio::awaitable<void> establish(std::shared_ptr<Connection> self);
  asio::awaitable<void> connect();
  void setup_quic();
  void handshake_done();
  void auth_answered(unsigned status);

  // Running (quic_connection.cpp).
  static asio::awaitable<void> read_loop(std::shared_ptr<Connection> self);
  static asio::awaitable<void> timer_loop(std::shared_ptr<Connection> self);
  static asio::awaitable<void> watchdog(std::shared_ptr<Connection> self);
  void process(std::uint8_t* data, std::size_t n);
  void arm_timer();
  std::size_t packet_size() const { return kPacketSize - (obfs_ ? Salamander::kSaltSize : 0); }
  // Every packet leaves here: written into the batches (masked when salamander is on) by
  // write_packet, sent by transmit; a socket that takes no more makes them wait (write_wait).
  template <class Write>
  bool write_packet(Write&& write);
  void transmit();
  int send_batch(const std::uint8_t* data, std::size_t n, std::size_t segment);
  static asio::awaitable<void> write_wait(std::shared_ptr<Connection> self, int why);
  void close_socket();
  static asio::awaitable<void> keep_alive(std::shared_ptr<Connection> self);
  static asio::awaitable<void> progress_watch(std::shared_ptr<Connection> self);
  void retire(const std::string& why);
  // Stream data acknowledged or received: the server moves.
  void progressed() { last_progress_ = std::chrono::steady_clock::now(); }
  void ping();
  // Reads what the socket holds; packets the kernel coalesced (UDP_GRO) are split again.
  bool receive_some();
  void flush();
  void fatal(int rv);
  // Marks the connection lost for every flow on it; the close packet and the socket are dealt
  // with outside any library callback.
  void fail(std::string why, bool tell);

  Engine& engine_;
  // The loop this connection lives on: every socket, timer and task of it runs there.
  asio::io_context& io_;
  HysteriaSettings s_;
  std::shared_ptr<Credentials> cred_;
  udp::socket sock_;
  asio::steady_timer timer_;
  ngtcp2_tstamp armed_ = UINT64_MAX;
  Signal state_sig_;
  State state_ = State::connecting;
  std::string reason_;
  std::optional<Salamander> obfs_;
  std::array<std::uint8_t, kPacketSize> plain_{};  // a packet before salamander masks it
  PacketBatches out_{kSendBuffer};
  asio::steady_timer retry_;  // the device had no buffers: a short pause before sending again
  bool writing_ = false;      // batches wait for the socket; no new packets until they left
  bool closing_ = false;      // the socket closes once the batches left
  asio::steady_timer keep_alive_timer_;
  std::chrono::steady_clock::time_point last_heard_ = std::chrono::steady_clock::now();
  bool keep_alive_on_ = false;
  asio::steady_timer progress_timer_;
  // Stream data last moved, and the last time no flow waited on the server: a wait counts from
  // the later of the two.
  std::chrono::steady_clock::time_point last_progress_ = std::chrono::steady_clock::now(), calm_ = last_progress_;
  bool watching_ = false, retired_ = false;
  std::vector<std::uint8_t> rbuf_;
  sockaddr_storage local_{}, remote_{};
  ngtcp2_path_storage path_{};
  ngtcp2_crypto_conn_ref ref_{};
  TlsSession tls_;
  ngtcp2_conn* conn_ = nullptr;
  Http3Auth h3_;
  std::optional<ngtcp2_connection_close_error> close_error_;
  boost::system::error_code net_error_;
  TcpStreams streams_;
  UdpSessions sessions_;
  bool flush_posted_ = false;
};

}  // namespace zarnik::engine::hysteria
