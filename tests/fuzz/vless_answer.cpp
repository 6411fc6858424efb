// The VLESS answer header and the UDP packet framing read from a server. The input's first
// byte picks the reader and the size of the pieces the server's bytes arrive in.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#include "engine/runtime.hpp"

using namespace zarnik::engine;

namespace {
// The server's bytes, handed out in pieces of at most `piece`, then the end of the stream.
class ScriptedStream final : public Stream {
 public:
  ScriptedStream(std::vector<std::uint8_t> bytes, std::size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
  asio::awaitable<std::size_t> read_some(asio::mutable_buffer buf) override {
    std::size_t n = std::min({buf.size(), piece_, bytes_.size() - at_});
    if (n == 0) co_return 0;
    std::memcpy(buf.data(), bytes_.data() + at_, n);
    at_ += n;
    co_return n;
  }
  asio::awaitable<void> write(asio::const_buffer) override { co_return; }
  asio::awaitable<void> shutdown_send() override { co_return; }
  asio::awaitable<void> wait_readable() override { co_return; }
  void close() override {}

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

asio::awaitable<void> read_stream(std::unique_ptr<Stream> s, std::size_t limit) {
  std::array<std::uint8_t, 512> buf;
  std::size_t total = 0;
  try {
    for (;;) {
      std::size_t n = co_await s->read_some(asio::buffer(buf));
      if (n == 0) break;
      total += n;
      if (total > limit) __builtin_trap();
    }
  } catch (const std::exception&) {
  }
}

asio::awaitable<void> read_packets(std::unique_ptr<PacketConn> p) {
  std::array<std::uint8_t, 1500> buf;
  try {
    for (;;) {
      std::size_t n = co_await p->receive(asio::buffer(buf));
      if (n > buf.size()) __builtin_trap();
    }
  } catch (const std::exception&) {
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool packets = data[0] & 0x80;
  const std::size_t piece = (data[0] & 0x7f) + 1u;
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  const std::size_t limit = bytes.size();
  asio::io_context io;
  auto inner = std::make_unique<ScriptedStream>(std::move(bytes), piece);
  auto answer = make_vless_answer_stream(std::move(inner));
  if (packets)
    asio::co_spawn(io, read_packets(make_vless_packet_conn(std::move(answer))), asio::detached);
  else
    asio::co_spawn(io, read_stream(std::move(answer), limit), asio::detached);
  io.run();
  return 0;
}
