// Test peer for the engine lab: a small HTTP-like server with verifiable bodies, a UDP echo, and
// clients that check every byte they get.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Plays one end of a test connection: main picks a small server or a checking client by the first
// argument, and a client's result becomes the exit status. Both ends can work out the same bytes
// on their own: pattern() gives the byte for a stream position, and fnv() sums what was sent or
// received, so nothing has to be stored or compared by hand. fetch, upload, ttfb and short_flows
// send requests that serve_one answers, while answers is the counterpart of keep, both building
// the reply with id_answer. connect_to does not retry, so the server has to be listening before
// its client starts. The TCP servers open their socket with listen_on, then loop without end.
std::uint8_t pattern(std::uint64_t i) { return static_cast<std::uint8_t>((i * 2654435761u) >> 13); }

// Takes numeric addresses only, IPv4 tried first, then IPv6; anything else ends the process with
// status 2, so callers need no check. len is set to the size of the address really filled in,
// which bind and connect need rather than the size of sockaddr_storage.
sockaddr_storage resolve(const char* host, int port, socklen_t& len) {
  sockaddr_storage ss{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET, host, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    len = sizeof *v4;
  } else if (inet_pton(AF_INET6, host, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    len = sizeof *v6;
  } else {
    std::fprintf(stderr, "bad address %s\n", host);
    std::exit(2);
  }
  return ss;
}

// send may take only part of the data, so this goes on from where it stopped. MSG_NOSIGNAL turns a
// write to a closed peer into a false result; without it SIGPIPE would end the whole process. On
// sockets from connect_to, a send timeout also ends up as false.
bool send_all(int fd, const void* p, std::size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    auto w = ::send(fd, c, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    c += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// The running sum goes in as h and comes back out, one byte at a time, modulo 2^64. Feeding the
// data in pieces gives the same sum as feeding it whole, so sender and receiver may cut the stream
// differently.
std::uint64_t fnv(std::uint64_t h, const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// Handles one request per connection in a thread of its own, and owns fd: each way out closes it.
void serve_one(int fd) {
  std::string req;
  char buf[65536];
  // The size is tested before each receive, so req may pass 8192 by up to one buffer. A peer that
  // ends before the blank line gets no answer.
  while (req.find("\r\n\r\n") == std::string::npos && req.size() < 8192) {
    auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      ::close(fd);
      return;
    }
    req.append(buf, static_cast<std::size_t>(n));
  }
  // The receive that brought the blank line may also have brought the start of the body; head_end
  // is where that body begins.
  auto head_end = req.find("\r\n\r\n") + 4;
  unsigned long long n = 0;
  if (std::sscanf(req.c_str(), "GET /bytes/%llu", &n) == 1 || std::sscanf(req.c_str(), "GET /close/%llu", &n) == 1) {
    bool cut = req.compare(0, 11, "GET /close/") == 0;
    // For /close/1000 the header promises 2000 bytes but the loop below sends 1000, so the client
    // can tell that the body was cut short.
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(cut ? 2 * n : n) +
                       "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
    if (!send_all(fd, head.data(), head.size())) {
      ::close(fd);
      return;
    }
    std::vector<std::uint8_t> chunk(65536);
    // For n = 150000 the pieces are 65536, 65536 and 18928 bytes. The pattern is taken at off + i,
    // the position in the whole body, so it runs on across pieces.
    for (std::uint64_t off = 0; off < n;) {
      std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), n - off));
      for (std::size_t i = 0; i < k; ++i) chunk[i] = pattern(off + i);
      if (!send_all(fd, chunk.data(), k)) break;
      off += k;
    }
    if (cut) {
      // Ends the stream abruptly in the middle of the promised body.
      linger l{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
  } else if (req.compare(0, 10, "POST /sum ") == 0) {
    unsigned long long len = 0;
    auto cl = req.find("Content-Length: ");
    // 16 is the length of "Content-Length: ". The search minds letter case, and without the header
    // len stays 0, so only body bytes that came along with the header are counted.
    if (cl != std::string::npos) len = std::strtoull(req.c_str() + cl + 16, nullptr, 10);
    // upload and sum_file start from this same value; changing it in one place only would make
    // their sums disagree.
    std::uint64_t h = 1469598103934665603ull;
    std::uint64_t got = req.size() - head_end;
    h = fnv(h, reinterpret_cast<const std::uint8_t*>(req.data()) + head_end, got);
    // Stops early when the sender ends or fails. got counts what really came, not what was
    // promised, so a cut upload is answered with a smaller count and upload() sees the difference.
    while (got < len) {
      auto r = ::recv(fd, buf, sizeof buf, 0);
      if (r <= 0) break;
      h = fnv(h, reinterpret_cast<std::uint8_t*>(buf), static_cast<std::size_t>(r));
      got += static_cast<std::uint64_t>(r);
    }
    char body[64];
    // The sum is padded to 16 hex digits; with the space, at most 20 decimal digits and the line
    // end it takes at most 38 characters, well within body.
    int bl = std::snprintf(body, sizeof body, "%016llx %llu\n", static_cast<unsigned long long>(h), static_cast<unsigned long long>(got));
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bl) + "\r\nConnection: close\r\n\r\n";
    send_all(fd, head.data(), head.size());
    send_all(fd, body, static_cast<std::size_t>(bl));
  } else {
    // Requests with other paths, such as the GET /hello of ttfb, get this fixed six-byte body.
    const char* nf = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nhello\n";
    send_all(fd, nf, std::strlen(nf));
  }
  ::shutdown(fd, SHUT_WR);
  // Reads until the client ends its side before closing. Closing a TCP socket with unread input
  // can send a reset, which may cost the client the tail of the answer.
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }
  ::close(fd);
}

// Returns a listening socket or ends the process with status 1, so callers use the result
// unchecked.
int listen_on(const char* host, int port) {
  socklen_t len;
  auto ss = resolve(host, port, len);
  int fd = ::socket(ss.ss_family, SOCK_STREAM, 0);
  // SO_REUSEADDR lets a restarted server bind its port while connections of the earlier run are
  // still in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 4096) != 0) {
    std::perror("bind");
    std::exit(1);
  }
  return fd;
}

int server(const char* host, int port) {
  int fd = listen_on(host, port);
  while (true) {
    int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    // The new thread takes over c and closes it; nothing waits for the thread, since this loop has
    // no end.
    std::thread(serve_one, c).detach();
  }
}

// One socket serves all senders: each datagram goes back to the address it came from. Empty
// datagrams are not echoed.
int udp_echo(const char* host, int port) {
  socklen_t len;
  auto ss = resolve(host, port, len);
  int fd = ::socket(ss.ss_family, SOCK_DGRAM, 0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    std::perror("bind");
    return 1;
  }
  char buf[65536];
  while (true) {
    sockaddr_storage from{};
    // Has to be set again for every datagram, because recvfrom overwrites it with the length of
    // the sender's address.
    socklen_t fl = sizeof from;
    auto n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n > 0) ::sendto(fd, buf, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), fl);
  }
}

// Returns a connected socket that the caller must close, or -1.
int connect_to(const char* host, int port) {
  socklen_t len;
  auto ss = resolve(host, port, len);
  int fd = ::socket(ss.ss_family, SOCK_STREAM, 0);
  // Set before connect, because on Linux the send timeout also limits how long connect waits. A
  // stalled tunnel then shows up as a failed call after 20 seconds instead of hanging the test.
  timeval tv{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One request for n bytes; every byte is checked against the pattern.
bool fetch(const char* host, int port, std::uint64_t n) {
  int fd = connect_to(host, port);
  if (fd < 0) return false;
  std::string req = "GET /bytes/" + std::to_string(n) + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  if (!send_all(fd, req.data(), req.size())) {
    ::close(fd);
    return false;
  }
  std::string head;
  std::vector<std::uint8_t> buf(65536);
  std::uint64_t got = 0;
  bool ok = true;
  while (true) {
    auto r = ::recv(fd, buf.data(), buf.size(), 0);
    if (r <= 0) break;
    std::size_t start = 0;
    // Until the blank line is seen, received bytes gather in head. With a 100-byte header arriving
    // as 40 and then 200 bytes, head holds 240, of which 140 are body, so checking starts at 200 -
    // 140 = 60 in buf.
    if (head.find("\r\n\r\n") == std::string::npos) {
      head.append(reinterpret_cast<char*>(buf.data()), static_cast<std::size_t>(r));
      auto e = head.find("\r\n\r\n");
      if (e == std::string::npos) continue;
      std::size_t body_in_head = head.size() - (e + 4);
      start = static_cast<std::size_t>(r) - body_in_head;
    }
    // got runs on across receives and is both the number of body bytes so far and the pattern
    // position expected next, so a lost, doubled or swapped piece shifts the comparison.
    for (auto i = start; i < static_cast<std::size_t>(r); ++i)
      if (buf[i] != pattern(got++)) ok = false;
  }
  ::close(fd);
  // The loop ends the same way on a normal close, an error or a timeout; the count tells a whole
  // body from a cut one.
  return ok && got == n;
}

// Runs `flows` transfers at once; true for all of them when each one was intact.
int parallel(int flows, const char* what, bool (*transfer)(const char*, int, std::uint64_t), const char* host, int port,
             std::uint64_t bytes) {
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  // The threads use this call's locals by reference, so they must all be joined before good is
  // read and before the function returns.
  for (int i = 0; i < flows; ++i) threads.emplace_back([&] {
    if (transfer(host, port, bytes)) ++good;
  });
  for (auto& t : threads) t.join();
  std::printf("%d/%d %s intact\n", good.load(), flows, what);
  // This is an exit status: 0 when every transfer succeeded, otherwise 1.
  return good == flows ? 0 : 1;
}

// Sends `bytes` of the pattern to /sum; true when the server's sum and count are those of what
// was sent.
bool upload(const char* host, int port, std::uint64_t bytes) {
  int fd = connect_to(host, port);
  if (fd < 0) return false;
  std::string head = "POST /sum HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(bytes) + "\r\n\r\n";
  bool ok = send_all(fd, head.data(), head.size());
  std::uint64_t h = 1469598103934665603ull;
  std::vector<std::uint8_t> chunk(65536);
  // The sum is taken from the same chunk that is sent, so it covers just the bytes handed to the
  // socket. The first failed send ends the loop and also skips waiting for an answer.
  for (std::uint64_t off = 0; ok && off < bytes;) {
    std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), bytes - off));
    for (std::size_t i = 0; i < k; ++i) chunk[i] = pattern(off + i);
    h = fnv(h, chunk.data(), k);
    ok = send_all(fd, chunk.data(), k);
    off += k;
  }
  std::string answer;
  char buf[4096];
  // Reads until the server closes, which it does after one answer.
  for (ssize_t n; ok && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  char want[64];
  // Starting with the blank line ties the match to the beginning of the body. The format has to
  // stay the same as the one in serve_one.
  std::snprintf(want, sizeof want, "\r\n\r\n%016llx %llu\n", static_cast<unsigned long long>(h),
                static_cast<unsigned long long>(bytes));
  return ok && answer.find(want) != std::string::npos;
}

// Sends one datagram, then waits for its echo before the next, so one that is lost costs up to the
// two-second timeout and is not counted.
int udp_client(const char* host, int port, int count, int size) {
  socklen_t len;
  auto ss = resolve(host, port, len);
  int fd = ::socket(ss.ss_family, SOCK_DGRAM, 0);
  ::connect(fd, reinterpret_cast<sockaddr*>(&ss), len);
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  int echoed = 0;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size)), in(65536);
  for (int i = 0; i < count; ++i) {
    // Each datagram carries its own stretch of the pattern: with size 100, number 3 starts at
    // position 300. This helps to tell a late echo of an earlier datagram from the one awaited.
    for (int k = 0; k < size; ++k) out[static_cast<std::size_t>(k)] = pattern(static_cast<std::uint64_t>(i * size + k));
    ::send(fd, out.data(), out.size(), 0);
    auto n = ::recv(fd, in.data(), in.size(), 0);
    if (n == size && std::memcmp(in.data(), out.data(), out.size()) == 0) ++echoed;
  }
  std::printf("%d/%d datagrams echoed\n", echoed, count);
  return echoed == count ? 0 : 1;
}

// Opens idle flows and keeps them until standard input closes.
int hold(const char* host, int port, int flows) {
  std::vector<int> fds;
  for (int i = 0; i < flows; ++i) {
    int fd = connect_to(host, port);
    // One failed connect ends the whole run; the flows opened so far are closed by the process
    // exit.
    if (fd < 0) {
      std::printf("connect %d failed\n", i);
      return 1;
    }
    fds.push_back(fd);
  }
  std::printf("holding %d\n", flows);
  // Standard output is fully buffered when it is a pipe, so without this a script waiting for the
  // line would not see it while the flows are held.
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  for (int fd : fds) ::close(fd);
  return 0;
}

// Time from connect() to the first response byte, in microseconds, averaged over n requests.
int ttfb(const char* host, int port, int n) {
  double total = 0;
  for (int i = 0; i < n; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    int fd = connect_to(host, port);
    // A single failed request ends the run with status 1 and prints no average.
    if (fd < 0) return 1;
    std::string req = std::string("GET /hello HTTP/1.1\r\nHost: ") + host + "\r\n\r\n";
    send_all(fd, req.data(), req.size());
    char c;
    if (::recv(fd, &c, 1, 0) != 1) return 1;
    // The clock stops once the first byte is in, so closing the connection is not part of the
    // time.
    total += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    ::close(fd);
  }
  std::printf("%.0f\n", total / n);
  return 0;
}

// Short flows: `clients` threads each open a new connection for one 1 KiB request and its 1 KiB
// answer, again and again for `seconds`. Prints flows per second and the failed flows.
int short_flows(const char* host, int port, int clients, double seconds) {
  std::string req = std::string("GET /bytes/1024 HTTP/1.1\r\nHost: ") + host + "\r\nX-Pad: ";
  // Pads the request to exactly 1024 bytes, 4 of them kept for the blank line below. With an
  // 8-character host, 49 bytes are there already, so 971 are added: 49 + 971 + 4 = 1024.
  req.append(1024 - req.size() - 4, 'x');
  req += "\r\n\r\n";
  std::atomic<long> done{0}, failed{0};
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) threads.emplace_back([&] {
    std::vector<char> buf(4096);
    // The time is looked at between flows only, so one begun just before the end still runs to its
    // finish and is counted.
    while (std::chrono::steady_clock::now() < end) {
      int fd = connect_to(host, port);
      bool ok = fd >= 0 && send_all(fd, req.data(), req.size());
      // Done once the whole answer is in, as a browser would be: waiting for the server's end of
      // the stream would time the proxies' half-close handling instead.
      std::string got;
      std::size_t e = std::string::npos;
      // e stays npos until the header is complete and is tested first, so e + 4 + 1024 is worked
      // out only for a real position.
      while (ok && (e == std::string::npos || got.size() < e + 4 + 1024)) {
        auto n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        got.append(buf.data(), static_cast<std::size_t>(n));
        e = got.find("\r\n\r\n");
      }
      // More than 1024 body bytes is a failure too, not only fewer.
      ok = ok && e != std::string::npos && got.size() - (e + 4) == 1024;
      if (fd >= 0) ::close(fd);
      // Failed connects land here as well, since ok is false for them.
      ++(ok ? done : failed);
    }
  });
  for (auto& t : threads) t.join();
  std::printf("%.0f %ld\n", static_cast<double>(done.load()) / seconds, failed.load());
  return 0;
}

// Accepts connections and keeps them without a thread each, reading and dropping what comes,
// until the peer closes.
// Answers every connection with one line and closes it.
int greet(const char* host, int port) {
  // Speaks first: the line goes out without reading anything, so a client need not send a request.
  // Connections are dealt with one after another in this thread.
  int fd = listen_on(host, port);
  while (true) {
    int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    ::send(c, "hello\n", 6, MSG_NOSIGNAL);
    ::close(c);
  }
}

// Holds all connections in one thread with poll, reading what comes and throwing it away. Entry 0
// of fds is the listening socket.
int sink(const char* host, int port) {
  int fd = listen_on(host, port);
  std::vector<pollfd> fds{{fd, POLLIN, 0}};
  std::vector<char> buf(65536);
  while (true) {
    if (::poll(fds.data(), fds.size(), -1) <= 0) continue;
    // The list is built anew each round: a connection stays by being copied into next, and a
    // closed one is just left out.
    std::vector<pollfd> next{fds[0]};
    for (std::size_t i = 1; i < fds.size(); ++i) {
      // Errors and hang-ups are reported in revents too, even though only POLLIN is asked for; the
      // receive below then returns 0 or fails, and the connection is closed.
      if (fds[i].revents) {
        auto n = ::recv(fds[i].fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
          ::close(fds[i].fd);
          continue;
        }
      }
      next.push_back({fds[i].fd, POLLIN, 0});
    }
    if (fds[0].revents & POLLIN)
      for (int k = 0; k < 256; ++k) {
        int c = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK);
        if (c < 0) break;
        next.push_back({c, POLLIN, 0});
      }
    fds = std::move(next);
  }
}

// Opens `flows` connections, then closes them all, `rounds` times. Prints the connects that failed.
int churn(const char* host, int port, int rounds, int flows) {
  long failed = 0;
  std::vector<int> fds;
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < flows; ++i) {
      int fd = connect_to(host, port);
      if (fd < 0)
        ++failed;
      else
        fds.push_back(fd);
    }
    // A round's connections stay open until all of them were tried, so up to `flows` exist at
    // once. The list must then be cleared, or the next round would close old descriptor numbers
    // that may by then belong to new connections.
    for (int fd : fds) ::close(fd);
    fds.clear();
  }
  std::printf("%ld\n", failed);
  return failed ? 1 : 0;
}

// The answer to "GET /id/N": 1 KiB of the pattern from N * 1024 on, so that a flow that gets
// another flow's answer is seen.
constexpr std::size_t kIdAnswer = 1024;
// For id 3 the body is pattern positions 3072 to 4095. keep sends this text and answers compares
// with it, header included, so both ends follow any change made here.
std::string id_answer(unsigned long long id) {
  std::string out = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kIdAnswer) + "\r\n\r\n";
  for (std::size_t i = 0; i < kIdAnswer; ++i) out.push_back(static_cast<char>(pattern(id * kIdAnswer + i)));
  return out;
}

// Answers each "GET /id/N" and then keeps the connection, as a keep-alive server does, until the
// client ends it; one thread for all connections.
int keep(const char* host, int port) {
  // Every kept connection takes a descriptor in this one process, so the soft limit is raised as
  // far as the hard one allows.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  int fd = listen_on(host, port);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);  // accepts until none waits
  std::vector<pollfd> fds{{fd, POLLIN, 0}};
  // reqs runs parallel to fds: reqs[i] is the text received so far on fds[i], and entry 0 is a
  // placeholder for the listening socket. Whatever adds or drops an entry in one list must do so
  // in the other.
  std::vector<std::string> reqs{""};
  std::vector<char> buf(65536);
  while (true) {
    if (::poll(fds.data(), fds.size(), -1) <= 0) continue;
    std::vector<pollfd> next{fds[0]};
    std::vector<std::string> next_reqs{""};
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents) {
        auto n = ::recv(fds[i].fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
          ::close(fds[i].fd);
          continue;
        }
        // Past 8192 bytes the input is still read but no longer stored, so a talkative client does
        // not make the text grow without end.
        if (n > 0 && reqs[i].size() < 8192) {
          // Looked up before the new bytes are added, so only the receive that completes the
          // header leads to an answer, and a connection is answered at most once.
          bool answered = reqs[i].find("\r\n\r\n") != std::string::npos;
          reqs[i].append(buf.data(), static_cast<std::size_t>(n));
          unsigned long long id = 0;
          // A complete request of another form gets no answer; its connection is kept like the
          // others.
          if (!answered && reqs[i].find("\r\n\r\n") != std::string::npos &&
              std::sscanf(reqs[i].c_str(), "GET /id/%llu", &id) == 1) {
            auto a = id_answer(id);
            ::send(fds[i].fd, a.data(), a.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
          }
        }
      }
      next.push_back({fds[i].fd, POLLIN, 0});
      next_reqs.push_back(std::move(reqs[i]));
    }
    if (fds[0].revents & POLLIN)
      for (int k = 0; k < 256; ++k) {
        int c = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK);
        if (c < 0) break;
        next.push_back({c, POLLIN, 0});
        next_reqs.emplace_back();
      }
    fds = std::move(next);
    reqs = std::move(next_reqs);
  }
}

// Short flows as applications end them: `flows` in all, `parallel` at a time, each sends
// "GET /id/N", even ones then end their sending side at once, odd ones only after the answer;
// every answer must be whole and the flow's own. Prints the answered and the failed flows.
int answers(const char* host, int port, int flows, int parallel) {
  std::atomic<int> next{0}, good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < parallel; ++t) threads.emplace_back([&] {
    std::vector<char> buf(4096);
    // The shared counter hands each id to one thread only. A thread stops when it draws an id of
    // flows or more.
    for (int id; (id = next++) < flows;) {
      int fd = connect_to(host, port);
      // Nothing is counted here: the failed figure printed at the end is flows minus good, which
      // covers this case.
      if (fd < 0) continue;
      std::string req = "GET /id/" + std::to_string(id) + " HTTP/1.1\r\nHost: x\r\n\r\n";
      bool ok = send_all(fd, req.data(), req.size());
      // The server then sees the end of the stream right behind the request, and the answer has to
      // come back over a half-closed flow.
      if (id % 2 == 0) ::shutdown(fd, SHUT_WR);
      std::string want = id_answer(static_cast<unsigned long long>(id)), got;
      // Stops at the expected length, because keep leaves the connection open and waiting for its
      // end would run into the receive timeout.
      while (ok && got.size() < want.size()) {
        auto n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        got.append(buf.data(), static_cast<std::size_t>(n));
      }
      if (ok && got == want) ++good;
      ::close(fd);
    }
  });
  for (auto& t : threads) t.join();
  std::printf("%d/%d answered, %d failed\n", good.load(), flows, flows - good.load());
  return good == flows ? 0 : 1;
}

// The same checksum as POST /sum, of a local file.
int sum_file(const char* path) {
  // Prints the sum and count in the form serve_one answers with, so the two lines can be compared
  // as text. A file that cannot be opened gives status 1 and no output.
  FILE* f = std::fopen(path, "rb");
  if (!f) return 1;
  std::uint64_t h = 1469598103934665603ull, got = 0;
  std::vector<std::uint8_t> buf(65536);
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
    h = fnv(h, buf.data(), n);
    got += n;
  }
  std::fclose(f);
  std::printf("%016llx %llu\n", static_cast<unsigned long long>(h), static_cast<unsigned long long>(got));
  return 0;
}

// DNS over HTTPS: POST /dns-query bodies are passed to a plain DNS server over UDP.
void doh_one(SSL_CTX* ctx, int fd, sockaddr_storage upstream, socklen_t ulen) {
  // Each connection has its own SSL object, while ctx is shared by all the threads. SSL_set_fd
  // does not hand over the socket, so fd is closed separately after SSL_free.
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    std::string req;
    char buf[8192];
    while (true) {
      // Checks what has been gathered before reading more, as header and body may come in one read
      // or several. With a 120-byte header and Content-Length 40, the query is passed on once 160
      // bytes are in.
      auto e = req.find("\r\n\r\n");
      if (e != std::string::npos) {
        auto cl = req.find("Content-Length: ");
        std::size_t len = cl == std::string::npos ? 0 : std::strtoul(req.c_str() + cl + 16, nullptr, 10);
        if (req.size() >= e + 4 + len) {
          std::string query = req.substr(e + 4, len);
          // A fresh socket for each query gives it its own local port, so a late reply to another
          // query is not taken for this one's.
          int u = ::socket(upstream.ss_family, SOCK_DGRAM, 0);
          timeval tv{2, 0};
          ::setsockopt(u, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
          ::sendto(u, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&upstream), ulen);
          auto n = ::recv(u, buf, sizeof buf, 0);
          ::close(u);
          // The UDP payload is already a whole DNS message and becomes the body unchanged. A
          // timeout or error leaves it empty and turns the status into 502.
          std::string body = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
          std::string head = std::string(n > 0 ? "HTTP/1.1 200 OK" : "HTTP/1.1 502 Bad Gateway") +
                             "\r\nContent-Type: application/dns-message\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
          std::string out = head + body;
          SSL_write(ssl, out.data(), static_cast<int>(out.size()));
          // The path decides only whether this line is logged; the body is forwarded whatever the
          // path is.
          if (req.compare(0, 15, "POST /dns-query") == 0) std::fprintf(stderr, "doh query answered\n");
          break;
        }
      }
      int r = SSL_read(ssl, buf, sizeof buf);
      if (r <= 0) break;
      req.append(buf, static_cast<std::size_t>(r));
    }
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  ::close(fd);
}

int doh(const char* host, int port, const char* cert, const char* key, const char* upstream) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate_chain_file(ctx, cert) != 1 || SSL_CTX_use_PrivateKey_file(ctx, key, SSL_FILETYPE_PEM) != 1) {
    std::fprintf(stderr, "cannot load the certificate\n");
    return 1;
  }
  socklen_t ulen;
  // upstream has to be a numeric address too, and port 53 is fixed. The certificate and this
  // address are checked before listening, so a bad one ends the run without taking a connection.
  auto up = resolve(upstream, 53, ulen);
  int fd = listen_on(host, port);
  while (true) {
    int c = ::accept(fd, nullptr, nullptr);
    if (c >= 0) std::thread(doh_one, ctx, c, up, ulen).detach();
  }
}


// A VLESS server over WebSocket of the lab's own, for what v2ray does not do: on port 7001 it
// floods the client with empty binary messages (up to `flood` of them, then it closes); any
// other port gets a line and the server's close. Each connection ends with one line saying how.
struct WsFrame {
  std::uint8_t opcode = 0;
  std::vector<std::uint8_t> payload;
};

// Returns true only with all n bytes in place. For n = 0 it succeeds without touching the socket,
// which is what an empty frame needs.
bool recv_exact(int fd, void* p, std::size_t n) {
  auto* c = static_cast<std::uint8_t*>(p);
  while (n > 0) {
    auto r = ::recv(fd, c, n, 0);
    if (r <= 0) return false;
    c += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// A client frame: masked, as RFC 6455 wants of clients; false at the end or on a bad frame.
bool read_client_frame(int fd, WsFrame& f) {
  std::uint8_t h[2];
  // The top bit of the second byte says the frame is masked; an unmasked one counts as bad.
  if (!recv_exact(fd, h, 2) || !(h[1] & 0x80)) return false;
  f.opcode = h[0] & 0x0f;
  std::uint64_t len = h[1] & 0x7f;
  // Lengths up to 125 stand in the byte itself; 126 means that 2 bytes follow and 127 that 8 do,
  // highest first. The bytes 0x01 0x2c give 1 * 256 + 44 = 300.
  if (len == 126 || len == 127) {
    std::uint8_t ext[8];
    std::size_t k = len == 126 ? 2 : 8;
    if (!recv_exact(fd, ext, k)) return false;
    len = 0;
    for (std::size_t i = 0; i < k; ++i) len = len << 8 | ext[i];
  }
  // Checked before the buffer is resized, so a bad length cannot ask for more than 64 MiB.
  if (len > (64u << 20)) return false;
  std::uint8_t key[4];
  if (!recv_exact(fd, key, 4)) return false;
  f.payload.resize(static_cast<std::size_t>(len));
  if (!recv_exact(fd, f.payload.data(), f.payload.size())) return false;
  // The four key bytes are used in turn, and the same XOR that masked the data restores it.
  for (std::size_t i = 0; i < f.payload.size(); ++i) f.payload[i] ^= key[i & 3];
  return true;
}

// Sends the whole message as one frame: 0x80 marks it as the last, and a server's frames carry no
// mask. The shortest length form is chosen: 6 bytes give the length byte 6, and 300 give 126, 1,
// 44.
bool send_server_frame(int fd, std::uint8_t opcode, const std::uint8_t* p, std::size_t n) {
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(0x80 | opcode)};
  if (n < 126) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else if (n <= 0xffff) {
    out.insert(out.end(), {126, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
  } else {
    out.push_back(127);
    for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(n) >> s));
  }
  out.insert(out.end(), p, p + n);
  return send_all(fd, out.data(), out.size());
}

// Anything received after the blank line is dropped with req. That fits the protocol, in which the
// client waits for the 101 answer before it sends frames.
bool ws_accept(int fd) {
  std::string req;
  char buf[4096];
  while (req.find("\r\n\r\n") == std::string::npos && req.size() < 16384) {
    auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    req.append(buf, static_cast<std::size_t>(n));
  }
  // Header names may come in any letter case, so the search runs on a lowered copy. Positions are
  // the same in both, and the key itself is taken from req because its case matters.
  std::string lower = req;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  auto at = lower.find("\r\nsec-websocket-key:");
  if (at == std::string::npos) return false;
  // 20 is the length of the searched text, line break and colon included.
  auto start = req.find_first_not_of(' ', at + 20);
  std::string key = req.substr(start, req.find("\r\n", start) - start) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char md[EVP_MAX_MD_SIZE], b64[64];
  unsigned len = 0;
  // The accept value is the Base64 form of the SHA-1 of the key and the fixed text from RFC 6455.
  // 20 bytes become 28 characters, and EVP_EncodeBlock adds the zero that lets b64 be used as a
  // string.
  EVP_Digest(key.data(), key.size(), md, &len, EVP_sha1(), nullptr);
  EVP_EncodeBlock(b64, md, static_cast<int>(len));
  std::string answer = std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n") +
                       "Sec-WebSocket-Accept: " + reinterpret_cast<char*>(b64) + "\r\n\r\n";
  return send_all(fd, answer.data(), answer.size());
}

void ws_vless_one(int fd, unsigned long long flood) {
  WsFrame f;
  std::vector<std::uint8_t> req;
  // The VLESS request: version, id, addons, command, port, address.
  auto port_at = [&]() -> std::size_t { return req.size() > 18 ? 18 + req[17] + 1 : SIZE_MAX; };
  bool ok = ws_accept(fd);
  // The request may be spread over several messages, so it is gathered until both port bytes are
  // in. Byte 17 is the length of the addons: if it is 0, the port is at 19 and 21 bytes are
  // needed. The SIZE_MAX test must come first, or adding 2 would wrap round.
  while (ok && (port_at() == SIZE_MAX || req.size() < port_at() + 2)) {
    // Only binary messages are taken; another opcode, a ping included, ends the attempt.
    ok = read_client_frame(fd, f) && f.opcode == 2;
    if (ok) req.insert(req.end(), f.payload.begin(), f.payload.end());
  }
  if (!ok) {
    std::printf("ws: no VLESS request\n");
    std::fflush(stdout);
    ::close(fd);
    return;
  }
  std::size_t at = port_at();
  // The port comes high byte first: 0x1b 0x59 is 27 * 256 + 89 = 7001.
  int port = req[at] << 8 | req[at + 1];
  // The VLESS response header: version 0 and no addons. It has to go out before any data.
  const std::uint8_t answer[2] = {0, 0};
  send_server_frame(fd, 2, answer, 2);
  if (port == 7001) {
    std::vector<std::uint8_t> chunk(65536);
    // Fills the chunk with ready-made frames of two bytes each, final binary with length 0, so one
    // send carries 32768 messages.
    for (std::size_t i = 0; i < chunk.size(); i += 2) chunk[i] = 0x82, chunk[i + 1] = 0x00;
    unsigned long long sent = 0;
    while (sent < flood) {
      // For a flood of 100000 this gives three full chunks and then 1696 messages. A chunk whose
      // send fails is not counted, which leaves sent below flood and selects the first line below.
      std::size_t k = static_cast<std::size_t>(std::min<unsigned long long>(chunk.size() / 2, flood - sent));
      if (!send_all(fd, chunk.data(), 2 * k)) break;
      sent += k;
    }
    if (sent < flood)
      std::printf("flood: ended by the client\n");
    else
      std::printf("flood: all %llu empty messages sent\n", flood);
    std::fflush(stdout);
    ::close(fd);
    return;
  }
  // Any other port: a line, then the server's close; the client must answer it with its own.
  const char* line = "hello\n";
  // 0x03e8 is 1000, the WebSocket code for a normal close.
  const std::uint8_t normal[2] = {0x03, 0xe8};
  send_server_frame(fd, 2, reinterpret_cast<const std::uint8_t*>(line), 6);
  send_server_frame(fd, 8, normal, 2);
  const char* how = "ws: ended without a close frame";
  // Frames the client sent before its close are read and skipped; the loop ends at the close
  // frame, the end of the stream or a bad frame.
  while (read_client_frame(fd, f)) {
    if (f.opcode == 8) {
      // A close frame may carry no code, which is reported as 0.
      int code = f.payload.size() >= 2 ? f.payload[0] << 8 | f.payload[1] : 0;
      std::printf("ws: close frame %d received\n", code);
      // Keeps the line after the loop from being printed as well, so the connection is reported
      // once.
      how = nullptr;
      break;
    }
  }
  if (how) std::printf("%s\n", how);
  std::fflush(stdout);
  ::close(fd);
}

int ws_vless(const char* host, int port, unsigned long long flood) {
  int fd = listen_on(host, port);
  while (true) {
    int c = ::accept(fd, nullptr, nullptr);
    // Each connection gets the full flood count for itself; the threads share no counter.
    if (c >= 0) std::thread(ws_vless_one, c, flood).detach();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A mode runs only with its exact number of arguments; otherwise control falls through to the
  // usage line and status 2.
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "server" && argc == 4) return server(argv[2], std::atoi(argv[3]));
  if (mode == "udp-echo" && argc == 4) return udp_echo(argv[2], std::atoi(argv[3]));
  // Both modes go through parallel and differ only in the transfer function and the word printed.
  if ((mode == "clients" || mode == "uploads") && argc == 6)
    return parallel(std::atoi(argv[4]), mode == "clients" ? "flows" : "uploads", mode == "clients" ? fetch : upload,
                    argv[2], std::atoi(argv[3]), std::strtoull(argv[5], nullptr, 10));
  if (mode == "udp-client" && argc == 6) return udp_client(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  if (mode == "hold" && argc == 5) return hold(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (mode == "doh" && argc == 7) return doh(argv[2], std::atoi(argv[3]), argv[4], argv[5], argv[6]);
  if (mode == "sum" && argc == 3) return sum_file(argv[2]);
  if (mode == "ttfb" && argc == 5) return ttfb(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (mode == "short" && argc == 6) return short_flows(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atof(argv[5]));
  if (mode == "sink" && argc == 4) return sink(argv[2], std::atoi(argv[3]));
  if (mode == "greet" && argc == 4) return greet(argv[2], std::atoi(argv[3]));
  if (mode == "ws-vless" && argc == 5) return ws_vless(argv[2], std::atoi(argv[3]), std::strtoull(argv[4], nullptr, 10));
  if (mode == "keep" && argc == 4) return keep(argv[2], std::atoi(argv[3]));
  if (mode == "answers" && argc == 6) return answers(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  if (mode == "churn" && argc == 6) return churn(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  std::fprintf(stderr, "usage: lab_peer server|udp-echo|doh|clients|uploads|udp-client|hold|ttfb|sum|short|sink|greet|keep|answers|churn|ws-vless ...\n");
  return 2;
}
