#pragma once
// The supervisor's side of the line protocol: the helper's error codes and their texts, and
// the input reader.
#include <sys/resource.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/failure.hpp"
#include "base/reply_line.hpp"
#include "helper_protocol.hpp"

namespace zarnik::helper {

using helper_protocol::Code;

// The coded error for codes whose message stands alone.
Failure helper_error(Code c);
// The coded error for the codes whose message ends with the cause's text.
Failure helper_error(Code c, Failure cause);
// The helper itself ran short of a thread or memory: `cause` goes to standard error and the
// system log, the line carries core_prepare_failed (nothing the user chose is at fault), or
// resource_limit where one of the limits it could not lift was the cause.
Failure short_of_resources(const Failure& cause);
// resource_limit naming the limit `resource` and its value.
Failure limit_failure(int resource, rlim_t allowed);
// The message text of a code; "%w" marks where a cause goes.
std::string_view helper_message(Code c);

// What the input reader hands over: the profile bytes or an error.
struct Input {
  std::optional<std::string> profile;
  std::optional<Failure> error;
};

// Reads the first line of `fd` into `out`, then watches for the stop request (a further line,
// end of input or a read error) and cancels `stop` then. Runs on its own thread.
void read_input(int fd, std::shared_ptr<Slot<Input>> out, std::shared_ptr<Context> stop);

}  // namespace zarnik::helper
