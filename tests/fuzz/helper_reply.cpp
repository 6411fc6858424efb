// The client's reader of the helper's answer: the input is what the helper writes to its output.
// It comes through a real pipe from a child (cat, given the input) into the client's line reader
// at the reply line's limit, and every line is read as a reply and turned into what the user
// would see. The input is also read as one reply on its own.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/helper_client/helper_process.hpp"
#include "platform/helper_client/helper_reply.hpp"

namespace asio = boost::asio;
using namespace zarnik::helper_client;

namespace {

void one_reply(std::string_view line) {
  auto reply = parse_reply(line);
  if (!reply) return;
  for (std::string_view language : {"en", "ru"}) {
    auto text = failure_text(*reply, language);
    if (const auto* key = std::get_if<MessageKey>(&text)) {
      if (key->key.empty()) __builtin_trap();
    } else if (language != "ru" || !reply->message || std::get<std::string>(text) != *reply->message) {
      __builtin_trap();  // only a Russian interface shows the helper's own words
    }
  }
  if (reply->code) (void)helper_code_key(*reply->code);
}

asio::awaitable<void> writer(HelperProcess& helper, std::string bytes) {
  (void)co_await helper.write_input(bytes);
  helper.close_input();
}

asio::awaitable<void> reader(HelperProcess& helper, std::string expected, bool& done) {
  std::string seen;
  for (;;) {
    auto read = co_await helper.read_line(kMaxReplyLineBytes);
    const auto* line = std::get_if<std::string>(&read);
    if (!line) __builtin_trap();  // a pipe from a live child does not fail
    if (line->empty()) break;
    // At most the limit and one byte more (that byte shows the line is too long), and a
    // newline only at its end.
    if (line->size() > kMaxReplyLineBytes + 1) __builtin_trap();
    if (const auto nl = line->find('\n'); nl != std::string::npos && nl + 1 != line->size()) __builtin_trap();
    if (line->back() == '\n' && line->size() <= kMaxReplyLineBytes) one_reply(*line);
    seen += *line;
  }
  if (seen != expected) __builtin_trap();  // nothing lost, nothing made up
  if (!co_await helper.wait_exit()) __builtin_trap();
  done = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  one_reply(bytes);

  asio::io_context io;
  auto helper = HelperProcess::spawn(io.get_executor(), {"/bin/cat", {}});
  if (!helper) __builtin_trap();
  bool done = false;
  asio::co_spawn(io, writer(*helper, bytes), asio::detached);
  asio::co_spawn(io, reader(*helper, bytes, done), asio::detached);
  io.run();
  if (!done) __builtin_trap();
  return 0;
}
