#pragma once
// A real HTTPS server on 127.0.0.1 that answers as scripted and records what it got.
#include "fake_socket.hpp"
#include "test_authority.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zarnik::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Reply {
  unsigned status = 200;
  Headers headers;
  std::string body;
  std::chrono::milliseconds delay{0};  // before the status line is sent
  // Body framing: a Content-Length header (default), chunks, or the end of the connection.
  enum class Framing { length, chunked, close } framing = Framing::length;
  // Send only this many body bytes, then drop the connection.
  std::optional<std::size_t> cut_after;
  // Wait this long after the headers before the body.
  std::chrono::milliseconds body_delay{0};
  // Close the connection without answering.
  bool hang_up = false;
  // Answer as usual, then close the connection without announcing it (as an idle server does).
  bool close_after = false;
  // This many bytes of 'x' after the body, sent in pieces as they go out, never held whole; with
  // chunks and kEndless the body never ends.
  std::uint64_t filler = 0;
  static constexpr std::uint64_t kEndless = ~std::uint64_t{0};
  // Every byte of the answer, status line and headers too, waits this long after the one before.
  std::chrono::milliseconds trickle{0};

  static Reply json(unsigned status, std::string body, Headers headers = {});
};

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent, path and query
  std::string path;
  Headers headers;  // names as sent, in order
  std::string body;
  std::uint64_t connection = 0;  // which TCP connection carried it

  // First value of a header, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

class FakeService {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;
  // Sees every scripted answer before it goes out and may change it.
  using Filter = std::function<Reply(const RecordedRequest&, Reply)>;

  // Listens on `address` (a loopback address; port 0: any free one) with a certificate for
  // that address and `names` (localhost when none), signed by an authority made now.
  explicit FakeService(std::uint16_t port = 0, std::vector<std::string> names = {},
                       std::string address = "127.0.0.1");
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::uint16_t port() const;
  std::string base_url() const;  // https://address:port (no port when it is 443)
  const std::string& address() const;
  const TestAuthority& authority() const;
  // The authority's certificate in a file of its own (for SSL_CERT_FILE).
  const std::filesystem::path& ca_file() const;

  // Answers for one method and path: replies queued with `push` are used once each, in
  // order; then the last `set` reply or handler answers every further request.
  void set(std::string method, std::string path, Reply reply);
  void push(std::string method, std::string path, Reply reply);
  void handle(std::string method, std::string path, Handler handler);
  // Answers every request that no script names (default: 404).
  void fallback(Handler handler);
  void filter(Filter filter);
  void clear_scripts();

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  void clear_requests();
  // Requests to `path` the service is done with: answered, cut or hung up as scripted, or left
  // by the client.
  std::size_t answers_to(std::string_view path) const;
  std::uint64_t connections() const;
  // The WebSocket side on the same server.
  SocketService& sockets();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zarnik::test
