#pragma once
// The TUN inbound. TCP uses the kernel's own stack: packets from the TUN are rewritten to go to a
// local listener on the gateway address (from a stand-in peer address next to it), and the
// listener's replies are rewritten back. UDP datagrams are handed to per-flow sessions.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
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

// Address translation table for one address family.
class TcpNat {
 public:
  // Gateway (listener) address and port, and the stand-in peer address.
  TcpNat(Address listen, std::uint16_t listen_port, Address peer)
      : listen_(listen), listen_port_(listen_port), peer_(peer) {}
  const Address& listen_addr() const { return listen_; }
  std::uint16_t listen_port() const { return listen_port_; }
  const Address& peer_addr() const { return peer_; }

  enum class Way { drop, to_listener, to_app };
  // Rewrites a packet in place and tells which way it now goes.
  Way translate(std::span<std::uint8_t> pkt, const PacketInfo& info);
  // The original flow behind a connection the listener accepted from peer_:port.
  std::optional<FlowKey> accepted(std::uint16_t port);
  void released(std::uint16_t port);
  // Forgets stale entries; called now and then.
  void sweep();
  std::size_t size();

 private:
  struct Entry {
    FlowKey key;
    std::chrono::steady_clock::time_point since;
    bool accepted = false, closed = false;
  };
  std::optional<std::uint16_t> allocate(const FlowKey& key);
  Address listen_;
  std::uint16_t listen_port_;
  Address peer_;
  std::mutex mutex_;
  std::unordered_map<FlowKey, std::uint16_t, FlowKeyHash> forward_;
  std::unordered_map<std::uint16_t, Entry> ports_;  // stand-in port -> flow
  std::uint32_t cursor_ = 0;
};

class UdpSessions;

// TCP packets leave the reader for a few writer threads, chosen by the packet's addresses and ports
// so that one flow's packets keep their order: a write into the TUN runs the kernel's receive
// path for the packet, which is most of the work, and that work now spreads over cores.
class TunWriters {
 public:
  using Handler = std::function<void(std::span<std::uint8_t>, const PacketInfo&)>;
  TunWriters(std::size_t threads, Handler handle);
  ~TunWriters();
  // A buffer of kSize for the next read; returned through submit or give_back.
  std::unique_ptr<std::uint8_t[]> take();
  void give_back(std::unique_ptr<std::uint8_t[]> buf);
  // Hands a packet over; a full queue drops it, as a link would.
  void submit(std::size_t hash, std::unique_ptr<std::uint8_t[]> buf, std::size_t len, const PacketInfo& info);
  static constexpr std::size_t kSize = 65536;

 private:
  struct Packet {
    std::unique_ptr<std::uint8_t[]> buf;
    std::size_t len;
    PacketInfo info;
  };
  struct Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Packet> queue;
    bool waiting = false;
    std::thread thread;
  };
  void run(Worker& w);
  Handler handle_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::mutex spare_mutex_;
  std::vector<std::unique_ptr<std::uint8_t[]>> spare_;
  std::atomic<bool> stopping_{false};
};

class TunStack {
 public:
  TunStack(Engine& engine, const TunInboundConfig& cfg, int fd);
  ~TunStack();
  // Binds the listeners and starts the reader thread and the accept loops.
  void start();
  void stop();
  // Once the event loop no longer runs: closes the UDP sessions.
  void drop_sessions();

  Engine& engine() { return engine_; }
  const TunInboundConfig& config() const { return cfg_; }
  void write_packet(std::span<const std::uint8_t> pkt);
  TcpNat* nat(bool v6) { return v6 ? nat6_.get() : nat4_.get(); }

 private:
  void reader();
  Engine& engine_;
  TunInboundConfig cfg_;
  int fd_;
  int wake_fd_ = -1;
  std::unique_ptr<TcpNat> nat4_, nat6_;
  std::shared_ptr<UdpSessions> udp_;
  std::unique_ptr<TunWriters> writers_;
  bool offload_ = false;  // the device hands over segmentation-offload packets up to 64 KiB
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

// Flow handling (tcp_flow.cpp and udp_flow.cpp).
asio::awaitable<void> accept_loop(TunStack& stack, tcp::acceptor acceptor, bool v6);
std::shared_ptr<UdpSessions> make_udp_sessions(TunStack& stack);
void udp_packet(UdpSessions& sessions, const PacketInfo& info, std::vector<std::uint8_t> packet);
void clear_udp_sessions(UdpSessions& sessions);

}  // namespace zarnik::engine
