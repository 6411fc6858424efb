// The observatories: HTTP probes sent through the observed outbounds themselves (so through the
// dialer control like any flow), timed, and kept for the balancers.
#include "engine/observatory.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <random>

#include "engine/runtime.hpp"

namespace zarnik::engine {
using namespace asio::experimental::awaitable_operators;

// The result is appended under the lock and the oldest ones are then dropped, so each queue holds
// the newest results in arrival order. A keep of 0 is treated as 1, which leaves the latest result
// in place. With a keep of 3, the fourth call pushes out the first result.
void Observations::record(std::size_t outbound, bool ok, std::chrono::nanoseconds rtt, std::size_t keep) {
  std::lock_guard lock(mutex_);
  auto& q = samples_[outbound];
  q.push_back({ok, std::chrono::duration<double, std::milli>(rtt).count()});
  while (q.size() > std::max<std::size_t>(keep, 1)) q.pop_front();
}

// The figures are worked out afresh from the kept samples, under the same lock as record. An
// outbound without a sample gives nullopt. One whose kept probes all failed gives alive false and
// an average of 0, so check alive before trusting the times.
std::optional<Observations::Health> Observations::health(std::size_t outbound) const {
  std::lock_guard lock(mutex_);
  auto it = samples_.find(outbound);
  if (it == samples_.end() || it->second.empty()) return std::nullopt;
  Health h;
  double sum = 0, sq = 0;
  std::size_t good = 0;
  for (const auto& s : it->second) {
    ++h.samples;
    if (!s.ok) {
      ++h.failures;
      continue;
    }
    ++good;
    sum += s.ms;
    sq += s.ms * s.ms;
  }
  h.alive = good > 0;
  if (good) {
    h.average_ms = sum / static_cast<double>(good);
    // Population deviation from the two sums: successes of 100 and 200 ms give 25000 - 150 * 150 =
    // 2500, so 50 ms. Rounding can push the difference just below zero when the times are nearly
    // equal, and the clamp keeps sqrt from returning NaN.
    h.deviation_ms = std::sqrt(std::max(0.0, sq / static_cast<double>(good) - h.average_ms * h.average_ms));
  }
  return h;
}

namespace {

struct Url {
  bool tls = false;
  std::string host, path;
  std::uint16_t port = 80;
};

std::optional<Url> parse_url(const std::string& text) {
  Url u;
  std::string_view rest = text;
  if (rest.rfind("https://", 0) == 0) {
    u.tls = true;
    u.port = 443;
    rest.remove_prefix(8);
  } else if (rest.rfind("http://", 0) == 0) {
    rest.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  auto slash = rest.find('/');
  std::string_view hostport = rest.substr(0, slash);
  u.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (!hostport.empty() && hostport.front() == '[') {
    auto close = hostport.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    u.host = std::string(hostport.substr(1, close - 1));
    hostport.remove_prefix(close + 1);
    if (!hostport.empty() && hostport.front() != ':') return std::nullopt;
  } else {
    auto colon = hostport.rfind(':');
    u.host = std::string(hostport.substr(0, colon));
    hostport = colon == std::string_view::npos ? std::string_view{} : hostport.substr(colon);
  }
  if (!hostport.empty()) {
    int port = 0;
    for (char c : hostport.substr(1)) {
      // Testing the port before it is multiplied caps it at 65535 * 10 + 9, so a long run of
      // digits cannot overflow the int. A colon with nothing after it leaves 0, which the range
      // check below refuses.
      if (c < '0' || c > '9' || port > 65535) return std::nullopt;
      port = port * 10 + (c - '0');
    }
    if (port <= 0 || port > 65535) return std::nullopt;
    u.port = static_cast<std::uint16_t>(port);
  }
  if (u.host.empty()) return std::nullopt;
  return u;
}

// One HTTP request through `out` (or dialled directly when null); done once a status line arrives.
asio::awaitable<void> http_exchange(Engine& engine, Outbound* out, const Url& url, const std::string& method) {
  std::unique_ptr<Stream> s;
  auto ip = Address::parse(url.host);
  if (out) {
    // A literal address fills the address and leaves the domain empty; a name does the reverse,
    // and the outbound decides how to reach it.
    Target t{ip, ip ? std::string{} : url.host, url.port, false, {}};
    s = co_await out->open_stream(t);
    // A null stream is how an outbound drops a flow, so it has to end as a failed probe before
    // anything is written to it.
    if (!s) throw std::runtime_error("probe dropped");
  } else {
    s = make_tcp_stream(co_await engine.dial_tcp(url.host, url.port));
  }
  if (url.tls) {
    TlsSettings tls;
    tls.server_name = url.host;
    tls.alpn.push_back("http/1.1");
    s = co_await make_tls_over_stream(engine, std::move(s), tls, url.host);
  }
  // The parser removed the brackets of an IPv6 host, and the Host header needs them back.
  std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  std::string req = fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\nUser-Agent: Mozilla/5.0\r\nAccept: */*\r\nConnection: close\r\n\r\n",
                                method, url.path, host);
  co_await s->write(asio::buffer(req));
  std::string head;
  std::array<char, 1024> buf;
  while (head.find("\r\n") == std::string::npos && head.size() < 4096) {
    auto n = co_await s->read_some(asio::buffer(buf));
    if (n == 0) break;
    head.append(buf.data(), n);
  }
  s->close();
  // The status code is not looked at: a 404 counts as a success just as a 204 does. The loop above
  // may also have stopped at end of stream or at its size cap, hence the second test for a line
  // end.
  if (head.rfind("HTTP/1.", 0) != 0 || head.find("\r\n") == std::string::npos) throw std::runtime_error("not HTTP");
}

// Times one probe, bounded by `limit`; nullopt when it failed.
asio::awaitable<std::optional<std::chrono::nanoseconds>> timed(Engine& engine, Outbound* out, const Url& url,
                                                              const std::string& method, std::chrono::milliseconds limit) {
  auto t0 = std::chrono::steady_clock::now();
  asio::steady_timer timer(engine.io(), limit);
  try {
    // The first side to succeed cancels the other, and index 1 means the timer won. An exchange
    // that throws is not a success, so the wait then goes on until the timer ends it.
    auto r = co_await (http_exchange(engine, out, url, method) || timer.async_wait(asio::use_awaitable));
    if (r.index() == 1) co_return std::nullopt;
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  // The time covers dialling and any TLS handshake as well as the request itself.
  co_return std::chrono::steady_clock::now() - t0;
}

asio::awaitable<void> probe_one(Engine& engine, const ObservatoryConfig& cfg, Url url, std::size_t index) {
  auto rtt = co_await timed(engine, &engine.outbound(index), url, cfg.method, cfg.timeout);
  if (!rtt && !cfg.connectivity.empty()) {
    // When the local network itself is down, a failure says nothing about the outbound.
    auto check = parse_url(cfg.connectivity);
    // Returning here records nothing, so the outbound keeps its earlier history while the direct
    // check fails too.
    if (check && !co_await timed(engine, nullptr, *check, cfg.method, cfg.timeout)) co_return;
  }
  engine.router().observations().record(index, rtt.has_value(), rtt.value_or(std::chrono::nanoseconds(0)),
                                        cfg.sampling);
}

asio::awaitable<void> pause(Engine& engine, std::chrono::milliseconds d) {
  asio::steady_timer t(engine.io(), d);
  co_await t.async_wait(asio::use_awaitable);
}

// observatory: each subject in turn with a pause after each, or all at once with a pause after all.
asio::awaitable<void> background(Engine& engine, const ObservatoryConfig& cfg, Url url, std::vector<std::size_t> subjects) {
  while (true) {
    if (cfg.concurrent) {
      auto left = std::make_shared<std::size_t>(subjects.size());
      // This timer never expires by itself and serves as a signal. The last probe to finish
      // cancels it, and redirect_error takes the resulting abort as a code, so it is not thrown
      // out of the loop.
      auto done = std::make_shared<asio::steady_timer>(engine.io(), asio::steady_timer::time_point::max());
      for (auto i : subjects) {
        auto finish = [left, done](std::exception_ptr) {
          if (--*left == 0) done->cancel();
        };
        asio::co_spawn(engine.io(), probe_one(engine, cfg, url, i), finish);
      }
      boost::system::error_code ec;
      co_await done->async_wait(asio::redirect_error(asio::use_awaitable, ec));
      co_await pause(engine, cfg.interval);
    } else {
      for (auto i : subjects) {
        co_await probe_one(engine, cfg, url, i);
        co_await pause(engine, cfg.interval);
      }
    }
  }
}

// burstObservatory: one probe per subject in every interval, at a random moment of it.
asio::awaitable<void> burst(Engine& engine, const ObservatoryConfig& cfg, Url url, std::size_t subject) {
  std::mt19937 rng{std::random_device{}()};
  auto span = static_cast<std::uint64_t>(cfg.interval.count());
  while (true) {
    auto at = std::chrono::milliseconds(static_cast<std::int64_t>(rng() % std::max<std::uint64_t>(span, 1)));
    co_await pause(engine, at);
    co_await probe_one(engine, cfg, url, subject);
    // The rest of the interval is waited out after the probe. With an interval of 10 s and a draw
    // of 3 s, the probe starts at 3 s and 7 s follow it, so a round lasts the interval plus the
    // probe's own time.
    co_await pause(engine, cfg.interval - at);
  }
}

}  // namespace

void start_observatories(Engine& engine) {
  const auto& config = engine.config();
  for (const auto& cfg : config.observatories) {
    auto url = parse_url(cfg.url);
    if (!url) continue;  // the loader refuses what is not http(s)
    std::vector<std::size_t> subjects;
    for (std::size_t i = 0; i < config.outbounds.size(); ++i) {
      const auto& tag = config.outbounds[i].tag;
      if (tag.empty()) continue;
      for (const auto& prefix : cfg.selector)
        if (tag.rfind(prefix, 0) == 0) {
          // The position in the config is the key for both engine.outbound and the observations.
          // The break keeps an outbound matched by two prefixes from being probed twice.
          subjects.push_back(i);
          break;
        }
    }
    if (subjects.empty()) continue;
    // Probes share the loops with the flows, one loop per subject in turn.
    if (cfg.burst) {
      // Five subjects over two loops land on 0, 1, 0, 1, 0. The coroutines get their own copy of
      // the URL, which is local to this iteration, but refer to cfg, so the engine's config must
      // outlive them.
      for (std::size_t k = 0; k < subjects.size(); ++k)
        asio::co_spawn(engine.loop(k % engine.loop_count()), burst(engine, cfg, *url, subjects[k]), asio::detached);
    } else {
      asio::co_spawn(engine.loop(0), background(engine, cfg, *url, subjects), asio::detached);
    }
  }
}

}  // namespace zarnik::engine
