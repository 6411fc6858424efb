/*
 * Proves within a time window that HTTPS works through the tunnel. wait_for_traffic repeats
 * attempts on a thread of its own; an attempt resolves the probe host, keeps addresses the kernel
 * would route through the given interface, and probes them in parallel, one thread per address. A
 * probe connects, does the TLS handshake and checks the status line. Sockets are non-blocking and
 * their waits also watch a Context, so a cancelled probe wakes up at once. Threads report through
 * Slots held by shared_ptr, because they may outlive the call that started them.
 */
#include "network/traffic_proof.hpp"

#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/context.hpp"
#include "base/thread.hpp"
#include "unique_fd.hpp"

namespace zarnik::helper {
namespace {

// Covers two outcomes: no resolved address is routed through the tunnel, or every probe that was
// started has failed.
const char* kNoTunnelPath = "проверочное соединение не прошло через VPN-интерфейс";

// Waits for `events` on `fd` within `ctx`; a failure when the context ends first.
Status wait_io(const Context& ctx, int fd, short events) {
  // The second entry is the context's own descriptor, so a cancel wakes the poll even while the
  // socket stays silent.
  pollfd p[2] = {{fd, events, 0}, {ctx.fd(), POLLIN, 0}};
  for (;;) {
    // A timeout, an interrupted poll and a wake-up by the context all come back here, where the
    // context decides and the timeout is worked out afresh.
    if (ctx.done()) return ctx.reason();
    int n = poll(p, 2, ctx.poll_timeout());
    if (n < 0 && errno != EINTR) return os_failure("poll", errno);
    // POLLERR and POLLHUP arrive without being asked for and count as ready too; the caller's next
    // socket call then finds the actual error.
    if (n > 0 && p[0].revents) return std::nullopt;
  }
}

Status connect_to(const Context& parent, int fd, const netlink::IpAddress& a, int port) {
  sockaddr_storage ss{};
  socklen_t len;
  if (a.family == AF_INET) {
    auto* s = reinterpret_cast<sockaddr_in*>(&ss);
    s->sin_family = AF_INET;
    s->sin_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&s->sin_addr, a.bytes, 4);
    len = sizeof(*s);
  } else {
    auto* s = reinterpret_cast<sockaddr_in6*>(&ss);
    s->sin6_family = AF_INET6;
    s->sin6_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&s->sin6_addr, a.bytes, 16);
    len = sizeof(*s);
  }
  // The connect gets its own 4 s limit under the parent, so one dead address cannot use up the
  // whole attempt.
  auto ctx = parent.child(kProbeConnectLimit);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0) return std::nullopt;
  if (errno != EINPROGRESS) return os_failure("dial tcp", errno);
  if (auto st = wait_io(*ctx, fd, POLLOUT)) return wrapped("dial tcp: ", *st);
  // Writable means only that the connect has finished, not that it succeeded; SO_ERROR holds the
  // outcome, for example ECONNREFUSED.
  int err = 0;
  socklen_t el = sizeof err;
  getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el);
  if (err != 0) return os_failure("dial tcp", err);
  return std::nullopt;
}

// Takes the oldest error of this thread's OpenSSL queue and empties the rest, so that a later call
// does not report a stale one. An empty queue means the connection broke without a TLS error.
std::string ssl_error_text() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "tls: connection closed";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return std::string("tls: ") + buf;
}

// Drives one non-blocking TLS call to its end within `ctx`.
template <class Op>
Status ssl_io(const Context& ctx, SSL* ssl, int fd, Op op, int* result = nullptr) {
  // The same call is repeated after each wait. The direction comes from OpenSSL, not from the kind
  // of call: a read may need the socket writable, and a write may need it readable.
  for (;;) {
    int r = op();
    if (r > 0) {
      if (result) *result = r;
      return std::nullopt;
    }
    int e = SSL_get_error(ssl, r);
    if (e == SSL_ERROR_WANT_READ) {
      if (auto st = wait_io(ctx, fd, POLLIN)) return st;
    } else if (e == SSL_ERROR_WANT_WRITE) {
      if (auto st = wait_io(ctx, fd, POLLOUT)) return st;
    } else if (e == SSL_ERROR_ZERO_RETURN) {
      // The peer's orderly TLS close is a success with 0 bytes; the reading loop in
      // verify_https_peer turns that 0 into an EOF failure.
      if (result) *result = 0;
      return std::nullopt;
    } else {
      return plain(ssl_error_text());
    }
  }
}

// One context for all probes, built on first use. The initialisation of a local static is
// thread-safe, which matters because the probes start at the same time.
SSL_CTX* client_tls() {
  static SSL_CTX* ctx = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    // With no callback, a chain that does not verify ends the handshake. If the bundle below
    // cannot be loaded, there are no trusted roots and the probes fail rather than pass.
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    // The system's trust store at its fixed place; no environment override.
    SSL_CTX_load_verify_locations(c, kCaBundle, nullptr);
    return c;
  }();
  return ctx;
}

}  // namespace

Status verify_https_peer(const Context& ctx, const netlink::IpAddress& address) {
  const UniqueFd sock(::socket(address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!sock) return os_failure("socket", errno);
  if (auto st = connect_to(ctx, sock.get(), address, 443)) return st;

  // Declared after the socket, so it is freed first, while its descriptor is still open.
  // SSL_set_fd does not take ownership; UniqueFd does the closing.
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(client_tls()), SSL_free);
  if (!ssl) return plain(ssl_error_text());
  SSL_set_fd(ssl.get(), sock.get());
  // The connection goes to a bare address, so the host name is given twice: here for the server to
  // choose its certificate, and in SSL_set1_host for that certificate to be checked against.
  SSL_set_tlsext_host_name(ssl.get(), kProbeHost);
  SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (SSL_set1_host(ssl.get(), kProbeHost) != 1) return plain(ssl_error_text());
  {
    // This limit covers the handshake alone; the request and the answer run under the caller's
    // context.
    auto hs = ctx.child(kProbeHandshakeLimit);
    if (auto st = ssl_io(*hs, ssl.get(), sock.get(), [&] { return SSL_connect(ssl.get()); })) return st;
  }
  std::string request = std::string("GET ") + kProbePath + " HTTP/1.1\r\nHost: " + kProbeHost +
                        "\r\nUser-Agent: zarnik-tunnel\r\nAccept: */*\r\nConnection: close\r\n\r\n";
  // Without partial-write mode, SSL_write succeeds only once the whole request is written. A retry
  // must pass the same buffer, so `request` stays unchanged until then.
  if (auto st = ssl_io(ctx, ssl.get(), sock.get(),
                       [&] { return SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())); }))
    return st;
  // Only the status line matters; the body is never read.
  std::string head;
  char buf[1024];
  // A server that never ends its line is cut off. The size is tested before each read, so `head`
  // can reach 8191 + 1024 = 9215 bytes at most.
  while (head.find("\r\n") == std::string::npos && head.size() < 8192) {
    int n = 0;
    if (auto st = ssl_io(ctx, ssl.get(), sock.get(), [&] { return SSL_read(ssl.get(), buf, sizeof buf); }, &n))
      return st;
    if (n == 0) return plain("unexpected EOF");
    head.append(buf, static_cast<std::size_t>(n));
  }
  auto line = head.substr(0, head.find("\r\n"));
  // "HTTP/1.1 204 ..."
  auto sp = line.find(' ');
  if (line.rfind("HTTP/", 0) != 0 || sp == std::string::npos) return plain("malformed HTTP response");
  // In "HTTP/1.1 204 No Content" the space is at 8, the code at 9 to 11, and position 12 must be a
  // space or the end of the line. A code such as "2045" or a portal's 302 is refused.
  if (line.compare(sp + 1, 3, "204") != 0 || (line.size() > sp + 4 && line[sp + 4] != ' '))
    return plain("неожиданный ответ при проверке VPN");
  return std::nullopt;
}

Result<std::int64_t> verify_traffic(const Context& attempt, int tun_index) {
  // The clock starts before the lookup, so the reported time includes DNS.
  auto start = Clock::now();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One socket type keeps the resolver from listing each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(kProbeHost, nullptr, &hints, &res);
  if (rc != 0) return plain(std::string("lookup ") + kProbeHost + ": " + gai_strerror(rc));
  std::vector<netlink::IpAddress> addresses;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    netlink::IpAddress a;
    a.family = ai->ai_family;
    if (ai->ai_family == AF_INET)
      std::memcpy(a.bytes, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, 4);
    else if (ai->ai_family == AF_INET6)
      std::memcpy(a.bytes, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, 16);
    else
      continue;
    addresses.push_back(a);
  }
  freeaddrinfo(res);
  // getaddrinfo does not watch the context, so the attempt may have ended during the lookup.
  if (attempt.done()) return attempt.reason();

  std::vector<netlink::IpAddress> chosen;
  int v4 = 0, v6 = 0;
  for (const auto& a : addresses) {
    // Each family has its own count, and only addresses routed through the tunnel use it up: with
    // five such IPv4 and one IPv6 address, three probes start.
    int& count = a.family == AF_INET ? v4 : v6;
    if (count >= 2) continue;
    auto oif = netlink::route_get(a);
    if (!oif || *oif != tun_index) continue;
    ++count;
    chosen.push_back(a);
  }
  if (chosen.empty()) return plain(kNoTunnelPath);

  // The probes run side by side; the first success wins, the rest are cancelled.
  struct Tally {
    Slot<int> success;
    Slot<int> all_failed;
    std::mutex mu;
    std::size_t failed = 0;
  };
  auto tally = std::make_shared<Tally>();
  auto probes = attempt.child();
  const std::size_t total = chosen.size();
  // Only the last failure fills `all_failed`. A single success keeps the count below `total`, so
  // the two slots are never both filled.
  auto fail = [tally, total] {
    std::lock_guard lock(tally->mu);
    if (++tally->failed == total) tally->all_failed.put(1);
  };
  for (const auto& a : chosen) {
    auto probe = [probes, a, tally, fail] {
      if (!verify_https_peer(*probes, a)) {
        tally->success.put(1);
        return;
      }
      fail();
    };
    // A probe that cannot start ends the attempt: the helper itself is short of threads.
    if (auto st = start_thread(probe, fail)) {
      probes->cancel();
      return *st;
    }
  }
  // The result is the position in the list; anything but 0 or 1 means that the attempt itself
  // ended.
  int which = wait_readable(attempt, {tally->success.fd(), tally->all_failed.fd()});
  probes->cancel();
  if (which == 0) {
    auto ms = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
    // A very fast answer still counts as 1 ms, so a success is never reported as zero.
    return static_cast<std::int64_t>(ms < 1 ? 1 : ms);
  }
  if (which == 1) return plain(kNoTunnelPath);
  return attempt.reason();
}

Result<std::int64_t> wait_for_traffic(const Context& run, const std::shared_ptr<Slot<int>>& worker_exit,
                                      int tun_index) {
  auto window = run.child(kProofWindow);
  auto found = std::make_shared<Slot<std::int64_t>>();
  auto short_of = std::make_shared<Slot<Failure>>();
  // The lambda holds its own references to the window and slots, because this thread may still sit
  // in a DNS lookup after wait_for_traffic has returned.
  auto attempts = [window, found, short_of, tun_index] {
    while (!window->done()) {
      // When attempts use their full 6 s, they start at 0, 6.35 and 12.7 s, which leaves the third
      // 3.3 s of the 16 s window.
      auto attempt = window->child(kAttemptLimit);
      auto ms = verify_traffic(*attempt, tun_index);
      attempt->cancel();
      if (ms) {
        found->put(*ms);
        return;
      }
      // A shortage of resources in the helper says nothing about the tunnel, so it ends the wait
      // at once; other failures are tried again.
      if (ms.error().resource) {
        short_of->put(ms.error());
        return;
      }
      window->sleep_for(kAttemptPause);
    }
  };
  if (auto st = start_thread(attempts, [short_of] { short_of->put(resource_failure("traffic proof failed")); })) {
    window->cancel();
    return *st;
  }
  int which = wait_readable(*window, {found->fd(), worker_exit->fd(), short_of->fd()});
  // A placeholder, since each branch below assigns the real outcome; the branch numbers follow the
  // order of the descriptors above.
  Result<std::int64_t> out = plain("");
  if (which == 0)
    out = *found->peek();
  else if (which == 1)
    out = plain("VPN-соединение завершилось.");
  else if (which == 2)
    out = *short_of->peek();
  else
    out = window->reason();
  // Stops the attempts thread when the wait ended for another reason, such as the worker's exit.
  window->cancel();
  return out;
}

}  // namespace zarnik::helper
