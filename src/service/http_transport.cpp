/*
 * Carries one HTTPS request over a pooled or freshly opened TLS connection and folds success or
 * failure into an HttpAnswer. exchange picks the connection, executes run on that connection's
 * strand, repeats it once on a fresh connection when run asks for that, and pools the connection
 * again only when run marks it as keepable. A run goes through resolve, connect, handshake, send,
 * header and body, and skips the first three on a reused connection. A Watch on the same strand
 * lets still_wanted and the resolve timer cancel a pending step. The idle pool is shared by
 * concurrent exchanges and guarded by a mutex.
 */
#include "service/coroutine_pragmas.hpp"
#include "service/http_transport.hpp"
#include "core/ascii_text.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace zarnik::api {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Stream = ssl::stream<beast::tcp_stream>;

// Checked only when take_idle runs; no timer closes idle connections, so one can stay open longer
// while no calls come.
constexpr auto kIdleLimit = std::chrono::seconds(30);
constexpr std::size_t kIdlePerHost = 8;
constexpr std::size_t kHeaderLimit = 64 * 1024;

// The stream is built on the strand, so strand must stay declared before it. The buffer belongs to
// the connection because it can hold bytes read beyond the current message.
struct Connection {
  Connection(asio::strand<asio::any_io_executor> s, ssl::context& ctx)
      : strand(std::move(s)), stream(strand, ctx) {}
  asio::strand<asio::any_io_executor> strand;
  Stream stream;
  beast::flat_buffer buffer;
  Clock::time_point idle_since{};
};

// What the watcher and the resolve timer share with the exchange (all on one strand).
struct Watch {
  bool done = false;
  bool abandoned = false;
  // A cancelled resolve ends with the same error whoever cancelled it, so this flag tells a
  // timeout from an abandoned call.
  bool resolve_timed_out = false;
  // Points at a local of run and is set only while the resolve is pending.
  tcp::resolver* resolver = nullptr;
  Connection* connection = nullptr;
  asio::steady_timer timer;
  explicit Watch(asio::strand<asio::any_io_executor> s) : timer(std::move(s)) {}
  // The cancels only make the pending operation end with an error; run then leaves by its ordinary
  // failure path, where abandoned turns the result into a network failure and forbids a retry.
  void abandon() {
    abandoned = true;
    if (resolver) resolver->cancel();
    if (connection) beast::get_lowest_layer(connection->stream).cancel();
  }
};

// Polls still_wanted about every 100 ms on the connection's strand, so a callback that blocks
// would stall the exchange too. Holding the Watch by shared_ptr lets the loop outlive run.
asio::awaitable<void> watch_loop(std::shared_ptr<Watch> watch, StillWanted still_wanted) {
  for (;;) {
    watch->timer.expires_after(std::chrono::milliseconds(100));
    boost::system::error_code ec;
    co_await watch->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // Whether the wait expired or Finish cancelled it, done is looked at first, so still_wanted is
    // not called once the exchange has ended.
    if (watch->done) co_return;
    if (!still_wanted()) {
      watch->abandon();
      co_return;
    }
  }
}

http::verb verb_of(Method m) {
  switch (m) {
    case Method::post: return http::verb::post;
    case Method::del: return http::verb::delete_;
    case Method::get: break;
  }
  return http::verb::get;
}


// Beast reports an expired stream deadline with its own code; a connect timeout raised by the
// operating system is a different one and counts as a network failure.
bool is_timeout(const boost::system::error_code& ec) { return ec == beast::error::timeout; }

// A kept-alive connection the server closed while it sat idle.
bool stale_connection_error(const boost::system::error_code& ec) {
  return ec == asio::error::eof || ec == http::error::end_of_stream || ec == ssl::error::stream_truncated ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe;
}

}  // namespace

// The comparison is exact, so a name with capitals finds nothing. The pointer refers into headers
// and must not outlive them.
const std::string* HttpAnswer::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (n == name) return &v;
  return nullptr;
}

struct HttpClient::Impl {
  ssl::context ctx{ssl::context::tls_client};
  std::mutex mutex;
  std::multimap<std::string, std::unique_ptr<Connection>> idle;

  // Drops expired connections of all keys first, then hands one over with its ownership, so two
  // exchanges cannot share it. Returns null when the key has none. A connection idle for exactly
  // 30 s still qualifies.
  std::unique_ptr<Connection> take_idle(const std::string& key) {
    std::lock_guard lock(mutex);
    const auto now = Clock::now();
    for (auto it = idle.begin(); it != idle.end();) {
      if (now - it->second->idle_since > kIdleLimit) {
        it = idle.erase(it);
      } else {
        ++it;
      }
    }
    auto it = idle.find(key);
    if (it == idle.end()) return nullptr;
    auto conn = std::move(it->second);
    idle.erase(it);
    return conn;
  }

  void put_idle(const std::string& key, std::unique_ptr<Connection> conn) {
    conn->idle_since = Clock::now();
    std::lock_guard lock(mutex);
    // With eight already stored for this key, returning destroys conn and so closes its socket.
    if (idle.count(key) >= kIdlePerHost) return;
    idle.emplace(key, std::move(conn));
  }

  struct RunResult {
    HttpAnswer answer;
    bool keep = false;
    // Set only on a reused connection, so the second run, which gets a fresh one, cannot ask for a
    // third.
    bool retry_fresh = false;
  };

  // Reports network errors through the result. conn and call are references, so the caller must
  // keep both alive until the coroutine ends.
  asio::awaitable<RunResult> run(Connection& conn, const OutgoingCall& call, bool reused) {
    RunResult out;
    auto watch = std::make_shared<Watch>(conn.strand);
    watch->connection = &conn;
    if (call.still_wanted) asio::co_spawn(conn.strand, watch_loop(watch, call.still_wanted), asio::detached);
    // Runs on every way out of run. It clears the pointers before the connection can be pooled or
    // destroyed, and cancelling the timer wakes the watcher at once.
    struct Finish {
      std::shared_ptr<Watch> w;
      ~Finish() {
        w->done = true;
        w->resolver = nullptr;
        w->connection = nullptr;
        w->timer.cancel();
      }
    } finish{watch};

    const auto start = Clock::now();
    const auto deadline = start + call.limit;
    // One absolute moment covers resolve, connect and handshake together, and never lies beyond
    // the whole call's deadline: a connect limit of 20 s with a total of 10 s gives 10 s.
    const auto connect_deadline = std::min(deadline, start + call.connect_limit);
    auto& tcp_layer = beast::get_lowest_layer(conn.stream);
    boost::system::error_code ec;
    auto fail = [&](const boost::system::error_code& e) {
      out.answer.failure = (is_timeout(e) && !watch->abandoned) ? TransportFailure::timeout
                                                                : TransportFailure::network;
    };

    if (!reused) {
      tcp::resolver resolver(conn.strand);
      watch->resolver = &resolver;
      asio::steady_timer resolve_timer(conn.strand);
      resolve_timer.expires_at(connect_deadline);
      // The handler can run after the resolve has finished if its expiry was already queued, hence
      // the shared Watch and the null check.
      resolve_timer.async_wait([watch](const boost::system::error_code& e) {
        if (!e && watch->resolver) {
          watch->resolve_timed_out = true;
          watch->resolver->cancel();
        }
      });
      auto results = co_await resolver.async_resolve(call.host, call.port,
                                                     asio::redirect_error(asio::use_awaitable, ec));
      watch->resolver = nullptr;
      resolve_timer.cancel();
      // The watcher may give up when a successful resolve is already queued; without this line the
      // connect would still start.
      if (watch->abandoned && !ec) ec = asio::error::operation_aborted;
      if (ec) {
        out.answer.failure = watch->resolve_timed_out ? TransportFailure::timeout : TransportFailure::network;
        co_return out;
      }
      tcp_layer.expires_at(connect_deadline);
      co_await tcp_layer.async_connect(results, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        fail(ec);
        co_return out;
      }
      SSL* native = conn.stream.native_handle();
      // Peer verification alone checks the certificate chain; these calls also tie the certificate
      // to the requested host. An IP address is matched as an address and gets no server name
      // extension, which carries DNS names only.
      if (call.host_is_ip) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(native), call.host.c_str());
      } else {
        SSL_set_tlsext_host_name(native, call.host.c_str());
        SSL_set1_host(native, call.host.c_str());
      }
      conn.stream.set_verify_mode(ssl::verify_peer);
      co_await conn.stream.async_handshake(ssl::stream_base::client,
                                           asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        fail(ec);
        co_return out;
      }
    }

    http::request<http::string_body> req{verb_of(call.method), call.target, 11};
    const bool default_port = call.port == "443";
    // A colon in the host means an IPv6 literal, which needs brackets: ::1 with port 8443 becomes
    // [::1]:8443.
    std::string host_header = call.host.find(':') != std::string::npos ? "[" + call.host + "]" : call.host;
    if (!default_port) host_header += ":" + call.port;
    req.set(http::field::host, host_header);
    for (const auto& [name, value] : call.headers) req.insert(name, value);
    if (call.body) {
      req.body() = *call.body;
      req.content_length(req.body().size());
    } else if (call.method == Method::post) {
      req.content_length(0);
    }

    // Not reached when the connection cannot be set up, and called a second time when the request
    // is repeated on a fresh connection.
    if (call.before_send) call.before_send();
    tcp_layer.expires_at(deadline);
    co_await http::async_write(conn.stream, req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (reused && !watch->abandoned && !is_timeout(ec)) out.retry_fresh = true;
      fail(ec);
      co_return out;
    }

    http::response_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);  // the declared length is checked below, after the device check
    co_await http::async_read_header(conn.stream, conn.buffer, parser,
                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // The request may already have reached the server here, so only errors typical of a closed
      // connection permit a repeat, whereas a failed write permits it for any error but a timeout.
      if (reused && !watch->abandoned && stale_connection_error(ec)) out.retry_fresh = true;
      fail(ec);
      co_return out;
    }

    auto& res = parser.get();
    out.answer.outcome = HttpAnswer::Outcome::answered;
    out.answer.status = res.result_int();
    for (const auto& field : res) out.answer.headers.emplace_back(ascii_lower(field.name_string()), std::string(field.value()));

    const std::string* limit_flag = out.answer.header("x-hwid-limit");
    // Comes before the length check so that a flagged answer is reported as answered, with
    // body_read false, however large its body is.
    if (out.answer.status == 204 || (call.subscription_mode && limit_flag && *limit_flag == "true")) {
      // A flagged answer leaves its body unread, and the next exchange would take those bytes for
      // its own answer, so only a complete 204 is kept.
      out.keep = out.answer.status == 204 && parser.is_done() && res.keep_alive() && conn.buffer.size() == 0;
      co_return out;
    }
    if (const auto declared = parser.content_length(); declared && *declared > call.body_limit) {
      out.answer.outcome = HttpAnswer::Outcome::too_large;
      co_return out;
    }
    // A chunked body declares no length, so the limit must also hold while reading.
    parser.body_limit(call.body_limit);
    co_await http::async_read(conn.stream, conn.buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == http::error::body_limit) {
      out.answer.outcome = HttpAnswer::Outcome::too_large;
      co_return out;
    }
    if (ec) {
      out.answer.outcome = HttpAnswer::Outcome::body_failed;
      fail(ec);
      co_return out;
    }
    out.answer.body_read = true;
    out.answer.body = std::move(res.body());
    // Leftover bytes would be parsed as the start of the next answer.
    out.keep = res.keep_alive() && conn.buffer.size() == 0;
    co_return out;
  }
};

// Each TLS stream takes its settings from the context when it is created, so they are put in place
// before the first connection.
HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {
  impl_->ctx.set_default_verify_paths();
  impl_->ctx.set_verify_mode(ssl::verify_peer);
  SSL_CTX_set_min_proto_version(impl_->ctx.native_handle(), TLS1_2_VERSION);
}

HttpClient::~HttpClient() = default;

asio::awaitable<HttpAnswer> HttpClient::exchange(OutgoingCall call) {
  auto ex = co_await asio::this_coro::executor;
  // Connections belong to one runtime: the key names it too.
  const void* context = &asio::query(ex, asio::execution::context);
  const std::string key = fmt::format("{}|{}|{}", context, call.host, call.port);
  // A POST is never sent twice, so it never goes over a connection that may have gone stale.
  std::unique_ptr<Connection> conn = call.method == Method::post ? nullptr : impl_->take_idle(key);
  bool reused = conn != nullptr;
  if (!conn) conn = std::make_unique<Connection>(asio::make_strand(ex), impl_->ctx);
  Impl::RunResult result;
  try {
    result = co_await asio::co_spawn(conn->strand, impl_->run(*conn, call, reused), asio::use_awaitable);
    if (result.retry_fresh) {
      // Replacing conn destroys the stale connection. The second run computes new deadlines, so a
      // repeated call can take longer than call.limit.
      conn = std::make_unique<Connection>(asio::make_strand(ex), impl_->ctx);
      result = co_await asio::co_spawn(conn->strand, impl_->run(*conn, call, false), asio::use_awaitable);
    }
  } catch (const std::exception&) {
    // The default result means no answer, a network failure and a connection that is not kept.
    result = Impl::RunResult{};
  }
  if (result.keep) impl_->put_idle(key, std::move(conn));
  co_return std::move(result.answer);
}

}  // namespace zarnik::api
