#pragma once
// One running helper as the client holds it: the child process, the pipe to its standard
// input and a buffered reader over its standard output. Dropping it never kills the process.
#include "core/tunnel_status.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zarnik::helper_client {

// The program started for the helper and its arguments (argv[1] onwards).
struct HelperCommand {
  std::string program;
  std::vector<std::string> args;
};

// pkexec with the installed helper: the only command the product runs.
HelperCommand installed_helper_command();

enum class ExitCheck { Running, Exited, Failed };

// A read of the helper's output failed.
struct ReadFailed {};
// What read_line got: the bytes read, up to and including the first newline (what came before
// the end of the output, possibly nothing, when it ended first), or a failed read.
using LineRead = std::variant<std::string, ReadFailed>;

class HelperProcess {
 public:
  // Starts the command with piped standard input and output and standard error on the null
  // device; nothing when it cannot be started.
  static std::optional<HelperProcess> spawn(const boost::asio::any_io_executor& ex,
                                            const HelperCommand& command);

  HelperProcess(HelperProcess&&) noexcept = default;
  HelperProcess& operator=(HelperProcess&&) noexcept = default;
  ~HelperProcess() = default;

  pid_t pid() const { return pid_; }

  // Writes all bytes to the helper's input; false on any failure (a closed pipe included).
  boost::asio::awaitable<bool> write_input(std::string_view bytes);
  // Reads the first line, at most `limit` + 1 bytes; the bytes read beyond it stay buffered.
  boost::asio::awaitable<LineRead> read_line(std::size_t limit);

  bool input_open() const { return input_.has_value(); }
  void close_input() { input_.reset(); }

  // Completes once the process has ended; false when waiting failed.
  boost::asio::awaitable<bool> wait_exit();
  // Non-blocking look at the process.
  ExitCheck check_exit();
  // Asks the system to kill the process; a failure is ignored and the end is not awaited.
  void request_kill();

  TunnelStatus status;  // as the last reply left it

 private:
  HelperProcess(pid_t pid, boost::asio::posix::stream_descriptor pidfd,
                boost::asio::posix::stream_descriptor input,
                boost::asio::posix::stream_descriptor output);

  static constexpr std::size_t kReaderCapacity = 8192;

  pid_t pid_ = -1;
  bool exited_ = false;
  boost::asio::posix::stream_descriptor pidfd_;
  std::optional<boost::asio::posix::stream_descriptor> input_;
  boost::asio::posix::stream_descriptor output_;
  std::string buffered_;  // bytes read from the output and not yet taken
};

}  // namespace zarnik::helper_client
