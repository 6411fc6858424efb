#include "fake_socket_serve.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <deque>
#include <mutex>

namespace zarnik::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Ws = websocket::stream<ssl::stream<tcp::socket>>;

struct Script {
  std::deque<SocketScript> queued;
  std::optional<SocketScript> fixed;
  SocketService::Handler handler;
};

// One open socket: its frames are written on its strand only.
struct OpenSocket {
  OpenSocket(asio::strand<asio::any_io_executor> s, Ws w) : strand(s), ws(std::move(w)), wake(s) {}
  asio::strand<asio::any_io_executor> strand;
  Ws ws;
  asio::steady_timer wake;
  std::deque<std::string> outbox;
  std::atomic<bool> closed{false};
  bool reader_done = false;
};

std::string second_protocol_entry(std::string_view list) {
  const auto comma = list.find(',');
  if (comma == std::string_view::npos) return {};
  auto rest = list.substr(comma + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  return std::string(rest);
}

asio::awaitable<void> read_until_closed(std::shared_ptr<OpenSocket> open) {
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  while (!ec) {
    co_await open->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    buffer.clear();
  }
  open->closed = true;
  open->reader_done = true;
  open->wake.cancel();
}

asio::awaitable<void> drop_until_closed(std::shared_ptr<OpenSocket> open) {
  char sink[4096];
  boost::system::error_code ec;
  while (!ec) co_await open->ws.next_layer().async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
  // The client's TLS close gets no answer either: only its dropping the connection ends it.
  if (ec == asio::error::eof) {
    ec = {};
    while (!ec) co_await beast::get_lowest_layer(open->ws).async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
  }
  open->closed = true;
  open->reader_done = true;
  open->wake.cancel();
}

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(d);
  boost::system::error_code ec;
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> run_open_socket(std::shared_ptr<OpenSocket> open, std::vector<SocketStep> steps, bool deaf,
                                      std::function<void()> steps_sent) {
  asio::co_spawn(open->strand, deaf ? drop_until_closed(open) : read_until_closed(open), asio::detached);
  boost::system::error_code ec;
  auto cut = [&] {
    beast::get_lowest_layer(open->ws).close(ec);
    open->closed = true;
  };
  for (const auto& step : steps) {
    if (open->closed) break;
    switch (step.kind) {
      case SocketStep::Kind::text:
        open->ws.text(true);
        co_await open->ws.async_write(asio::buffer(step.payload), asio::redirect_error(asio::use_awaitable, ec));
        break;
      case SocketStep::Kind::binary:
        open->ws.binary(true);
        co_await open->ws.async_write(asio::buffer(step.payload), asio::redirect_error(asio::use_awaitable, ec));
        open->ws.text(true);
        break;
      case SocketStep::Kind::ping: {
        const websocket::ping_data empty_ping{};
        co_await open->ws.async_ping(empty_ping, asio::redirect_error(asio::use_awaitable, ec));
        break;
      }
      case SocketStep::Kind::close:
        co_await open->ws.async_close(websocket::close_code::normal, asio::redirect_error(asio::use_awaitable, ec));
        open->closed = true;
        break;
      case SocketStep::Kind::drop: cut(); break;
      case SocketStep::Kind::pause: co_await pause(step.pause); break;
      case SocketStep::Kind::raw:
        co_await asio::async_write(open->ws.next_layer(), asio::buffer(step.payload),
                                   asio::redirect_error(asio::use_awaitable, ec));
        break;
    }
    if (ec) cut();
  }
  steps_sent();
  while (!open->closed) {
    open->wake.expires_at(asio::steady_timer::time_point::max());
    co_await open->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    while (!open->outbox.empty() && !open->closed) {
      std::string text = std::move(open->outbox.front());
      open->outbox.pop_front();
      open->ws.text(true);
      co_await open->ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) cut();
    }
  }
  cut();
  while (!open->reader_done) co_await pause(std::chrono::milliseconds(5));
}

}  // namespace

struct SocketService::Impl {
  mutable std::mutex mutex;
  std::map<std::string, Script> scripts;
  std::map<std::string, std::vector<std::weak_ptr<OpenSocket>>> open;
  std::map<std::string, std::size_t> accepted;
  std::map<std::string, std::size_t> steps_sent;
};

SocketService::SocketService() : impl_(std::make_unique<Impl>()) {}
SocketService::~SocketService() = default;

void SocketService::set(std::string path, SocketScript script) {
  std::lock_guard lock(impl_->mutex);
  auto& s = impl_->scripts[std::move(path)];
  s.fixed = std::move(script);
  s.handler = nullptr;
}

void SocketService::push(std::string path, SocketScript script) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts[std::move(path)].queued.push_back(std::move(script));
}

void SocketService::handle(std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  auto& s = impl_->scripts[std::move(path)];
  s.handler = std::move(handler);
  s.fixed.reset();
}

bool SocketService::serves(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->scripts.count(path) != 0;
}

SocketScript SocketService::script_for(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(impl_->mutex);
    auto& s = impl_->scripts[request.path];
    if (!s.queued.empty()) {
      SocketScript out = std::move(s.queued.front());
      s.queued.pop_front();
      return out;
    }
    if (s.fixed) return *s.fixed;
    handler = s.handler;
  }
  if (handler) return handler(request);
  SocketScript refused;
  refused.answer = SocketScript::Answer::refuse;
  refused.refuse_status = 404;
  return refused;
}

std::size_t SocketService::broadcast(const std::string& path, const std::string& text) {
  std::vector<std::shared_ptr<OpenSocket>> targets;
  {
    std::lock_guard lock(impl_->mutex);
    auto& list = impl_->open[path];
    std::erase_if(list, [](const auto& w) { return w.expired(); });
    for (auto& w : list)
      if (auto o = w.lock()) targets.push_back(o);
  }
  for (auto& o : targets)
    asio::post(o->strand, [o, text] {
      o->outbox.push_back(text);
      o->wake.cancel();
    });
  return targets.size();
}

std::size_t SocketService::open_sockets(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->open.find(path);
  if (it == impl_->open.end()) return 0;
  std::size_t n = 0;
  for (const auto& w : it->second)
    if (auto o = w.lock(); o && !o->closed) ++n;
  return n;
}

std::size_t SocketService::accepted(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->accepted.find(path);
  return it == impl_->accepted.end() ? 0 : it->second;
}

std::size_t SocketService::steps_sent(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->steps_sent.find(path);
  return it == impl_->steps_sent.end() ? 0 : it->second;
}

asio::awaitable<void> serve_socket(SocketService& sockets, ssl::stream<tcp::socket> stream,
                                   http::request<http::string_body> request, RecordedRequest recorded) {
  SocketScript script = sockets.script_for(recorded);
  boost::system::error_code ec;
  switch (script.answer) {
    case SocketScript::Answer::hang_up: stream.next_layer().close(ec); co_return;
    case SocketScript::Answer::hang: {
      // Never answers; waits for the client to give up.
      char byte = 0;
      co_await stream.async_read_some(asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, ec));
      while (!ec) co_await stream.async_read_some(asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, ec));
      co_return;
    }
    case SocketScript::Answer::refuse: {
      http::response<http::string_body> res{http::int_to_status(script.refuse_status), 11};
      res.set(http::field::content_type, "application/json");
      res.body() = R"({"error":"refused"})";
      res.prepare_payload();
      res.keep_alive(false);
      co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      stream.next_layer().close(ec);
      co_return;
    }
    case SocketScript::Answer::accept: break;
  }
  std::optional<std::string> protocol = script.protocol;
  if (script.echo_token) {
    auto list = recorded.header("Sec-WebSocket-Protocol");
    protocol = second_protocol_entry(list ? *list : std::string());
  }
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto open = std::make_shared<OpenSocket>(strand, Ws(std::move(stream)));
  open->ws.set_option(websocket::stream_base::decorator([protocol](websocket::response_type& res) {
    if (protocol) res.set(http::field::sec_websocket_protocol, *protocol);
  }));
  open->ws.read_message_max(64u << 20);
  co_await open->ws.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  {
    std::lock_guard lock(sockets.impl().mutex);
    sockets.impl().open[recorded.path].push_back(open);
    ++sockets.impl().accepted[recorded.path];
  }
  auto sent = [&sockets, path = recorded.path] {
    std::lock_guard lock(sockets.impl().mutex);
    ++sockets.impl().steps_sent[path];
  };
  co_await asio::co_spawn(strand, run_open_socket(open, std::move(script.steps), script.deaf, std::move(sent)), asio::use_awaitable);
}

}  // namespace zarnik::test
