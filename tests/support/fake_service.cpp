/*
 * Serves HTTPS on one address and answers each request from scripts that a test can change while
 * it runs. The accept loop starts one coroutine per connection; that session reads requests in
 * turn, records each, picks a reply by method and path, passes it through the filter and writes it
 * with the scripted delays, cuts and framing. Two threads run the sessions, so scripts and
 * recorded requests are shared under one mutex, and the counts of finished requests under another.
 * User handlers and filters are called with neither lock held.
 */
#include "fake_service.hpp"
#include "fake_socket_serve.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <fmt/format.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <strings.h>
#include <thread>
#include <unistd.h>

namespace zarnik::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// The answers for one method and path, tried in the order of the fields. With two queued replies
// and a fixed one, requests one and two use up the queue and the third and later ones get the
// fixed reply.
struct Script {
  std::deque<Reply> queued;
  std::optional<Reply> fixed;
  FakeService::Handler handler;
};

}  // namespace

Reply Reply::json(unsigned status, std::string body, Headers headers) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

// Comparing sizes first keeps a mere prefix from matching and bounds the comparison, since a
// string_view need not end in a null byte.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (n.size() == name.size() && ::strncasecmp(n.data(), name.data(), n.size()) == 0) return v;
  return std::nullopt;
}

struct FakeService::Impl {
  ssl::context ctx{ssl::context::tls_server};
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  // The accept loop and the close at the end touch the acceptor on this strand only: the service
  // runs two threads, and an acceptor closed on one while the loop waits again on the other
  // crashed now and then.
  asio::strand<asio::io_context::executor_type> accept_strand{ioc.get_executor()};
  std::vector<std::thread> threads;
  TestAuthority authority;
  std::filesystem::path dir;
  std::filesystem::path ca_path;
  std::uint16_t port = 0;
  std::string address;

  // Guards scripts, fallback, filter and recorded. Hold it only to read or change them, never
  // while calling a handler or filter, which may call back into the service and lock it again.
  mutable std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Script> scripts;
  Handler fallback;
  Filter filter;
  std::vector<RecordedRequest> recorded;
  // Requests done with, by path; shared with the sessions, which may end after the rest.
  struct Answers {
    std::mutex mutex;
    std::map<std::string, std::size_t> by_path;
  };
  // Members declared after ioc are destroyed before it, and destroying ioc destroys the sessions
  // still suspended in it. Their Answered objects then still write to these counts, so each holds
  // its own reference.
  std::shared_ptr<Answers> answers = std::make_shared<Answers>();
  std::atomic<std::uint64_t> connection_count{0};
  SocketService sockets;

  // The filter is copied under the lock and called outside it. It also sees fallback answers and
  // the built-in 404, but not WebSocket upgrades, which leave the session before this call.
  Reply reply_for(const RecordedRequest& req) {
    Reply reply = scripted(req);
    Filter f;
    {
      std::lock_guard lock(mutex);
      f = filter;
    }
    return f ? f(req, std::move(reply)) : reply;
  }

  Reply scripted(const RecordedRequest& req) {
    Handler handler;
    {
      std::lock_guard lock(mutex);
      // Recorded before a reply is chosen, so a handler that reads the recorded requests finds its
      // own request among them.
      recorded.push_back(req);
      auto it = scripts.find({req.method, req.path});
      Script* script = it == scripts.end() ? nullptr : &it->second;
      if (script && !script->queued.empty()) {
        Reply r = std::move(script->queued.front());
        script->queued.pop_front();
        return r;
      }
      if (script && script->fixed) return *script->fixed;
      // Copied, because another thread may replace the script once the lock is released. A script
      // whose queue has run out and that has neither a fixed reply nor a handler ends up at the
      // fallback.
      handler = script && script->handler ? script->handler : fallback;
    }
    // Handlers run outside the lock: they may look at the recorded requests.
    if (handler) return handler(req);
    return Reply::json(404, R"({"error":"not_found"})");
  }

  // Counts in its destructor so that each way out of a request, whether the next loop round, an
  // early co_return or a destroyed coroutine, adds exactly one.
  struct Answered {
    std::shared_ptr<Answers> answers;
    std::string path;
    ~Answered() {
      std::lock_guard lock(answers->mutex);
      ++answers->by_path[path];
    }
  };

  asio::awaitable<void> wait(std::chrono::milliseconds d) {
    if (d.count() <= 0) co_return;
    asio::steady_timer t(co_await asio::this_coro::executor);
    t.expires_after(d);
    boost::system::error_code ec;
    co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

  using TlsStream = ssl::stream<tcp::socket>;

  // Writes `data` at once, or a byte at a time `trickle` apart.
  asio::awaitable<void> send(TlsStream& stream, std::string_view data, std::chrono::milliseconds trickle,
                             boost::system::error_code& ec) {
    if (trickle.count() <= 0) {
      co_await asio::async_write(stream, asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
      co_return;
    }
    // The pause follows each byte, the last one included: 5 bytes with a trickle of 10 ms take
    // about 50 ms. A failed write ends the loop, and the caller sees it in `ec`.
    for (std::size_t i = 0; i < data.size() && !ec; ++i) {
      co_await asio::async_write(stream, asio::buffer(data.substr(i, 1)), asio::redirect_error(asio::use_awaitable, ec));
      if (!ec) co_await wait(trickle);
    }
  }

  // One piece of a body, framed as a chunk when the answer is chunked.
  asio::awaitable<void> send_piece(TlsStream& stream, std::string_view piece, bool chunked,
                                   std::chrono::milliseconds trickle, boost::system::error_code& ec) {
    if (!chunked) {
      co_await send(stream, piece, trickle, ec);
      co_return;
    }
    // The size line is hexadecimal, so a piece of 65536 bytes starts with "10000". The piece must
    // not be empty: a size of 0 would read as the end of the whole body.
    std::string frame = fmt::format("{:x}\r\n", piece.size());
    frame.append(piece);
    frame += "\r\n";
    co_await send(stream, frame, trickle, ec);
  }

  // Serves one connection until the client leaves, a reply closes it or a WebSocket takes it over.
  // All its requests carry the same id, which lets a test see whether a connection was reused.
  asio::awaitable<void> session(tcp::socket socket, std::uint64_t id) {
    TlsStream stream(std::move(socket), ctx);
    boost::system::error_code ec;
    co_await stream.async_handshake(ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    // Lives across requests because a read may already take in bytes of the next one; the parser,
    // in contrast, serves a single message and is made anew each round.
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(1 << 20);
      parser.body_limit(64u << 20);
      co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      auto& req = parser.get();
      RecordedRequest rec;
      rec.method = std::string(req.method_string());
      rec.target = std::string(req.target());
      // Scripts match on the path without its query: "/a?b=1" is looked up as "/a". Without a '?',
      // find gives npos and substr keeps the whole target.
      rec.path = rec.target.substr(0, rec.target.find('?'));
      for (const auto& f : req) rec.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      rec.body = req.body();
      rec.connection = id;
      const bool keep_alive = req.keep_alive();
      // An upgrade to a path the socket side does not serve falls through and gets an ordinary
      // scripted answer.
      if (beast::websocket::is_upgrade(req) && sockets.serves(rec.path)) {
        {
          std::lock_guard lock(mutex);
          recorded.push_back(rec);
        }
        co_await serve_socket(sockets, std::move(stream), parser.release(), std::move(rec));
        co_return;
      }

      Reply reply = reply_for(rec);
      // Counted when the service is done with the request (also when the client went away),
      // after a scripted close.
      Answered answered{answers, rec.path};
      co_await wait(reply.delay);
      if (reply.hang_up) {
        // Closes the TCP socket beneath TLS without a close_notify, so the client sees a broken
        // connection and not an orderly end.
        stream.next_layer().close(ec);
        co_return;
      }
      std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status,
                                     std::string(http::obsolete_reason(http::int_to_status(reply.status))));
      for (const auto& [n, v] : reply.headers) head += n + ": " + v + "\r\n";
      // These statuses carry no body in HTTP, so neither a framing header nor body bytes are sent;
      // on a kept connection, stray bytes would be read as the start of the next answer.
      const bool no_body = reply.status == 204 || reply.status == 304 || (reply.status >= 100 && reply.status < 200);
      if (!no_body) {
        switch (reply.framing) {
          case Reply::Framing::length: {
            std::uint64_t declared = reply.body.size();
            // The declared length ignores cut_after, which is how a client notices a cut body.
            // With a 5-byte body and an endless filler the sum would wrap round to 4, so it is
            // pinned to the largest value instead.
            if (__builtin_add_overflow(declared, reply.filler, &declared)) declared = Reply::kEndless;
            head += fmt::format("Content-Length: {}\r\n", declared);
            break;
          }
          case Reply::Framing::chunked: head += "Transfer-Encoding: chunked\r\n"; break;
          case Reply::Framing::close: head += "Connection: close\r\n"; break;
        }
      }
      head += "\r\n";
      co_await send(stream, head, reply.trickle, ec);
      if (ec) co_return;
      co_await wait(reply.body_delay);
      if (!no_body) {
        std::string_view body = reply.body;
        if (reply.cut_after) body = body.substr(0, std::min(*reply.cut_after, body.size()));
        const bool chunked = reply.framing == Reply::Framing::chunked;
        constexpr std::size_t kChunk = 64 * 1024;
        // A body of 150000 bytes goes out as 65536, 65536 and 18928; substr shortens the last
        // piece.
        for (std::size_t off = 0; off < body.size() && !ec; off += kChunk) {
          const std::string_view piece = body.substr(off, kChunk);
          co_await send_piece(stream, piece, chunked, reply.trickle, ec);
        }
        static const std::string kFill(kChunk, 'x');
        for (std::uint64_t left = reply.filler; left > 0 && !ec;) {
          const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
          const std::string_view fill = std::string_view(kFill).substr(0, n);
          co_await send_piece(stream, fill, chunked, reply.trickle, ec);
          // An endless filler is never counted down, so its loop stops only when a write fails,
          // usually because the client went away.
          if (reply.filler != Reply::kEndless) left -= n;
        }
        // A cut body gets no closing chunk, so a client reading chunks can tell that it is
        // incomplete.
        if (chunked && !reply.cut_after && !ec) co_await send(stream, "0\r\n\r\n", reply.trickle, ec);
        if (ec) co_return;
      }
      if (reply.cut_after || reply.close_after) {
        stream.next_layer().close(ec);
        co_return;
      }
      if (reply.framing == Reply::Framing::close || !keep_alive) {
        // Here the end of the connection may be what ends the body, so TLS is shut down properly
        // first; the close_notify tells the client that nothing was truncated.
        co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
        stream.next_layer().close(ec);
        co_return;
      }
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        // A closed acceptor ends the loop; after any other error it goes on accepting.
        if (!acceptor.is_open()) co_return;
        continue;
      }
      const auto id = ++connection_count;
      // Sessions are spawned on the io_context and not on the accept strand, so both threads can
      // carry them and a slow reply does not hold up new connections.
      asio::co_spawn(ioc, session(std::move(socket), id), asio::detached);
    }
  }
};

// The socket is already listening when this returns, so a client can connect at once. Failures to
// open or bind throw before any thread is started.
FakeService::FakeService(std::uint16_t port, std::vector<std::string> extra_names, std::string address)
    : impl_(std::make_unique<Impl>()) {
  auto& d = *impl_;
  d.address = address;
  std::vector<std::string> names = extra_names.empty() ? std::vector<std::string>{"localhost"} : extra_names;
  d.authority = make_test_authority(names, {address});
  // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
  // literal.
  char tmpl[] = "/tmp/zarnik-fake-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("fake service: no temporary folder");
  d.dir = tmpl;
  d.ca_path = d.dir / "ca.pem";
  write_private_file(d.ca_path, d.authority.ca_pem);

  d.ctx.use_certificate_chain(asio::buffer(d.authority.server_cert_pem));
  d.ctx.use_private_key(asio::buffer(d.authority.server_key_pem), ssl::context::pem);

  tcp::endpoint ep(asio::ip::make_address(address), port);
  d.acceptor.open(ep.protocol());
  d.acceptor.set_option(tcp::acceptor::reuse_address(true));
  d.acceptor.bind(ep);
  d.acceptor.listen();
  // Read back from the socket, since with port 0 the system picks the number during bind.
  d.port = d.acceptor.local_endpoint().port();
  // Spawned before the threads start: run() returns immediately when the io_context has no work.
  asio::co_spawn(d.accept_strand, d.accept_loop(), asio::detached);
  for (int i = 0; i < 2; ++i) d.threads.emplace_back([&d] { d.ioc.run(); });
}

// Does not wait for open sessions to finish, but the join waits for a handler that is running.
// Whatever handlers and filters capture must therefore outlive the service.
FakeService::~FakeService() {
  auto& d = *impl_;
  asio::post(d.accept_strand, [&d] {
    boost::system::error_code ec;
    d.acceptor.close(ec);
  });
  d.ioc.stop();
  for (auto& t : d.threads) t.join();
  std::error_code ec;
  std::filesystem::remove_all(d.dir, ec);
}

std::uint16_t FakeService::port() const { return impl_->port; }
std::string FakeService::base_url() const {
  if (impl_->port == 443) return "https://" + impl_->address;
  return fmt::format("https://{}:{}", impl_->address, impl_->port);
}
const std::string& FakeService::address() const { return impl_->address; }
const TestAuthority& FakeService::authority() const { return impl_->authority; }
const std::filesystem::path& FakeService::ca_file() const { return impl_->ca_path; }

void FakeService::set(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(impl_->mutex);
  auto& s = impl_->scripts[{std::move(method), std::move(path)}];
  s.fixed = std::move(reply);
  // Replies already queued stay and are still used first; only the lasting answer is replaced.
  s.handler = nullptr;
}

void FakeService::push(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts[{std::move(method), std::move(path)}].queued.push_back(std::move(reply));
}

void FakeService::handle(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  auto& s = impl_->scripts[{std::move(method), std::move(path)}];
  s.handler = std::move(handler);
  // A fixed reply is looked at before the handler, so one left here would keep the handler from
  // ever being called.
  s.fixed.reset();
}

void FakeService::fallback(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = std::move(handler);
}

void FakeService::filter(Filter f) {
  std::lock_guard lock(impl_->mutex);
  impl_->filter = std::move(f);
}

// Drops queued, fixed and handler answers for all paths; the fallback and the filter stay in
// place.
void FakeService::clear_scripts() {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts.clear();
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::vector<RecordedRequest> FakeService::requests_to(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->recorded)
    if (r.path == path) out.push_back(r);
  return out;
}

// The count rises after the last byte is written, so a client may hold its answer slightly before
// it shows here. A test that needs the exact number should wait for it.
std::size_t FakeService::answers_to(std::string_view path) const {
  auto& answers = *impl_->answers;
  std::lock_guard lock(answers.mutex);
  auto it = answers.by_path.find(std::string(path));
  return it == answers.by_path.end() ? 0 : it->second;
}

void FakeService::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
  // Taken while the first lock is held; keep this order wherever both are needed. A request still
  // being answered during the clear is counted afterwards, though its record is gone.
  std::lock_guard answers_lock(impl_->answers->mutex);
  impl_->answers->by_path.clear();
}

std::uint64_t FakeService::connections() const { return impl_->connection_count.load(); }
SocketService& FakeService::sockets() { return impl_->sockets; }

}  // namespace zarnik::test
