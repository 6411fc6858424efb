/*
 * Opens and reads one support WebSocket over TLS. open_support_socket fetches a socket token
 * through the API, derives the wss address from the API base and passes both to
 * SupportSocket::connect, which resolves, connects, handshakes TLS and then WebSocket, and checks
 * the protocol the server chose. After that the owner calls read repeatedly, one call at a time,
 * until it reports an ending. The stages share Impl, whose cancelled and connected flags decide
 * whether the socket is open; cancel sets the first for good, so a cancelled SupportSocket cannot
 * serve another attempt.
 */
#include "service/coroutine_pragmas.hpp"
#include "service/support_socket.hpp"

#include "localization/tr.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <strings.h>

namespace zarnik::api {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The TLS layer under the support WebSocket. Its WebSocket teardown drops the connection at once:
// after a close frame or a faulty frame the client waits for no closing answer that a server may
// never send, so the stream fails and reconnects without delay.
class DroppingTls {
 public:
  using next_layer_type = ssl::stream<beast::tcp_stream>;
  using executor_type = next_layer_type::executor_type;

  DroppingTls(asio::any_io_executor ex, ssl::context& ctx) : tls_(ex, ctx) {}
  next_layer_type& next_layer() { return tls_; }
  const next_layer_type& next_layer() const { return tls_; }
  executor_type get_executor() { return tls_.get_executor(); }
  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return tls_.async_read_some(buffers, std::forward<Token>(token));
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return tls_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  next_layer_type tls_;
};

// Beast finds this overload by argument-dependent lookup, so it has to stay in the namespace of
// DroppingTls. Closing the TCP socket skips the TLS shutdown exchange. The handler is posted
// because an asynchronous operation must not complete inside the call that starts it.
template <class Handler>
void async_teardown(beast::role_type, DroppingTls& stream, Handler&& handler) {
  boost::system::error_code ignored;
  beast::get_lowest_layer(stream).socket().close(ignored);
  asio::post(stream.get_executor(), beast::bind_front_handler(std::forward<Handler>(handler), boost::system::error_code{}));
}

}  // namespace

ApiError support_response_invalid_error() { return ApiError{tr("invalid_support_response"), {}, {}, {}}; }

ApiError support_unreachable_error() {
  return ApiError{tr("api_unreachable"), std::string("transport_network"), std::nullopt, std::nullopt};
}

// Upper case is refused. The permitted characters include no comma, space or line break, so the
// token can enter the protocol header without quoting.
bool valid_socket_token(std::string_view token) {
  if (token.size() != 64) return false;
  for (char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Result<std::string> read_socket_token(const boost::json::value& answer) {
  const auto* obj = answer.if_object();
  const auto* token = obj ? obj->if_contains("token") : nullptr;
  if (!token || !token->is_string() || !valid_socket_token(token->get_string()))
    return support_response_invalid_error();
  return std::string(token->get_string());
}

std::optional<std::string> support_socket_address(const ApiClient& client) {
  if (!client.base.has_authority() || client.base.encoded_host().empty()) return std::nullopt;
  const std::string_view scheme = client.base.scheme();
  // The length test comes first because strncasecmp looks at just five characters, and a scheme
  // such as httpsx would pass otherwise.
  if (scheme.size() != 5 || ::strncasecmp(scheme.data(), "https", 5) != 0) return std::nullopt;
  boost::urls::url out = client.base;
  out.remove_query();
  out.remove_fragment();
  out.set_path("/support-ws");
  out.set_scheme("wss");
  return std::string(out.buffer());
}

// The token travels as a second offered protocol; connect accepts only the first entry as the
// server's choice.
std::string support_protocol_header(std::string_view token) {
  std::string v(kSupportProtocol);
  v += ", ";
  v += token;
  return v;
}

// Members are built in declaration order and destroyed in reverse, so ctx has to stand before ws,
// which is constructed from it.
struct SupportSocket::Impl {
  explicit Impl(asio::any_io_executor ex) : executor(ex), resolver(ex), ws(ex, ctx) {}

  asio::any_io_executor executor;
  ssl::context ctx{ssl::context::tls_client};
  tcp::resolver resolver;
  websocket::stream<DroppingTls> ws;
  beast::flat_buffer buffer;
  Clock::duration idle{std::chrono::seconds(75)};
  bool cancelled = false;
  bool connected = false;

  beast::tcp_stream& tcp_layer() { return beast::get_lowest_layer(ws); }
  ssl::stream<beast::tcp_stream>& tls() { return ws.next_layer().next_layer(); }
};

SupportSocket::SupportSocket(asio::any_io_executor ex) : impl_(std::make_unique<Impl>(ex)) {}

SupportSocket::~SupportSocket() {
  boost::system::error_code ec;
  impl_->tcp_layer().socket().close(ec);
}

bool SupportSocket::open() const { return impl_->connected && !impl_->cancelled; }

void SupportSocket::cancel() {
  // Aborting the operations is not enough: one may have finished already and would resume connect
  // without an error. connect therefore tests this flag after each wait.
  impl_->cancelled = true;
  impl_->resolver.cancel();
  boost::system::error_code ec;
  impl_->tcp_layer().socket().close(ec);
}

asio::awaitable<std::optional<ApiError>> SupportSocket::connect(std::string address, std::string token) {
  auto& d = *impl_;
  auto parsed = boost::urls::parse_absolute_uri(address);
  if (!parsed) co_return invalid_api_response_error();
  const boost::urls::url_view url = *parsed;
  const bool is_ip = url.host_type() == boost::urls::host_type::ipv4 || url.host_type() == boost::urls::host_type::ipv6;
  // An IPv6 host is bracketed in a URL. host_address gives it bare, as the resolver and the
  // certificate check need it, while host_header keeps the brackets.
  const std::string host = is_ip ? std::string(url.host_address()) : std::string(url.host());
  const std::string port = url.has_port() ? std::string(url.port()) : std::string("443");
  const std::string host_header(url.encoded_host_and_port());
  const std::string target = url.encoded_path().empty() ? std::string("/") : std::string(url.encoded_path());
  if (host.empty()) co_return invalid_api_response_error();

  d.ctx.set_default_verify_paths();
  d.ctx.set_verify_mode(ssl::verify_peer);
  SSL_CTX_set_min_proto_version(d.ctx.native_handle(), TLS1_2_VERSION);

  // One limit covers all stages: if resolving takes 5 s, connecting and both handshakes share the
  // remaining 15.
  const auto deadline = Clock::now() + kSupportConnectTimeout;
  boost::system::error_code ec;

  // The TCP stream's deadline does not reach the resolver, so this step needs its own timer.
  // Cancelling the timer runs its handler with an error, hence the test before the resolver is
  // cancelled.
  asio::steady_timer resolve_timer(d.executor);
  resolve_timer.expires_at(deadline);
  auto* resolver = &d.resolver;
  resolve_timer.async_wait([resolver](const boost::system::error_code& e) {
    if (!e) resolver->cancel();
  });
  auto results = co_await d.resolver.async_resolve(host, port, asio::redirect_error(asio::use_awaitable, ec));
  resolve_timer.cancel();
  if (ec || d.cancelled) co_return support_unreachable_error();

  d.tcp_layer().expires_at(deadline);
  co_await d.tcp_layer().async_connect(results, asio::redirect_error(asio::use_awaitable, ec));
  if (ec || d.cancelled) co_return support_unreachable_error();
  d.tcp_layer().socket().set_option(tcp::no_delay(true), ec);

  SSL* native = d.tls().native_handle();
  // Chain verification alone would accept a valid certificate issued for another host, so the
  // expected address or name is set before the handshake. Server name indication carries host
  // names, not IP addresses, and is left out for the latter.
  if (is_ip) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(native), host.c_str());
  } else {
    SSL_set_tlsext_host_name(native, host.c_str());
    SSL_set1_host(native, host.c_str());
  }
  // The stream was created from ctx in Impl's constructor, and an SSL object copies the verify
  // mode at creation, so the mode has to be set on the stream itself too.
  d.tls().set_verify_mode(ssl::verify_peer);
  co_await d.tls().async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
  if (ec || d.cancelled) co_return support_unreachable_error();

  // The tcp layer's deadline governs the whole handshake; the websocket's own timers stay off.
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = websocket::stream_base::none();
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  d.ws.set_option(timeouts);
  const std::string protocol_value = support_protocol_header(token);
  // The socket token is the only credential: no Authorization, no User-Agent.
  d.ws.set_option(websocket::stream_base::decorator([protocol_value](websocket::request_type& req) {
    req.erase(http::field::user_agent);
    req.set(http::field::sec_websocket_protocol, protocol_value);
  }));
  // A longer message makes the read end as failed.
  d.ws.read_message_max(kSupportMaxMessageBytes);
  d.ws.write_buffer_bytes(4096);
  d.ws.auto_fragment(false);
  Impl* self = impl_.get();
  // Pings and pongs are consumed inside async_read without completing it, so without this callback
  // a quiet channel kept alive by pings would time out. With idle at 75 s, a ping 60 s into the
  // wait moves the deadline to 135 s. The raw pointer stays valid because Impl owns ws, which
  // holds the callback.
  d.ws.control_callback([self](websocket::frame_type, beast::string_view) { self->tcp_layer().expires_after(self->idle); });

  websocket::response_type reply;
  co_await d.ws.async_handshake(reply, host_header, target, asio::redirect_error(asio::use_awaitable, ec));
  if (ec || d.cancelled) co_return support_unreachable_error();

  // A reply protocol outside the requested list fails like a handshake; the token named back
  // (the list's second entry) is refused as a wrong answer.
  const auto it = reply.find(http::field::sec_websocket_protocol);
  if (it == reply.end()) {
    cancel();
    co_return support_unreachable_error();
  }
  const std::string_view named(it->value().data(), it->value().size());
  if (named != kSupportProtocol) {
    cancel();
    if (named == token) co_return support_response_invalid_error();
    co_return support_unreachable_error();
  }
  // Lifts the connect limit; from here on read sets the deadline.
  d.tcp_layer().expires_never();
  d.connected = true;
  co_return std::nullopt;
}

asio::awaitable<SupportSocket::Arrival> SupportSocket::read(Clock::duration idle) {
  auto& d = *impl_;
  Arrival out;
  // Gives the default Arrival, kind failed, before connect has succeeded, after cancel and after
  // an earlier read error.
  if (!open()) co_return out;
  d.idle = idle;
  d.tcp_layer().expires_after(idle);
  boost::system::error_code ec;
  d.buffer.clear();
  co_await d.ws.async_read(d.buffer, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    out.kind = ec == websocket::error::closed ? Arrival::Kind::closed
               : ec == beast::error::timeout  ? Arrival::Kind::timed_out
                                              : Arrival::Kind::failed;
    d.connected = false;
    co_return out;
  }
  if (d.ws.got_text()) {
    out.kind = Arrival::Kind::text;
    out.payload = beast::buffers_to_string(d.buffer.data());
  } else {
    // The payload stays empty here; the bytes of a binary message are dropped.
    out.kind = Arrival::Kind::binary;
  }
  d.buffer.clear();
  co_return out;
}

// client and socket are references held across the waits, so both have to outlive the coroutine.
// Once the token request is over, socket.cancel is the way to stop the attempt.
asio::awaitable<std::optional<ApiError>> open_support_socket(const ApiClient& client, std::string session_token,
                                                             SupportSocket& socket, StillWanted still_wanted) {
  auto token_url = join_api_path(client, "/api/mobile/support/socket");
  if (!token_url) co_return invalid_api_response_error();
  RequestOptions options{.session_token = std::move(session_token), .still_wanted = std::move(still_wanted)};
  auto answer = co_await api_request(client, std::move(*token_url), Method::get, std::move(options));
  if (!answer) co_return answer.error();
  auto token = read_socket_token(answer.value());
  if (!token) co_return token.error();
  auto address = support_socket_address(client);
  if (!address) co_return invalid_api_response_error();
  co_return co_await socket.connect(std::move(*address), std::move(token.value()));
}

}  // namespace zarnik::api
