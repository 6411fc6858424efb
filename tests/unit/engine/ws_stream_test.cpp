// The WebSocket stream against a real server on loopback: Beast's WebSocket server where a
// well-behaved one does, raw frames where the test needs a server that misbehaves or a close
// that Beast's server would answer at once.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/ioctl.h>

#include <array>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/config.hpp"
#include "engine/runtime.hpp"
#include "ws_accept.hpp"

namespace zarnik::engine {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;
using ServerWs = websocket::stream<tcp::socket>;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A server frame: unmasked.
Bytes frame(std::uint8_t first, std::string_view payload) {
  Bytes f{first};
  if (payload.size() < 126) {
    f.push_back(static_cast<std::uint8_t>(payload.size()));
  } else {
    f.push_back(126);
    f.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    f.push_back(static_cast<std::uint8_t>(payload.size()));
  }
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}
Bytes repeat(const Bytes& f, std::size_t n) {
  Bytes out;
  out.reserve(f.size() * n);
  for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), f.begin(), f.end());
  return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A client frame read off the wire, unmasked; the test fails when the client did not mask it.
struct ClientFrame {
  std::uint8_t opcode = 0xff;
  Bytes payload;
};
ClientFrame read_client_frame(tcp::socket& s) {
  ClientFrame f;
  std::array<std::uint8_t, 2> h;
  asio::read(s, asio::buffer(h));
  EXPECT_TRUE(h[1] & 0x80) << "client frames are masked";
  f.opcode = h[0] & 0x0f;
  std::uint64_t len = h[1] & 0x7f;
  if (len >= 126) {
    std::array<std::uint8_t, 8> ext;
    std::size_t k = len == 126 ? 2 : 8;
    asio::read(s, asio::buffer(ext.data(), k));
    len = 0;
    for (std::size_t i = 0; i < k; ++i) len = len << 8 | ext[i];
  }
  std::array<std::uint8_t, 4> key;
  asio::read(s, asio::buffer(key));
  f.payload.resize(static_cast<std::size_t>(len));
  asio::read(s, asio::buffer(f.payload));
  for (std::size_t i = 0; i < f.payload.size(); ++i) f.payload[i] ^= key[i & 3];
  return f;
}

// One connection served on a thread of its own by `serve`, after Beast's server side has accepted
// the upgrade (unless `raw_upgrade`, where `serve` gets the socket before anything is read).
class Server {
 public:
  using Serve = std::function<void(ServerWs&)>;
  explicit Server(Serve serve, bool raw_upgrade = false) : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    thread_ = std::thread([this, serve = std::move(serve), raw_upgrade] {
      try {
        tcp::socket s = acceptor_.accept();
        ServerWs ws(std::move(s));
        if (!raw_upgrade) ws.accept();
        serve(ws);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "server: " << e.what();
      }
    });
  }
  ~Server() { join(); }
  // What the server saw is read only after it has finished.
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// What the client saw: the bytes it read, how the reads ended.
struct Outcome {
  std::string data;
  bool clean_end = false;  // read_some returned 0
  std::string error;       // read_some threw
};

using Client = std::function<asio::awaitable<void>(Stream&, Outcome&)>;

asio::awaitable<void> read_all(Stream& s, Outcome& out) {
  std::array<std::uint8_t, 65536> buf;
  try {
    while (true) {
      std::size_t n = co_await s.read_some(asio::buffer(buf));
      if (n == 0) {
        out.clean_end = true;
        co_return;
      }
      out.data.append(reinterpret_cast<const char*>(buf.data()), n);
    }
  } catch (const std::exception& e) {
    out.error = e.what();
  }
}

asio::awaitable<void> connect_and(asio::io_context& io, tcp::endpoint at, Client client, Outcome& out) {
  tcp::socket sock(io);
  co_await sock.async_connect(at, asio::use_awaitable);
  WsSettings ws;
  ws.path = "/ws";
  auto s = co_await make_plain_ws_stream(std::move(sock), ws, "server.test", 10s);
  co_await client(*s, out);
  s->close();
}

// The client's socket is gone once its run ends, so the server then finishes too.
Outcome run_client(Server& server, Client client) {
  asio::io_context io;
  Outcome out;
  auto done = asio::co_spawn(io, connect_and(io, server.endpoint(), std::move(client), out), asio::use_future);
  io.run();
  try {
    done.get();
  } catch (const std::exception& e) {
    out.error = std::string("outside the reads: ") + e.what();
  }
  server.join();
  return out;
}

// The server sends `wire` right after the upgrade, then ends the TCP stream.
Outcome client_reading(const Bytes& wire) {
  Server server([&](ServerWs& ws) {
    // The client may give up and close before all of it is sent.
    boost::system::error_code ec;
    asio::write(ws.next_layer(), asio::buffer(wire), ec);
    ws.next_layer().shutdown(tcp::socket::shutdown_send, ec);
    std::array<char, 4096> sink;  // pongs, until the client goes
    ec = {};
    while (!ec) ws.next_layer().read_some(asio::buffer(sink), ec);
  });
  return run_client(server, read_all);
}

TEST(WsStream, MessagesOfEverySizeGoBothWaysWithPingsAnswered) {
  const std::vector<std::size_t> sizes = {1, 125, 126, 65535, 65536, 200000, 3000000};
  boost::system::error_code close_ec = asio::error::would_block;
  int pongs = 0;
  Server server([&](ServerWs& ws) {
    ws.control_callback([&](websocket::frame_type t, beast::string_view) {
      if (t == websocket::frame_type::pong) ++pongs;
    });
    // Echoed in fragments, with a ping before each.
    ws.auto_fragment(true);
    ws.write_buffer_bytes(4096);
    ws.binary(true);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      beast::flat_buffer buf;
      ws.read(buf);
      EXPECT_EQ(buf.size(), sizes[i]);
      ws.ping("p");
      ws.write(buf.data());
    }
    ws.close(websocket::close_code::normal, close_ec);  // returns once the client's close came
  });
  auto out = run_client(server, [&](Stream& s, Outcome& o) -> asio::awaitable<void> {
    std::string sent_all;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      std::string msg(sizes[i], '\0');
      for (std::size_t k = 0; k < msg.size(); ++k) msg[k] = static_cast<char>((k * 7 + i) & 0xff);
      co_await s.write(asio::buffer(msg));
      sent_all += msg;
      std::array<std::uint8_t, 65536> buf;
      while (o.data.size() < sent_all.size()) {
        std::size_t n = co_await s.read_some(asio::buffer(buf));
        if (n == 0) co_return;
        o.data.append(reinterpret_cast<const char*>(buf.data()), n);
      }
    }
    EXPECT_EQ(o.data, sent_all);
    co_await read_all(s, o);
  });
  EXPECT_TRUE(out.clean_end) << out.error;
  EXPECT_FALSE(close_ec) << close_ec.message();
  EXPECT_GE(pongs, 1);
}

// Frames without data: a few between data are nothing, a long run of them ends the flow with an
// error, whichever kind they are.
TEST(WsStream, ARunOfFramesWithoutDataEndsTheStreamWithAnError) {
  struct Case {
    const char* name;
    Bytes start, each;
  };
  const std::vector<Case> cases = {
      {"empty binary messages", {}, frame(0x82, "")},
      {"empty text messages", {}, frame(0x81, "")},
      {"empty fragments of one message", frame(0x02, ""), frame(0x00, "")},
      {"pings", {}, frame(0x89, "")},
      {"pongs", {}, frame(0x8a, "x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = client_reading(cat({frame(0x82, "abc"), c.start, repeat(c.each, 200000), frame(0x80, "never")}));
    EXPECT_EQ(out.data, "abc");
    EXPECT_FALSE(out.clean_end);
    EXPECT_NE(out.error.find("frames in a row without data"), std::string::npos) << out.error;
  }
}

TEST(WsStream, FramesWithoutDataBetweenDataLoseNothing) {
  auto empties = repeat(frame(0x82, ""), 1000);
  auto pings = repeat(frame(0x89, "k"), 20);
  auto out = client_reading(cat({frame(0x82, "one "), empties, frame(0x82, "two "), pings, empties, frame(0x02, "thr"),
                                 frame(0x00, ""), frame(0x80, "ee"), empties, frame(0x88, "\x03\xe8")}));
  EXPECT_EQ(out.data, "one two three");
  EXPECT_TRUE(out.clean_end) << out.error;
}

// Frames RFC 6455 forbids a server, and streams cut inside a frame: an error, never a clean end.
TEST(WsStream, ProtocolFaultsAndCutFramesAreErrors) {
  struct Case {
    const char* name;
    Bytes wire;
    const char* data_before;
  };
  std::string big_ping(126, 'p');
  const std::vector<Case> cases = {
      {"masked frame", {0x82, 0x81, 1, 2, 3, 4, 'a'}, ""},
      {"reserved bit", frame(0xc2, "a"), ""},
      {"unknown data opcode", frame(0x83, "a"), ""},
      {"unknown control opcode", frame(0x8b, ""), ""},
      {"continuation without a message", frame(0x80, "a"), ""},
      {"message inside a message", cat({frame(0x02, "a"), frame(0x82, "b")}), "a"},
      {"control frame over 125 bytes", frame(0x89, big_ping), ""},
      {"fragmented control frame", frame(0x09, ""), ""},
      {"one-byte close", frame(0x88, "\x03"), ""},
      {"length with the top bit", {0x82, 127, 0x80, 0, 0, 0, 0, 0, 0, 1, 'a'}, ""},
      {"cut payload", cat({frame(0x82, "ab"), Bytes{0x82, 5, 'c', 'd'}}), "abcd"},
      {"cut header", {0x82, 126, 1}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = client_reading(c.wire);
    EXPECT_EQ(out.data, c.data_before);
    EXPECT_FALSE(out.clean_end);
    EXPECT_FALSE(out.error.empty());
  }
}

// What read_now hands out after a read_some: the rest of the frame that is here already, nothing
// of the next frame (that one waits for read_some).
TEST(WsStream, ReadNowTakesTheRestOfTheFrameThatIsHere) {
  const std::string big(100000, 'a');
  // A 100000-byte frame needs the 64-bit length form, which frame() does not write.
  const Bytes head = {0x82, 127, 0, 0, 0, 0, 0, 0x01, 0x86, 0xa0};
  const Bytes wire = cat({head, bytes(big), frame(0x82, "tail")});
  Server server([&](ServerWs& ws) {
    boost::system::error_code ec;
    asio::write(ws.next_layer(), asio::buffer(wire), ec);
    std::array<char, 4096> sink;  // until the client goes
    while (!ec) ws.next_layer().read_some(asio::buffer(sink), ec);
  });
  asio::io_context io;
  std::size_t first = 0, now = 0;
  std::string rest;
  auto run = [&]() -> asio::awaitable<void> {
    tcp::socket sock(io);
    co_await sock.async_connect(server.endpoint(), asio::use_awaitable);
    const int fd = sock.native_handle();
    WsSettings ws;
    ws.path = "/ws";
    auto s = co_await make_plain_ws_stream(std::move(sock), ws, "server.test", 10s);
    // Everything the server sent is in the socket before the first read (a bound, not a pace).
    asio::steady_timer t(io);
    for (int i = 0; i < 10000; ++i) {
      int queued = 0;
      ::ioctl(fd, FIONREAD, &queued);
      if (queued >= static_cast<int>(wire.size())) break;
      t.expires_after(1ms);
      co_await t.async_wait(asio::use_awaitable);
    }
    std::vector<std::uint8_t> buf(200000);
    first = co_await s->read_some(asio::buffer(buf));
    while (std::size_t m = s->read_now(asio::buffer(buf.data() + first + now, buf.size() - first - now))) now += m;
    std::array<char, 16> tail{};
    std::size_t n = co_await s->read_some(asio::buffer(tail));
    rest.assign(tail.data(), n);
    s->close();
  };
  auto done = asio::co_spawn(io, run(), asio::use_future);
  io.run();
  done.get();
  server.join();
  EXPECT_LT(first, big.size()) << "the first read took the frame whole: nothing left to show";
  EXPECT_EQ(first + now, big.size());
  EXPECT_EQ(rest, "tail");
}

// The application has finished: nothing goes out (a close frame would end the flow for the
// server before its answer), and the answer and the server's close still arrive.
TEST(WsStream, ShutdownSendSendsNothingAndTheAnswerStillArrives) {
  std::vector<ClientFrame> seen;
  Server server([&](ServerWs& ws) {
    auto& s = ws.next_layer();
    seen.push_back(read_client_frame(s));
    seen.push_back(read_client_frame(s));  // the frame written after shutdown_send, not a close
    asio::write(s, asio::buffer(cat({frame(0x82, "the "), frame(0x82, "answer"), frame(0x88, "\x03\xe8")})));
    seen.push_back(read_client_frame(s));  // the close that answers ours
    s.shutdown(tcp::socket::shutdown_send);
    std::array<char, 64> rest;
    boost::system::error_code ec;
    EXPECT_EQ(s.read_some(asio::buffer(rest), ec), 0u);
    EXPECT_EQ(ec, asio::error::eof);
  });
  auto out = run_client(server, [](Stream& s, Outcome& o) -> asio::awaitable<void> {
    co_await s.write(asio::buffer(std::string("request")));
    co_await s.shutdown_send();
    co_await s.write(asio::buffer(std::string("marker")));
    co_await read_all(s, o);
  });
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].payload, bytes("request"));
  EXPECT_EQ(seen[1].opcode, 2);
  EXPECT_EQ(seen[1].payload, bytes("marker"));
  EXPECT_EQ(seen[2].opcode, 8);
  EXPECT_EQ(seen[2].payload, (Bytes{0x03, 0xe8}));
  EXPECT_EQ(out.data, "the answer");
  EXPECT_TRUE(out.clean_end) << out.error;
}

// The flow ends on our side (a limit, an error) while the server's side is still open: the close
// frame goes out before the connection ends, so the server learns the flow is over.
TEST(WsStream, AnEndOnOurSideSendsTheCloseFrameFirst) {
  std::vector<ClientFrame> seen;
  boost::system::error_code end;
  Server server([&](ServerWs& ws) {
    auto& s = ws.next_layer();
    seen.push_back(read_client_frame(s));
    seen.push_back(read_client_frame(s));
    std::array<char, 64> rest;
    s.read_some(asio::buffer(rest), end);
  });
  auto out = run_client(server, [](Stream& s, Outcome&) -> asio::awaitable<void> {
    co_await s.write(asio::buffer(std::string("request")));
    s.close();
  });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].payload, bytes("request"));
  EXPECT_EQ(seen[1].opcode, 8);
  EXPECT_EQ(seen[1].payload, (Bytes{0x03, 0xe8}));
  EXPECT_EQ(end, asio::error::eof);  // then the end of the connection, nothing more
  EXPECT_TRUE(out.error.empty()) << out.error;
}

// The server closes first: the client answers with its close, reads end, writes are refused.
TEST(WsStream, TheServersCloseIsAnsweredAndEndsTheStream) {
  boost::system::error_code close_ec = asio::error::would_block;
  Server server([&](ServerWs& ws) {
    ws.binary(true);
    ws.write(asio::buffer(std::string("bye")));
    ws.close(websocket::close_code::going_away, close_ec);  // returns once the client's close came
  });
  bool refused = false;
  auto out = run_client(server, [&](Stream& s, Outcome& o) -> asio::awaitable<void> {
    co_await read_all(s, o);
    try {
      co_await s.write(asio::buffer(std::string("late")));
    } catch (const std::exception&) {
      refused = true;
    }
  });
  EXPECT_EQ(out.data, "bye");
  EXPECT_TRUE(out.clean_end) << out.error;
  EXPECT_FALSE(close_ec) << close_ec.message();
  EXPECT_TRUE(refused);
}

TEST(WsStream, UpgradeAnswersThatAreNotWebSocketAreRefused) {
  struct Case {
    const char* name;
    std::string answer;  // {accept} is replaced by the right Sec-WebSocket-Accept
  };
  const std::vector<Case> cases = {
      {"HTTP 200", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
      {"wrong accept", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"},
      {"no upgrade", "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: {accept}\r\n\r\n"},
      {"two accepts, both right", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                  "Sec-WebSocket-Accept: {accept}\r\nSec-WebSocket-Accept: {accept}\r\n\r\n"},
      {"the right accept, then a wrong one", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                             "Connection: Upgrade\r\nSec-WebSocket-Accept: {accept}\r\n"
                                             "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"},
      {"extension not offered", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Accept: {accept}\r\nSec-WebSocket-Extensions: permessage-deflate\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server server(
        [&](ServerWs& ws) {
          beast::flat_buffer buf;
          beast::http::request<beast::http::string_body> req;
          beast::http::read(ws.next_layer(), buf, req);
          std::string key(req[beast::http::field::sec_websocket_key]);
          std::string answer = c.answer;
          for (auto at = answer.find("{accept}"); at != std::string::npos; at = answer.find("{accept}"))
            answer.replace(at, 8, websocket_accept_of(key));
          asio::write(ws.next_layer(), asio::buffer(answer));
          // A client that took the answer reads to the end instead of waiting for more.
          ws.next_layer().shutdown(tcp::socket::shutdown_send);
          std::array<char, 64> sink;
          boost::system::error_code ec;
          while (!ec) ws.next_layer().read_some(asio::buffer(sink), ec);
        },
        true);
    auto out = run_client(server, read_all);
    EXPECT_NE(out.error.find("outside the reads"), std::string::npos) << out.error;
  }
}

}  // namespace
}  // namespace zarnik::engine
