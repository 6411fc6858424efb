// A fake of the tunnel helper for tests of the client's side. It speaks the helper's line
// protocol and misbehaves on request. Usage:
//   zarnik_fake_helper [--record FILE] MODE [ARG]
// or, started with the real helper's arguments, MODE, ARG and FILE come from the environment
// variables ZARNIK_FAKE_HELPER_MODE, ZARNIK_FAKE_HELPER_ARG and ZARNIK_FAKE_HELPER_RECORD.
// The record file receives the arguments (one per line), a line "--", then the profile line.
//
// Modes (the profile line is read first unless noted):
//   connected [PING]      answer connected (with pingMs PING when given), stop on closed input
//   error CODE            answer an error with that code and a Russian message, exit 1
//   error-stay CODE       answer an error with that code, then ignore the closed input
//   error-message TEXT    answer an error with TEXT and no code, exit 1
//   line TEXT             write TEXT as it stands (no newline added), stop on closed input
//   line-exit TEXT        write TEXT as it stands, exit 0 at once
//   padded TOTAL          a valid connected line of exactly TOTAL bytes, newline included
//   profile-decides       a profile containing "refuse" gets the server_unreachable error
//                         (exit 1), any other is connected with pingMs 4
//   hang                  never answer; stop on closed input
//   exit-early            exit 0 without reading or writing anything
//   answer-unread         answer connected without reading the input, exit 0
//   ignore-close          answer connected, then ignore the closed input (ends after 20 s)
//   die-after MS          answer connected, exit 1 MS milliseconds later
//   slow-stop MS          answer connected, exit MS milliseconds after the input closed
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

void write_all(const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::write(1, s.data() + off, s.size() - off);
    if (n < 0) std::_Exit(3);
    off += static_cast<std::size_t>(n);
  }
}

// Reads the first line of standard input (without its newline); false at end of input.
// Bytes after the newline are dropped: nothing but the stop is expected there.
bool read_line(std::string& line) {
  char buf[65536];
  while (true) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) return !line.empty();
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    auto nl = chunk.find('\n');
    line.append(chunk.substr(0, nl));
    if (nl != std::string_view::npos) return true;
  }
}

// Waits until standard input ends (the stop request), bounded so that a lost test leaves nothing.
void wait_input_closed(int limit_ms) {
  char buf[4096];
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{0, POLLIN, 0};
    int r = ::poll(&p, 1, 100);
    if (r > 0) {
      ssize_t n = ::read(0, buf, sizeof buf);
      if (n <= 0) return;
    }
  }
}

void sleep_ms(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string record, mode, arg;
  std::size_t i = 0;
  if (!args.empty() && args[0] == "--disable-internal-agent") {
    mode = env_or("ZARNIK_FAKE_HELPER_MODE", "connected");
    arg = env_or("ZARNIK_FAKE_HELPER_ARG", "");
    record = env_or("ZARNIK_FAKE_HELPER_RECORD", "");
  } else {
    if (i + 1 < args.size() && args[i] == "--record") {
      record = args[i + 1];
      i += 2;
    }
    if (i < args.size()) mode = args[i++];
    if (i < args.size()) arg = args[i++];
  }

  std::string line;
  const bool reads = mode != "exit-early" && mode != "answer-unread";
  if (reads) read_line(line);
  if (!record.empty()) {
    if (FILE* f = std::fopen(record.c_str(), "w")) {
      for (const auto& a : args) std::fprintf(f, "%s\n", a.c_str());
      std::fprintf(f, "--\n%s", line.c_str());
      std::fclose(f);
    }
  }

  const int stop_limit_ms = 20000;
  if (mode == "connected") {
    write_all(arg.empty() ? "{\"status\":\"connected\"}\n"
                          : "{\"status\":\"connected\",\"pingMs\":" + arg + "}\n");
    wait_input_closed(stop_limit_ms);
    return 0;
  }
  if (mode == "error") {
    write_all("{\"status\":\"error\",\"message\":\"Ошибка помощника.\",\"code\":\"" + arg + "\"}\n");
    return 1;
  }
  if (mode == "error-stay") {
    write_all("{\"status\":\"error\",\"message\":\"m\",\"code\":\"" + arg + "\"}\n");
    ::signal(SIGTERM, SIG_IGN);
    sleep_ms(stop_limit_ms);
    return 1;
  }
  if (mode == "error-message") {
    write_all("{\"status\":\"error\",\"message\":\"" + arg + "\"}\n");
    return 1;
  }
  if (mode == "line" || mode == "line-exit") {
    write_all(arg);
    if (mode == "line") wait_input_closed(stop_limit_ms);
    return 0;
  }
  if (mode == "padded") {
    std::string head = "{\"status\":\"connected\",\"pingMs\":7,\"pad\":\"";
    std::string tail = "\"}\n";
    std::size_t total = std::strtoul(arg.c_str(), nullptr, 10);
    std::size_t fill = total > head.size() + tail.size() ? total - head.size() - tail.size() : 0;
    write_all(head + std::string(fill, 'x') + tail);
    wait_input_closed(stop_limit_ms);
    return 0;
  }
  if (mode == "profile-decides") {
    if (line.find("refuse") != std::string::npos) {
      write_all("{\"status\":\"error\",\"message\":\"m\",\"code\":\"server_unreachable\"}\n");
      return 1;
    }
    write_all("{\"status\":\"connected\",\"pingMs\":4}\n");
    wait_input_closed(stop_limit_ms);
    return 0;
  }
  if (mode == "hang") {
    wait_input_closed(stop_limit_ms);
    return 0;
  }
  if (mode == "exit-early") return 0;
  if (mode == "answer-unread") {
    write_all("{\"status\":\"connected\",\"pingMs\":3}\n");
    return 0;
  }
  if (mode == "ignore-close") {
    write_all("{\"status\":\"connected\",\"pingMs\":3}\n");
    ::signal(SIGTERM, SIG_IGN);
    sleep_ms(stop_limit_ms);
    return 0;
  }
  if (mode == "die-after") {
    write_all("{\"status\":\"connected\",\"pingMs\":3}\n");
    sleep_ms(std::strtol(arg.c_str(), nullptr, 10));
    return 1;
  }
  if (mode == "slow-stop") {
    write_all("{\"status\":\"connected\",\"pingMs\":3}\n");
    wait_input_closed(stop_limit_ms);
    sleep_ms(std::strtol(arg.c_str(), nullptr, 10));
    return 0;
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
