#include "supervisor/start_stack.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/inherited.hpp"
#include "supervisor/protocol.hpp"

namespace zarnik::helper {
namespace {

// Appends to a fixed buffer; `ok` turns false once something did not fit.
struct Writer {
  std::span<char> out;
  std::size_t n = 0;
  bool ok = true;
  void put(std::string_view s) {
    if (!ok || s.size() > out.size() - n) {
      ok = false;
      return;
    }
    std::memcpy(out.data() + n, s.data(), s.size());
    n += s.size();
  }
  void put(rlim_t v) {
    char digits[24];
    std::size_t len = 0;
    do {
      digits[sizeof digits - ++len] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    put(std::string_view(digits + sizeof digits - len, len));
  }
  std::size_t done() const { return ok ? n : 0; }
};

void cause(Writer& w, rlim_t allowed) {
  w.put("stack size: ");
  w.put(allowed);
  w.put(" bytes allowed, ");
  w.put(kStartStack);
  w.put(" needed");
}

bool worker_mode(int argc, char** argv) {
  return geteuid() != 0 && argc == 2 && std::strcmp(argv[1], "--worker") == 0;
}

[[noreturn]] void refuse(int argc, char** argv, rlim_t allowed) {
  if (!worker_mode(argc, argv)) {
    char line[512];
    const std::size_t n = stack_refusal_line(allowed, line);
    for (std::size_t off = 0; off < n;) {
      const ssize_t put = ::write(STDOUT_FILENO, line + off, n - off);
      if (put <= 0) break;
      off += static_cast<std::size_t>(put);
    }
  }
  _exit(1);
}

}  // namespace

std::size_t stack_refusal_line(rlim_t allowed, std::span<char> out) {
  // The message has nothing JSON escapes; its cause goes where "%w" stands.
  const std::string_view message = helper_message(Code::resource_limit);
  const auto at = message.find("%w");
  Writer w{out};
  w.put(R"({"status":"error","message":")");
  w.put(message.substr(0, at));
  cause(w, allowed);
  w.put(R"(","code":")");
  w.put(helper_protocol::code_word(Code::resource_limit));
  w.put("\"}\n");
  return w.done();
}

void ensure_start_stack(int argc, char** argv, char** envp) {
  rlimit r{};
  if (getrlimit(RLIMIT_STACK, &r) != 0 || r.rlim_cur >= kStartStack) return;
  const rlimit own{kStackLimit, std::max(r.rlim_max, kStackLimit)};
  if (setrlimit(RLIMIT_STACK, &own) != 0) {
    // Without the capability to raise a hard limit.
    if (r.rlim_max < kStartStack) refuse(argc, argv, r.rlim_max);
    r.rlim_cur = std::min(r.rlim_max, kStackLimit);
    if (setrlimit(RLIMIT_STACK, &r) != 0) refuse(argc, argv, r.rlim_max);
  }
  // The new limit counts for a stack the kernel sets up: the one this process has is where the
  // caller's limit placed it.
  ::execve("/proc/self/exe", argv, envp);
  refuse(argc, argv, r.rlim_cur);
}

}  // namespace zarnik::helper
