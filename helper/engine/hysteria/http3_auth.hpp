#pragma once
// The HTTP/3 layer of a Hysteria 2 connection, which carries only the authentication: the
// control and QPACK streams and one POST /auth whose answer says whether the password was
// taken and whether the server relays UDP. The QUIC connection hands it the events of those
// streams and asks it for their data when it sends.
#include <nghttp3/nghttp3.h>
#include <ngtcp2/ngtcp2.h>

#include <cstdint>
#include <functional>
#include <string>

#include "engine/hysteria/link.hpp"

namespace zarnik::engine::hysteria {

inline constexpr std::uint32_t kAuthOk = 233;

class Http3Auth {
 public:
  // `answered` runs with the :status of the final answer once its headers are in (0: none
  // readable); interim answers are passed over.
  explicit Http3Auth(std::function<void(unsigned status)> answered) : answered_(std::move(answered)) {}
  Http3Auth(const Http3Auth&) = delete;
  Http3Auth& operator=(const Http3Auth&) = delete;
  ~Http3Auth() { close(); }
  void close();

  // After the QUIC handshake: opens the streams on `quic` and submits the request with the
  // password and the receive rate. False when any step fails.
  bool start(ngtcp2_conn* quic, const std::string& auth, std::uint64_t rx_bytes_per_second);
  // Whether QUIC stream `sid` belongs to this layer (none do before start).
  bool owns(std::int64_t sid) const;
  bool udp_allowed() const { return udp_ok_; }

  // Stream events from QUIC. The number of bytes consumed, negative when the data is malformed.
  nghttp3_ssize received(std::int64_t sid, const std::uint8_t* data, std::size_t len, bool fin);
  bool acked(std::int64_t sid, std::uint64_t len);
  bool closed(std::int64_t sid, std::uint64_t code);
  void ended_by_peer(std::int64_t sid);
  bool unblocked(std::int64_t sid);

  // Sending: picks the next data into `out` (out.sid stays -1 when none); false on failure.
  bool next(Outgoing& out);
  void blocked(std::int64_t sid);
  void shut(std::int64_t sid);
  void written(std::int64_t sid, std::size_t n);

 private:
  std::function<void(unsigned)> answered_;
  nghttp3_conn* h3_ = nullptr;
  ngtcp2_conn* quic_ = nullptr;
  std::int64_t auth_stream_ = -1;
  unsigned status_ = 0;
  bool udp_ok_ = false;
};

}  // namespace zarnik::engine::hysteria
