#pragma once
// Shared pieces of the running engine: streams, packet connections, outbounds and the engine
// object that owns the event loop.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/config.hpp"
#include "engine/flow_shed.hpp"
#include "engine/routing.hpp"

namespace zarnik::engine {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;

// A byte stream to a peer. read_some returns 0 at the end of the stream; errors are thrown.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual asio::awaitable<std::size_t> read_some(asio::mutable_buffer buf) = 0;
  virtual asio::awaitable<void> write(asio::const_buffer buf) = 0;
  virtual asio::awaitable<void> shutdown_send() = 0;
  // Waits until read_some has something (lets idle flows hold no buffer).
  virtual asio::awaitable<void> wait_readable() = 0;
  // What a read hands out at once without the network (0 when it would have to wait): bytes a
  // layer took in already, such as the further records of a TLS read.
  virtual std::size_t read_now(asio::mutable_buffer) { return 0; }
  virtual void close() = 0;
  // Ends it for an error: a plain socket with a reset, so that its peer does not take what it got
  // for the whole stream.
  virtual void abort() { close(); }
  // The kernel socket that one side reads from or writes to directly when no bytes wait in
  // userspace on that side (the relay then splices); nullptr when it must go through this stream.
  enum class Side { read, write };
  virtual tcp::socket* raw_socket(Side) { return nullptr; }
};

// Datagrams to one destination.
class PacketConn {
 public:
  virtual ~PacketConn() = default;
  virtual asio::awaitable<void> send(asio::const_buffer payload) = 0;
  // Returns the size of the next datagram (at most buf's size); throws when closed.
  virtual asio::awaitable<std::size_t> receive(asio::mutable_buffer buf) = 0;
  virtual void close() = 0;
};

struct Target {
  std::optional<Address> ip;
  std::string domain;  // preferred over ip when set and the outbound can carry names
  std::uint16_t port = 0;
  bool udp = false;
  std::string inbound_tag;
};

class Engine;

class Outbound {
 public:
  virtual ~Outbound() = default;
  // nullptr: the flow is dropped on purpose (blackhole).
  virtual asio::awaitable<std::unique_ptr<Stream>> open_stream(const Target& t) = 0;
  virtual asio::awaitable<std::unique_ptr<PacketConn>> open_packets(const Target& t) = 0;
};

std::unique_ptr<Outbound> make_outbound(Engine& engine, const OutboundConfig& cfg);
// Starts the configured observatories' probes on the engine's loops.
void start_observatories(Engine& engine);

class Resolver;
class DnsModule;

// The running engine. Flows spread over a bounded set of event loops, each on its own thread;
// a flow stays on the loop it started on, so nothing of a flow needs a lock. With a Hysteria 2
// outbound one of the loops runs only the QUIC connections, which flows reach through handoffs.
class Engine {
 public:
  // Throws when the DNS section names geo codes the asset folder lacks. `loops` 0: one per core,
  // at most kMaxLoops.
  Engine(std::shared_ptr<const Config> config, std::unique_ptr<Router> router, const std::string& asset_dir,
         std::size_t loops = 0);
  ~Engine();
  static constexpr std::size_t kMaxLoops = 16;

  // The loop the calling thread runs, or the first one for any other thread.
  asio::io_context& io();
  // The index of the loop the calling thread runs, if it runs one of this engine's.
  std::optional<std::size_t> current_loop() const;
  // The loops that run flows (all but the QUIC loop, when that is one of its own).
  std::size_t loop_count() const { return flow_loops_; }
  asio::io_context& loop(std::size_t i) { return *loops_[i]->io; }
  // The loop of the QUIC connections: the last one, kept from flows when there are several.
  asio::io_context& quic_loop() { return *loops_.back()->io; }
  // Set by stop(): a loop may be gone, nothing is posted to one any more.
  bool stopping() const { return stopping_.load(std::memory_order_acquire); }
  // The loop with the fewest flows, for a new flow; the flow counts while `FlowSlot` lives.
  std::size_t pick_loop() const;
  class FlowSlot {
   public:
    FlowSlot(Engine& e, std::size_t loop);
    ~FlowSlot();
    FlowSlot(const FlowSlot&) = delete;
    FlowSlot& operator=(const FlowSlot&) = delete;

   private:
    std::atomic<std::size_t>& count_;
  };
  // Flows now on each loop.
  std::vector<std::size_t> flow_counts() const;
  const Config& config() const { return *config_; }
  const Router& router() const { return *router_; }
  Outbound& outbound(std::size_t index) { return *outbounds_[index]; }
  bool is_dns_outbound(std::size_t index) const;
  bool is_blackhole(std::size_t index) const;
  asio::ssl::context& tls() { return tls_; }
  Resolver& resolver() { return *resolver_; }
  DnsModule& dns() { return *dns_; }

  // Picks the outbound for a flow, following loopback outbounds.
  std::size_t route(RouteQuery q) const;

  // Connects a TCP socket through the dialer control, with the handshake limit.
  asio::awaitable<tcp::socket> dial_tcp(const Address& ip, std::uint16_t port);
  // Resolves names with the stub resolver and tries each address in turn.
  asio::awaitable<tcp::socket> dial_tcp(const std::string& host, std::uint16_t port);
  // A UDP socket connected to the peer, passed through the dialer control.
  udp::socket open_udp(const Address& ip, std::uint16_t port);

  std::chrono::seconds handshake_limit() const { return config_->handshake; }
  std::chrono::seconds idle_limit() const { return config_->conn_idle; }
  std::chrono::seconds uplink_only_limit() const { return config_->uplink_only; }
  std::chrono::seconds downlink_only_limit() const { return config_->downlink_only; }
  // The descriptors the relaying flows hold, and the one-sided flows to end when they run short.
  FlowShed& flow_shed() { return flow_shed_; }

  // Runs every loop until stop(): the first on the calling thread, the others on threads of their
  // own (which inherit the caller's signal mask).
  void run();
  void stop();

 private:
  std::shared_ptr<const Config> config_;
  std::unique_ptr<Router> router_;
  asio::ssl::context tls_;
  std::vector<std::unique_ptr<Outbound>> outbounds_;
  std::unique_ptr<Resolver> resolver_;
  std::unique_ptr<DnsModule> dns_;
  FlowShed flow_shed_;
  struct Loop {
    std::unique_ptr<asio::io_context> io;
    std::atomic<std::size_t> flows{0};
  };
  std::size_t flow_loops_ = 1;
  std::atomic<bool> stopping_{false};
  // Last, so that pending coroutines are destroyed while the rest still exists.
  std::vector<std::unique_ptr<Loop>> loops_;
};

// The dialer control installed by the worker (may be empty).
std::variant<std::monostate, Error> call_dialer_control(std::string_view network, const Address& ip,
                                                        std::uint16_t port, int fd);
std::optional<Address> bootstrap_dns();

asio::ip::address to_asio(const Address& a);
Address from_asio(const asio::ip::address& a);

// A connected UDP socket as a PacketConn.
std::unique_ptr<PacketConn> make_udp_conn(udp::socket socket);
// Plain TCP socket as a Stream.
std::unique_ptr<Stream> make_tcp_stream(tcp::socket socket);
// Closes with a reset (RST), never with a plain end: for a flow that failed, whose peer must not
// take what it got for the whole stream.
void abort_socket(tcp::socket& s);
// TLS on top of a connected socket: SNI, ALPN, verification against the system roots.
asio::awaitable<std::unique_ptr<Stream>> make_tls_stream(Engine& engine, tcp::socket socket, const TlsSettings& tls,
                                                         const std::string& server_address);
// TLS inside another stream (for DNS-over-HTTPS carried by any outbound).
asio::awaitable<std::unique_ptr<Stream>> make_tls_over_stream(Engine& engine, std::unique_ptr<Stream> inner,
                                                              const TlsSettings& tls,
                                                              const std::string& server_address);
// WebSocket on top of a socket or a TLS stream; binary messages carry the bytes.
asio::awaitable<std::unique_ptr<Stream>> make_ws_stream(Engine& engine, tcp::socket socket,
                                                        const std::optional<TlsSettings>& tls, const WsSettings& ws,
                                                        const std::string& server_address);
// WebSocket without TLS, handshake bounded by `limit` (the plain branch of make_ws_stream).
asio::awaitable<std::unique_ptr<Stream>> make_plain_ws_stream(tcp::socket socket, const WsSettings& ws,
                                                              const std::string& host, std::chrono::seconds limit);
// The VLESS answer header read off `inner` before its bytes, and UDP packets framed inside it.
std::unique_ptr<Stream> make_vless_answer_stream(std::unique_ptr<Stream> inner);
std::unique_ptr<PacketConn> make_vless_packet_conn(std::unique_ptr<Stream> answer_stream);

// A fixed-size buffer taken from a per-thread pool while a flow moves data.
class PooledBuffer {
 public:
  static constexpr std::size_t kSize = 128 * 1024;
  PooledBuffer();
  ~PooledBuffer();
  PooledBuffer(const PooledBuffer&) = delete;
  PooledBuffer& operator=(const PooledBuffer&) = delete;
  std::uint8_t* data() { return data_; }

 private:
  std::uint8_t* data_;
};

// Copies both ways until both ends are done or the flow is idle for the engine's limit (the shorter
// one-sided limit once one direction has ended). `a` is the application's side, `b` the outbound's.
// Only a clean end of one side's stream ends the other's cleanly; an error on either side resets
// both plain sockets.
asio::awaitable<void> relay(Engine& engine, Stream& a, Stream& b);

}  // namespace zarnik::engine
