/*
 * Tests the support WebSocket client in the order it is used: deriving the address, checking the
 * token answer, the handshake, then reading. The fixture's open() runs the whole route, fetching a
 * token over HTTP with the session and then upgrading with that token in the protocol header. The
 * script set for the socket path decides how the server behaves, so it must be in place before a
 * socket is opened. Cases use a new socket each, and failures come back as an optional error,
 * empty on success.
 */
#include "support_fixture.hpp"

#include "service/support_socket.hpp"
#include "localization/tr.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace zarnik {
namespace {

using test::Reply;
using test::SocketScript;
using test::SocketStep;
namespace json = boost::json;

// A base that cannot be parsed gives a text of its own, not nullopt, so it cannot pass for a base
// refused because of its scheme.
std::optional<std::string> address_of(const std::string& base) {
  auto client = api::new_api_client_for(base, std::nullopt, std::nullopt, std::nullopt);
  if (!client) return std::string("unparsed");
  return api::support_socket_address(*client.value());
}

TEST(SupportSocketAddress, OnlyHttpsGivesASecureSocket) {
  // User, host and port are kept, while path and query give way to the fixed socket path. A
  // missing port stays missing, IPv6 brackets survive, and the scheme is matched without regard to
  // case.
  EXPECT_EQ(address_of("https://api.example.net:8443/prefix/?q=1"), "wss://api.example.net:8443/support-ws");
  EXPECT_EQ(address_of("HTTPS://api.example.net"), "wss://api.example.net/support-ws");
  EXPECT_EQ(address_of("https://user@[::1]:9/x"), "wss://user@[::1]:9/support-ws");
  // Never in the clear: any other base is refused.
  EXPECT_EQ(address_of("http://api.example.net:8443/prefix/"), std::nullopt);
  EXPECT_EQ(address_of("ftp://api.example.net/"), std::nullopt);
  // This would slip through if the scheme were compared only by its first five letters.
  EXPECT_EQ(address_of("httpsx://api.example.net/"), std::nullopt);
}

TEST(SupportSocketToken, ChecksTheAnswer) {
  const std::string good(64, 'f');
  // Unknown members beside the token are ignored.
  EXPECT_EQ(api::read_socket_token(json::parse(R"({"token":")" + good + R"(","other":1})")).value(), good);
  // A token is exactly 64 lowercase hex digits. The bad ones miss by one rule each: 63 and 65
  // characters, an uppercase A, a g past the hex range, a number, no token at all, and an array in
  // place of the object.
  for (const std::string& bad :
       {R"({"token":")" + std::string(63, 'a') + R"("})", R"({"token":")" + std::string(65, 'a') + R"("})",
        R"({"token":")" + std::string(63, 'a') + R"(A"})", R"({"token":")" + std::string(63, 'a') + R"(g"})",
        std::string(R"({"token":12})"), std::string(R"({})"), std::string(R"([])")}) {
    auto r = api::read_socket_token(json::parse(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, tr("invalid_support_response")) << bad;
    EXPECT_FALSE(r.error().error_class);
  }
  EXPECT_EQ(api::support_protocol_header(good), "support.v1, " + good);
}

class SupportSocketTest : public ::testing::Test {
 protected:
  std::optional<api::ApiError> open(api::SupportSocket& socket) {
    return f.fx.run(api::open_support_socket(*f.fx.client, testing::kSession, socket));
  }
  // The limit bounds the silence, so a frame that never comes ends the read and does not hang the
  // test.
  api::SupportSocket::Arrival read(api::SupportSocket& socket) {
    return f.fx.run(socket.read(std::chrono::seconds(5)));
  }
  // Each socket gets its own strand, so its handlers do not run at the same time even if several
  // threads serve the context.
  api::SupportSocket make() { return api::SupportSocket(boost::asio::make_strand(f.fx.runtime.context())); }
  testing::SupportFixture f;
};

TEST_F(SupportSocketTest, HandshakeCarriesOnlyTheProtocolAndToken) {
  f.sockets().set("/support-ws", testing::frames({SocketStep::text("hello"), SocketStep::binary("b")}));
  auto socket = make();
  ASSERT_EQ(open(socket), std::nullopt);
  auto a = read(socket);
  EXPECT_EQ(a.kind, api::SupportSocket::Arrival::Kind::text);
  EXPECT_EQ(a.payload, "hello");
  EXPECT_EQ(read(socket).kind, api::SupportSocket::Arrival::Kind::binary);

  auto token_requests = f.service().requests_to("/api/mobile/support/socket");
  ASSERT_EQ(token_requests.size(), 1u);
  // The session goes only to the token request. The upgrade carries the short token in its
  // protocol header and no Authorization, so the session never reaches the socket path.
  EXPECT_EQ(token_requests[0].header("Authorization"), "Bearer " + testing::kSession);
  auto upgrades = f.service().requests_to("/support-ws");
  ASSERT_EQ(upgrades.size(), 1u);
  EXPECT_EQ(upgrades[0].header("Sec-WebSocket-Protocol"), "support.v1, " + testing::kSocketToken);
  EXPECT_EQ(upgrades[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(upgrades[0].header("User-Agent"), std::nullopt);
  // Version 13 is the one RFC 6455 defines.
  EXPECT_EQ(upgrades[0].header("Sec-WebSocket-Version"), "13");
}

TEST_F(SupportSocketTest, ReplyProtocolDecides) {
  struct Case {
    const char* name;
    SocketScript script;
    std::string message;
  };
  // Each script departs from the default in one respect, so a failing case points to a single
  // cause.
  SocketScript echo;
  echo.echo_token = true;
  SocketScript none;
  none.protocol.reset();
  SocketScript other;
  other.protocol = "support.v2";
  SocketScript refused;
  refused.answer = SocketScript::Answer::refuse;
  SocketScript hang_up;
  hang_up.answer = SocketScript::Answer::hang_up;
  const Case cases[] = {
      {"server names the token back", echo, tr("invalid_support_response")},
      {"no protocol", none, tr("api_unreachable")},
      {"a protocol never asked for", other, tr("api_unreachable")},
      {"upgrade refused", refused, tr("api_unreachable")},
      {"closed during the handshake", hang_up, tr("api_unreachable")},
  };
  for (const auto& c : cases) {
    f.sockets().set("/support-ws", c.script);
    auto socket = make();
    auto err = open(socket);
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err->message, c.message) << c.name;
    // Even a refused upgrade reports no HTTP status. A status in the error thus comes from the
    // token request alone.
    EXPECT_FALSE(err->status) << c.name;
    EXPECT_FALSE(socket.open()) << c.name;
  }
}

TEST_F(SupportSocketTest, TokenRequestFailuresComeBackUnchangedAndNoSocketIsTried) {
  struct Case {
    Reply reply;
    std::optional<std::uint16_t> status;
    // An empty message means the text is not compared; for those cases the status is what matters.
    std::string message;
  } cases[] = {
      {Reply::json(401, R"({"error":"unauthorized"})"), 401, ""},
      {Reply::json(503, R"({"error":"unavailable"})"), 503, ""},
      {Reply::json(200, R"({"token":"ABC"})"), std::nullopt, tr("invalid_support_response")},
      {Reply::json(200, R"({"token":)" + std::to_string(7) + "}"), std::nullopt, tr("invalid_support_response")},
  };
  // The socket path would accept an upgrade, so a stray attempt would be recorded and fail the
  // last check.
  f.sockets().set("/support-ws", testing::frames({}));
  for (const auto& c : cases) {
    f.service().set("GET", "/api/mobile/support/socket", c.reply);
    auto socket = make();
    auto err = open(socket);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->status, c.status);
    if (!c.message.empty()) EXPECT_EQ(err->message, c.message);
  }
  EXPECT_TRUE(f.service().requests_to("/support-ws").empty());
}

TEST_F(SupportSocketTest, UntrustedCertificateIsRefused) {
  f.sockets().set("/support-ws", testing::frames({SocketStep::text("hello")}));
  // SSL_CERT_FILE is where OpenSSL looks for its default authorities, and it applies to the whole
  // process.
  test::FakeService stranger;  // its authority is not the service's
  ::setenv("SSL_CERT_FILE", stranger.ca_file().c_str(), 1);
  auto socket = make();
  auto err = open(socket);
  ::setenv("SSL_CERT_FILE", f.service().ca_file().c_str(), 1);
  // The variable is put back before the first assertion, because a failing ASSERT returns from the
  // test and would leave the wrong authority to the tests after it.
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, tr("api_unreachable"));
  EXPECT_EQ(err->error_class, "transport_network");
  // No upgrade was accepted, so the connection failed before the server could play its script.
  EXPECT_EQ(f.sockets().accepted("/support-ws"), 0u);
}

TEST_F(SupportSocketTest, OversizedMessageAndCloseEndTheRead) {
  // The limit is 1 MiB, 1024 * 1024 = 1048576 bytes, and it is inclusive: one byte more fails the
  // read, while the exact size arrives whole and the close after it is still reported.
  f.sockets().set("/support-ws", testing::frames({SocketStep::text(std::string(1048577, 'x'))}));
  auto big = make();
  ASSERT_EQ(open(big), std::nullopt);
  EXPECT_EQ(read(big).kind, api::SupportSocket::Arrival::Kind::failed);

  f.sockets().set("/support-ws", testing::frames({SocketStep::text(std::string(1048576, 'x')), SocketStep::close()}));
  auto exact = make();
  ASSERT_EQ(open(exact), std::nullopt);
  auto a = read(exact);
  EXPECT_EQ(a.kind, api::SupportSocket::Arrival::Kind::text);
  EXPECT_EQ(a.payload.size(), 1048576u);
  EXPECT_EQ(read(exact).kind, api::SupportSocket::Arrival::Kind::closed);
}

// A close frame or a frame the server must never send drops the socket at once: no waiting for
// a closing handshake that a server may never finish (this one never answers).
TEST_F(SupportSocketTest, ACloseFrameOrAFaultyFrameDropsTheSocketAtOnce) {
  using Kind = api::SupportSocket::Arrival::Kind;
  struct Case {
    const char* name;
    std::string bytes;
    Kind kind;
  };
  // Only the proper close frame gives closed; the protocol faults give failed. Lengths are passed
  // explicitly because some frames contain zero bytes, at which a string built from the bare
  // literal would end.
  const std::vector<Case> cases = {
      {"a close frame", std::string("\x88\x02\x03\xe8", 4), Kind::closed},
      {"a masked frame", std::string("\x81\x84\x01\x02\x03\x04", 6) + std::string("\x71\x6b\x6d\x63", 4), Kind::failed},
      {"an oversized frame header", std::string("\x81\x7f\x00\x00\x01\x00\x00\x00\x00\x00", 10), Kind::failed},
      {"a reserved opcode", std::string("\x83\x00", 2), Kind::failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SocketScript script = testing::frames({SocketStep::raw(c.bytes)});
    script.deaf = true;
    f.sockets().set("/support-ws", script);
    auto socket = make();
    ASSERT_EQ(open(socket), std::nullopt);
    // The silence limit lies far beyond the wait: only an arrival at once ends the read in time.
    auto arrival = boost::asio::co_spawn(f.fx.runtime.context(), socket.read(std::chrono::minutes(10)),
                                         boost::asio::use_future);
    // The read runs as a future so the test can limit its own wait, well below the ten minutes
    // given to the read.
    const bool at_once = arrival.wait_for(test::kWaitLimit) == std::future_status::ready;
    EXPECT_TRUE(at_once);
    // Without this cancel, get() below would block until the silence limit ran out. The reference
    // to socket stays valid because get() waits for the read to finish.
    if (!at_once) boost::asio::post(f.fx.runtime.context(), [&socket] { socket.cancel(); });
    EXPECT_EQ(arrival.get().kind, c.kind);
    EXPECT_FALSE(socket.open());
    // The server notices the drop a little later than the client makes it, so the count is polled.
    EXPECT_TRUE(test::wait_until([&] { return f.sockets().open_sockets("/support-ws") == 0; }));
  }
}

}  // namespace
}  // namespace zarnik

namespace zarnik {
namespace {

TEST_F(SupportSocketTest, AHandshakeThatNeverCompletesEndsAfterTwentySeconds) {
  SocketScript hang;
  hang.answer = SocketScript::Answer::hang;
  f.sockets().set("/support-ws", hang);
  auto socket = make();
  // The measured time covers the token request as well as the handshake, which is one reason for
  // the slack in the upper bound.
  const auto start = std::chrono::steady_clock::now();
  auto err = open(socket);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, tr("api_unreachable"));
  EXPECT_EQ(err->error_class, "transport_network");
  // A refused upgrade gives the same message, so only the lower bound proves that the limit ended
  // the attempt. The upper bound proves that the limit exists.
  EXPECT_GE(took, std::chrono::seconds(19));
  EXPECT_LT(took, std::chrono::seconds(25));
}

}  // namespace
}  // namespace zarnik

namespace zarnik {
namespace {

TEST_F(SupportSocketTest, TheHostNameIsChecked) {
  // A server whose certificate names another host (and its address), reached by the name localhost.
  test::FakeService other(0, {"other.test"});
  other.sockets().set("/support-ws", testing::frames({SocketStep::text("hello")}));
  ::setenv("SSL_CERT_FILE", other.ca_file().c_str(), 1);
  auto by_name = make();
  // connect() is called directly with an address and token, since open() would first ask the
  // fixture's service for a token and take the address from its client.
  auto err = f.fx.run(by_name.connect(fmt::format("wss://localhost:{}/support-ws", other.port()), testing::kSocketToken));
  auto by_address = make();
  // The counterpart: same server, same authority, but reached by an address the certificate does
  // cover. Its success shows that the first failure came from the name and not from the setup.
  auto ok = f.fx.run(by_address.connect(fmt::format("wss://127.0.0.1:{}/support-ws", other.port()), testing::kSocketToken));
  ::setenv("SSL_CERT_FILE", f.service().ca_file().c_str(), 1);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, tr("api_unreachable"));
  EXPECT_EQ(ok, std::nullopt);
  // The server counts the upgrade once its answer is written, which the client may see first.
  EXPECT_TRUE(test::wait_until([&] { return other.sockets().accepted("/support-ws") == 1u; }));
}

}  // namespace
}  // namespace zarnik
