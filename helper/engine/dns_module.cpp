/*
 * Answers a client's DNS query from the static hosts, the cache or the configured servers, in that
 * order. answer() drives it all: it picks the servers to try, gives each a time limit, and has
 * ask() carry the query over UDP or HTTPS, with ask_tcp() for truncated replies. The transports
 * throw on failure, which costs answer() only that server. Queries leave through the engine's
 * routing under the DNS tag, except those of the stub and local HTTPS kinds, which dial directly.
 */
#include <array>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "engine/dns_message.hpp"
#include "engine/resolver.hpp"

namespace zarnik::engine {
using namespace asio::experimental::awaitable_operators;

std::uint16_t random_id();

namespace {

// Counts per server tried, not per client query: three silent servers take 12 seconds before the
// client gets SERVFAIL.
constexpr auto kQueryLimit = std::chrono::seconds(4);

// Gives the offset of the blank line's CRLFCRLF, so the body starts four bytes further on.
std::size_t find_header_end(const std::string& s) { return s.find("\r\n\r\n"); }

// Content-Length of an HTTP/1.1 response head, or npos.
std::size_t content_length(std::string_view head) {
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // Header names ignore case, hence the lowered copy. The leading CRLF ties the match to the start
  // of a line, so "X-Content-Length:" is not taken for it.
  auto pos = lower.find("\r\ncontent-length:");
  if (pos == std::string::npos) return std::string::npos;
  // The length of the searched text: CRLF, fourteen letters and hyphen, and the colon.
  pos += 17;
  while (pos < lower.size() && lower[pos] == ' ') ++pos;
  // Six digits at most keep the value under a million, so the sum cannot overflow. A header
  // without digits counts as absent.
  std::size_t n = 0, digits = 0;
  while (pos < lower.size() && std::isdigit(static_cast<unsigned char>(lower[pos])) && digits < 6) {
    n = n * 10 + static_cast<std::size_t>(lower[pos++] - '0');
    ++digits;
  }
  return digits ? n : std::string::npos;
}

// The outbound for one of the module's own queries; the rules must not send it back to DNS.
std::size_t route_query(Engine& engine, const Address& ip, std::uint16_t port, bool udp) {
  RouteQuery rq;
  rq.inbound_tag = engine.config().dns.tag;
  rq.udp = udp;
  rq.dst_ip = ip;
  rq.dst_port = port;
  auto index = engine.route(rq);
  // Such a query would come back into this module and be asked again without end.
  if (engine.is_dns_outbound(index)) throw std::runtime_error("DNS query routed back to DNS");
  return index;
}

asio::awaitable<void> read_exact(Stream& s, std::uint8_t* p, std::size_t n) {
  // A stream may hand over fewer bytes than asked for, so reading goes on until all have come.
  // With n at 0 nothing is read.
  while (n > 0) {
    std::size_t got = co_await s.read_some(asio::buffer(p, n));
    if (got == 0) throw std::runtime_error("DNS over TCP: the server closed the connection");
    p += got;
    n -= got;
  }
}

// Bit 0x02 of the third header byte is the truncation flag; the size test keeps the index in
// range.
bool truncated(const std::vector<std::uint8_t>& reply) { return reply.size() >= 12 && (reply[2] & 0x02); }

}  // namespace

DnsModule::DnsModule(Engine& engine, const std::string& asset_dir) : engine_(engine) {
  // geosite codes come from the asset folder like those of the rules; a missing one is an error.
  auto matcher = [&](const std::vector<std::string>& entries) {
    auto m = build_domain_matcher(entries, asset_dir);
    if (auto* e = std::get_if<Error>(&m)) throw std::runtime_error("dns: " + e->message);
    return std::move(std::get<DomainMatcher>(m));
  };
  const auto& dns = engine.config().dns;
  // server_domains_ and server_expect_ run parallel to dns.servers: entry i of each belongs to
  // server i, and answer() relies on that. A push for one server must therefore go with a push to
  // the other list.
  for (const auto& s : dns.servers) {
    server_domains_.push_back(matcher(s.domains));
    auto ips = build_ip_matcher(s.expect_ips, asset_dir);
    if (auto* e = std::get_if<Error>(&ips)) throw std::runtime_error("dns: " + e->message);
    server_expect_.push_back(std::move(std::get<IpMatcher>(ips)));
  }
  // A bare name such as "example.org" becomes "full:example.org"; a name that already holds a
  // colon is passed on unchanged.
  for (const auto& [name, addrs] : dns.hosts)
    hosts_.emplace_back(matcher({name.find(':') == std::string::npos ? "full:" + name : name}), addrs);
}

asio::awaitable<std::vector<std::uint8_t>> DnsModule::answer(std::vector<std::uint8_t> query, Via via) {
  // An empty result means there is nothing to send back, since a query that does not parse has no
  // question to build a reply from.
  auto q = parse_question(query);
  if (!q) co_return std::vector<std::uint8_t>{};
  // The first matching entry settles the query, even when it holds no address of the asked type:
  // an AAAA question for a host with IPv4 only gets an empty success and never reaches a server.
  for (const auto& [m, addrs] : hosts_)
    if (m.matches(q->name)) co_return build_reply(query, *q, addrs);
  // The family that is switched off gets an empty success, so the client falls back to the other
  // one without waiting. Static hosts were looked at before and are not bound by this.
  auto strategy = engine_.config().dns.strategy;
  if ((strategy == DnsConfig::Strategy::use_ipv4 && q->type == kTypeAAAA) ||
      (strategy == DnsConfig::Strategy::use_ipv6 && q->type == kTypeA))
    co_return build_reply(query, *q, {});
  bool use_cache = !engine_.config().dns.disable_cache;
  if (use_cache)
    if (auto hit = cache_.find(q->name, q->type, q->qclass, q->id)) co_return std::move(*hit);
  const auto& servers = engine_.config().dns.servers;
  // Servers whose domains match come first, in configured order, then the rest as fallback. With
  // servers 0, 1 and 2, where only 1 matches and 2 has skip_fallback, the order is 1, 0; with
  // disable_fallback it is just 1. When none matches, disable_fallback has no effect.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < servers.size(); ++i)
    if (server_domains_[i].matches(q->name)) order.push_back(i);
  bool matched = !order.empty();
  if (!(matched && engine_.config().dns.disable_fallback))
    for (std::size_t i = 0; i < servers.size(); ++i)
      if (!servers[i].skip_fallback && std::find(order.begin(), order.end(), i) == order.end()) order.push_back(i);
  // These point into the configuration and server_expect_, so neither may change while this
  // coroutine is suspended.
  std::vector<std::pair<const DnsServerConfig*, const IpMatcher*>> tries;
  for (auto i : order) tries.emplace_back(&servers[i], &server_expect_[i]);
  // The stub has no expected addresses, and the null pointer skips that check below.
  if (tries.empty()) tries.emplace_back(&stub_, nullptr);
  std::vector<std::uint8_t> passed_over;  // an answer outside a server's expectIPs, kept as the last resort
  for (const auto& [server, expect] : tries) {
    try {
      asio::steady_timer timer(engine_.io(), kQueryLimit);
      auto r = co_await (ask(*server, query) || timer.async_wait(asio::use_awaitable));
      // Index 1 means the timer finished first; the query still under way has been cancelled.
      if (r.index() == 1) continue;
      auto reply = std::get<0>(std::move(r));
      // The lines below index the header, so anything shorter than its 12 bytes is dropped here.
      if (reply.size() < 12) continue;
      // A client on a stream takes the whole answer: a truncated UDP one is asked again over TCP,
      // within the same limit. That answer is not kept, since UDP clients get what the server
      // gives them over UDP; should TCP fail, the truncated answer is still an answer.
      bool whole_over_tcp = false;
      if (via == Via::stream && truncated(reply) && server->kind != DnsServerConfig::Kind::doh &&
          server->kind != DnsServerConfig::Kind::doh_local) {
        try {
          // The timer keeps its expiry across waits: if UDP took one second, TCP has three left.
          auto t = co_await (ask_tcp(*server, query) || timer.async_wait(asio::use_awaitable));
          if (t.index() == 0 && std::get<0>(t).size() >= 12) {
            reply = std::get<0>(std::move(t));
            whole_over_tcp = true;
          }
        } catch (const std::exception&) {
        }
      }
      // A UDP reply still carries the id ask_udp() made up. The client's must be back before
      // parse_answer() compares it with q->id and before the reply goes out.
      reply[0] = query[0];
      reply[1] = query[1];
      if (expect && !expect->empty()) {
        // One expected address is enough to accept the reply. A reply without addresses is
        // accepted as well, since there is nothing to compare; only the first rejected one is
        // kept.
        auto a = parse_answer(reply, q->id);
        if (a && !a->addresses.empty() &&
            std::none_of(a->addresses.begin(), a->addresses.end(), [&](const Address& x) { return expect->matches(x); })) {
          if (passed_over.empty()) passed_over = std::move(reply);
          continue;
        }
      }
      if (use_cache && !whole_over_tcp) cache_.put(q->name, q->type, q->qclass, reply);
      co_return reply;
    } catch (const std::exception&) {
    }
  }
  // Reached only when no server gave an acceptable answer; an unexpected address is still
  // preferred to an error.
  if (!passed_over.empty()) co_return passed_over;
  co_return build_reply(query, *q, {}, 2);  // SERVFAIL
}

asio::awaitable<std::vector<std::uint8_t>> DnsModule::ask(const DnsServerConfig& server,
                                                         const std::vector<std::uint8_t>& query) {
  // Kinds other than these two go over HTTPS, so a new kind needs its own branch here.
  if (server.kind == DnsServerConfig::Kind::udp || server.kind == DnsServerConfig::Kind::stub)
    co_return co_await ask_udp(server, query);
  co_return co_await ask_doh(server, query);
}

asio::awaitable<std::vector<std::uint8_t>> DnsModule::ask_udp(const DnsServerConfig& server,
                                                             const std::vector<std::uint8_t>& query) {
  // The query goes out as a copy under a fresh id, leaving the client's bytes intact for the next
  // server.
  std::vector<std::uint8_t> q = query;
  std::uint16_t id = random_id();
  q[0] = static_cast<std::uint8_t>(id >> 8);
  q[1] = static_cast<std::uint8_t>(id);
  std::unique_ptr<PacketConn> conn;
  if (server.kind == DnsServerConfig::Kind::stub) {
    auto boot = bootstrap_dns();
    if (!boot) throw std::runtime_error("no bootstrap DNS");
    conn = make_udp_conn(engine_.open_udp(*boot, 53));
  } else {
    // A server of this kind must be configured by IP address, as nothing here resolves a name.
    auto ip = *Address::parse(server.host);
    auto index = route_query(engine_, ip, server.port, true);
    Target t{ip, {}, server.port, true, engine_.config().dns.tag};
    conn = co_await engine_.outbound(index).open_packets(t);
    if (!conn) throw std::runtime_error("DNS query blocked");
  }
  std::vector<std::uint8_t> buf(65536);
  // Keeps the error so that the connection is closed on both paths before it is thrown on.
  std::exception_ptr failure;
  std::vector<std::uint8_t> reply;
  try {
    co_await conn->send(asio::buffer(q));
    // Short datagrams and those with another id are ignored and the wait goes on. The loop has no
    // limit of its own and relies on the timer in answer().
    while (reply.empty()) {
      std::size_t n = co_await conn->receive(asio::buffer(buf));
      if (n >= 12 && buf[0] == q[0] && buf[1] == q[1]) reply.assign(buf.begin(), buf.begin() + static_cast<long>(n));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  conn->close();
  if (failure) std::rethrow_exception(failure);
  co_return reply;
}

// The same question over TCP, through the route a TCP flow to the server takes: a length in front
// of each message.
asio::awaitable<std::vector<std::uint8_t>> DnsModule::ask_tcp(const DnsServerConfig& server,
                                                             const std::vector<std::uint8_t>& query) {
  std::unique_ptr<Stream> s;
  if (server.kind == DnsServerConfig::Kind::stub) {
    auto boot = bootstrap_dns();
    if (!boot) throw std::runtime_error("no bootstrap DNS");
    s = make_tcp_stream(co_await engine_.dial_tcp(*boot, 53));
  } else {
    auto ip = *Address::parse(server.host);
    auto index = route_query(engine_, ip, server.port, false);
    Target t{ip, {}, server.port, false, engine_.config().dns.tag};
    s = co_await engine_.outbound(index).open_stream(t);
    if (!s) throw std::runtime_error("DNS query blocked");
  }
  // Two length bytes come first, so the message's own id sits at out[2] and out[3]. A query of 29
  // bytes makes 31, beginning 0x00 0x1D.
  std::vector<std::uint8_t> out(2 + query.size());
  std::uint16_t id = random_id();
  out[0] = static_cast<std::uint8_t>(query.size() >> 8);
  out[1] = static_cast<std::uint8_t>(query.size());
  std::copy(query.begin(), query.end(), out.begin() + 2);
  // Has to follow the copy, which would otherwise put the client's id back.
  out[2] = static_cast<std::uint8_t>(id >> 8);
  out[3] = static_cast<std::uint8_t>(id);
  std::exception_ptr failure;
  std::vector<std::uint8_t> reply;
  try {
    co_await s->write(asio::buffer(out));
    std::uint8_t len[2];
    co_await read_exact(*s, len, 2);
    // The length is 16 bits wide, so the server can make this at most 65535 bytes.
    reply.resize(static_cast<std::size_t>(len[0] << 8 | len[1]));
    co_await read_exact(*s, reply.data(), reply.size());
    if (reply.size() < 12 || reply[0] != out[2] || reply[1] != out[3]) throw std::runtime_error("DNS over TCP: not our answer");
  } catch (...) {
    failure = std::current_exception();
  }
  s->close();
  if (failure) std::rethrow_exception(failure);
  reply[0] = query[0];
  reply[1] = query[1];
  co_return reply;
}

asio::awaitable<std::vector<std::uint8_t>> DnsModule::ask_doh(const DnsServerConfig& server,
                                                             const std::vector<std::uint8_t>& query) {
  std::unique_ptr<Stream> transport;
  if (server.kind == DnsServerConfig::Kind::doh_local) {
    transport = make_tcp_stream(co_await engine_.dial_tcp(server.host, server.port));
  } else {
    RouteQuery rq;
    rq.inbound_tag = engine_.config().dns.tag;
    rq.dst_port = server.port;
    auto ip = Address::parse(server.host);
    // An IP literal is routed by address and anything else by name; a name is handed to the
    // outbound unresolved.
    if (ip)
      rq.dst_ip = ip;
    else
      rq.domain = server.host;
    auto index = engine_.route(rq);
    if (engine_.is_dns_outbound(index)) throw std::runtime_error("DNS query routed back to DNS");
    Target t{ip, ip ? std::string{} : server.host, server.port, false, rq.inbound_tag};
    transport = co_await engine_.outbound(index).open_stream(t);
    if (!transport) throw std::runtime_error("DNS query blocked");
  }
  TlsSettings settings;
  settings.server_name = server.host;
  // The request and the parsing below are plain HTTP/1.1, so no other protocol may be negotiated.
  settings.alpn.push_back("http/1.1");
  auto tls = co_await make_tls_over_stream(engine_, std::move(transport), settings, server.host);
  std::string head = fmt::format(
      "POST {} HTTP/1.1\r\nHost: {}\r\nContent-Type: application/dns-message\r\n"
      "Accept: application/dns-message\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
      server.path, server.host, query.size());
  std::string request = head + std::string(query.begin(), query.end());
  co_await tls->write(asio::buffer(request));
  std::string response;
  std::array<char, 8192> buf;
  // Bounds what a server can make us hold: the last read starts below 70000 and adds at most 8192
  // bytes.
  while (response.size() < 70000) {
    std::size_t n = co_await tls->read_some(asio::buffer(buf));
    if (n == 0) break;
    response.append(buf.data(), n);
    auto end = find_header_end(response);
    if (end != std::string::npos) {
      auto len = content_length(std::string_view(response).substr(0, end + 2));
      // With the blank line at 150 and a length of 60, the response is complete at 214 bytes, and
      // there is no need to wait for the server to close.
      if (len != std::string::npos && response.size() >= end + 4 + len) break;
    }
  }
  tls->close();
  auto end = find_header_end(response);
  if (end == std::string::npos || response.compare(0, 12, "HTTP/1.1 200") != 0)
    throw std::runtime_error("DoH: bad response");
  // Checked again because the loop also ends on a closed connection or at the size bound, perhaps
  // with part of the body absent. Bytes beyond the stated length are left out.
  auto len = content_length(std::string_view(response).substr(0, end + 2));
  if (len == std::string::npos || response.size() < end + 4 + len) throw std::runtime_error("DoH: bad length");
  co_return std::vector<std::uint8_t>(response.begin() + static_cast<long>(end + 4),
                                      response.begin() + static_cast<long>(end + 4 + len));
}

}  // namespace zarnik::engine
