#pragma once
// The WebSocket side of the fake service: scripted upgrades on the same HTTPS server, frames
// sent in order, drops, and texts pushed live to every open socket of a path.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarnik::test {

struct RecordedRequest;

struct SocketStep {
  enum class Kind { text, binary, ping, close, drop, pause, raw };
  Kind kind = Kind::text;
  std::string payload;
  std::chrono::milliseconds pause{0};

  static SocketStep text(std::string t) { return {Kind::text, std::move(t), {}}; }
  static SocketStep binary(std::string t) { return {Kind::binary, std::move(t), {}}; }
  static SocketStep ping() { return {Kind::ping, {}, {}}; }
  static SocketStep close() { return {Kind::close, {}, {}}; }   // a close frame
  static SocketStep drop() { return {Kind::drop, {}, {}}; }     // the TCP connection cut
  static SocketStep wait(std::chrono::milliseconds d) { return {Kind::pause, {}, d}; }
  // Bytes written as they are, unframed: a frame the WebSocket layer would never build.
  static SocketStep raw(std::string bytes) { return {Kind::raw, std::move(bytes), {}}; }
};

struct SocketScript {
  // How the upgrade is answered.
  enum class Answer { accept, refuse, hang, hang_up } answer = Answer::accept;
  unsigned refuse_status = 403;
  // The reply's Sec-WebSocket-Protocol: none to leave it out; echo_token names the second entry
  // of the request's list instead.
  std::optional<std::string> protocol = std::string("support.v1");
  bool echo_token = false;
  // What the client sends is read and dropped unparsed: its close frames get no answer, so the
  // socket ends only when the client drops it.
  bool deaf = false;
  // Frames after the upgrade; then the socket stays open for pushed texts until the client goes.
  std::vector<SocketStep> steps;
};

class SocketService {
 public:
  using Handler = std::function<SocketScript(const RecordedRequest&)>;

  // Scripts per path: pushed ones are used once each in order, then the set one or the handler.
  void set(std::string path, SocketScript script);
  void push(std::string path, SocketScript script);
  void handle(std::string path, Handler handler);
  bool serves(const std::string& path) const;

  // A text frame to every socket of `path` that is open now; how many got it.
  std::size_t broadcast(const std::string& path, const std::string& text);
  // Sockets of `path` open now, and upgrades answered with 101 so far.
  std::size_t open_sockets(const std::string& path) const;
  std::size_t accepted(const std::string& path) const;
  // Sockets of `path` whose scripted frames have all gone out (or that ended before).
  std::size_t steps_sent(const std::string& path) const;

  struct Impl;
  SocketService();
  ~SocketService();
  SocketScript script_for(const RecordedRequest& request);
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zarnik::test
