#pragma once
// The TUN inbound. TCP uses the kernel's own stack: packets from the TUN are rewritten to go to a
// local listener on the gateway address (from a stand-in peer address next to it), and the
// listener's replies are rewritten back. Each loop has a listener of its own; a flow belongs to
// the loop that read its SYN, is accepted by that loop's listener and has its packets written
// into that loop's queue, which the device then also picks for the flow's packets in both
// directions: a flow's segments never wake another thread. UDP datagrams are handed to per-flow
// sessions.
#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "engine/packet.hpp"
#include "engine/runtime.hpp"

namespace zarnik::engine {

struct FlowKey {
  Address src, dst;
  std::uint16_t src_port = 0, dst_port = 0;
  bool operator==(const FlowKey&) const = default;
};

struct FlowKeyHash {
  std::size_t operator()(const FlowKey& k) const noexcept;
};

// Address translation table for one address family. Every loop translates the packets of its own
// TUN queue, so the table is split into shards, each with its own lock: a flow's entry lives in
// the shard its four-tuple hashes to, and its stand-in port names that shard too.
class TcpNat {
 public:
  // Gateway (listener) address, the listeners' ports (one for each loop, by loop index), and the
  // stand-in peer address.
  TcpNat(Address listen, std::vector<std::uint16_t> listen_ports, Address peer)
      : listen_(listen), listen_ports_(std::move(listen_ports)), peer_(peer) {
    if (listen_ports_.empty()) throw std::invalid_argument("a TCP translation needs a listener");
  }
  TcpNat(Address listen, std::uint16_t listen_port, Address peer)
      : TcpNat(listen, std::vector<std::uint16_t>{listen_port}, peer) {}
  const Address& listen_addr() const { return listen_; }
  const Address& peer_addr() const { return peer_; }

  enum class Way { drop, to_listener, to_app };
  // Where a packet goes and the addresses and ports it leaves with. `loop`: the loop that read
  // it, kept for a new flow so that its relay runs there too; a flow's packets go to the listener
  // of its loop. `flow_loop`: the loop the packet's flow belongs to.
  struct Translation {
    Way way = Way::drop;
    Address src, dst;
    std::uint16_t src_port = 0, dst_port = 0;
    std::size_t flow_loop = 0;
  };
  Translation translate(const PacketInfo& info, std::size_t loop = 0);
  // The loop that read the first packet of the flow behind stand-in port `port`.
  std::optional<std::size_t> loop_of(std::uint16_t port);
  // The original flow behind a connection the listener accepted from peer_:port.
  std::optional<FlowKey> accepted(std::uint16_t port);
  void released(std::uint16_t port);
  // Forgets stale entries; called now and then.
  void sweep();
  std::size_t size();

  static constexpr std::size_t kShards = 16;

 private:
  struct Entry {
    FlowKey key;
    std::chrono::steady_clock::time_point since;
    bool accepted = false, closed = false;
    std::size_t loop = 0;
  };
  struct Shard {
    std::mutex mutex;
    std::unordered_map<FlowKey, std::uint16_t, FlowKeyHash> forward;
    std::unordered_map<std::uint16_t, Entry> ports;  // stand-in port -> flow
    std::uint32_t cursor = 0;
    std::optional<std::uint16_t> allocate(std::size_t index, const FlowKey& key, std::size_t loop);
  };
  Shard& shard_of_port(std::uint16_t port) { return shards_[port % kShards]; }
  bool is_listener_port(std::uint16_t port) const {
    return std::find(listen_ports_.begin(), listen_ports_.end(), port) != listen_ports_.end();
  }
  std::uint16_t listener_of(std::size_t loop) const { return listen_ports_[loop % listen_ports_.size()]; }
  Address listen_;
  std::vector<std::uint16_t> listen_ports_;
  Address peer_;
  std::array<Shard, kShards> shards_;
};

class UdpSessions;

class TunStack {
 public:
  // `fds`: the device's queues, each with a virtio-net header.
  TunStack(Engine& engine, const TunInboundConfig& cfg, std::vector<int> fds);
  ~TunStack();
  // Binds the listeners (one for each loop and address family) and starts the accept loops and
  // one reader per queue, each on its own loop (queue i on loop i modulo the loop count). Throws
  // when a queue has no virtio-net header.
  void start();
  // Once the event loop no longer runs: closes the UDP sessions.
  void drop_sessions();

  Engine& engine() { return engine_; }
  const TunInboundConfig& config() const { return cfg_; }
  // Writes one datagram into the device through the calling loop's queue, in fragments when it is
  // larger than the device's MTU.
  void write_udp(const Address& src, std::uint16_t src_port, const Address& dst, std::uint16_t dst_port,
                 std::span<const std::uint8_t> payload);
  TcpNat* nat(bool v6) { return v6 ? nat6_.get() : nat4_.get(); }
  // Set while accepts fail (out of descriptors): one line for the run, whichever listener saw it.
  std::atomic<bool>& accepts_failing() { return accepts_failing_; }

 private:
  struct Queue;
  asio::awaitable<void> serve_queue(std::size_t index);
  void packet(Queue& q, std::span<std::uint8_t> frame);
  void udp_payloads(const VnetHeader& hdr, std::span<const std::uint8_t> pkt, const PacketInfo& info);
  Engine& engine_;
  TunInboundConfig cfg_;
  std::vector<int> fds_;
  std::size_t hdr_size_ = sizeof(VnetHeader);
  std::unique_ptr<TcpNat> nat4_, nat6_;
  std::atomic<bool> accepts_failing_{false};
  std::atomic<std::uint32_t> next_fragment_id_{1};  // wraps, as IP identifications do
  std::shared_ptr<UdpSessions> udp_;
};

// Flow handling (tcp_flow.cpp and udp_flow.cpp).
asio::awaitable<void> accept_loop(TunStack& stack, tcp::acceptor acceptor, bool v6);
std::shared_ptr<UdpSessions> make_udp_sessions(TunStack& stack);
// One datagram from the TUN, handed to its session (on the session's loop).
void udp_datagram(UdpSessions& sessions, const PacketInfo& info, std::span<const std::uint8_t> payload);
void clear_udp_sessions(UdpSessions& sessions);

}  // namespace zarnik::engine
