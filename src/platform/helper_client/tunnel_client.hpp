#pragma once
// The client's end of the tunnel helper: one TunnelClient for the client's whole life.
// The slot holds at most one running helper; a connect or a disconnect holds the slot for
// its whole run, so the two never overlap. A disconnect signals connect_cancel before it
// waits for the slot, so that a connect still waiting gives up at once.
#include "core/async_mutex.hpp"
#include "core/stop_result.hpp"
#include "platform/helper_client/change_signal.hpp"
#include "platform/helper_client/helper_process.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <variant>

namespace zarnik {

namespace helper_client {

struct HelperSettings {
  HelperCommand command = installed_helper_command();
  std::chrono::milliseconds reply_limit{120'000};  // for the first reply line
  std::chrono::milliseconds stop_limit{10'000};    // for the end after the input closed
};

// A connect gives the helper's status, or an error text already translated.
using ConnectResult = std::variant<TunnelStatus, std::string>;
// A stop or disconnect is done, or failed with an error text already translated.
using StopResult = zarnik::StopResult;

}  // namespace helper_client

class TunnelClient {
 public:
  TunnelClient() = default;
  explicit TunnelClient(helper_client::HelperSettings settings) : settings_(std::move(settings)) {}
  TunnelClient(const TunnelClient&) = delete;
  TunnelClient& operator=(const TunnelClient&) = delete;

  const helper_client::HelperSettings& settings() const { return settings_; }

  helper_client::ChangeSignal connect_cancel;
  // The TunnelSlot: `helper` is read and written only while `slot` is held.
  AsyncMutex slot;
  std::optional<helper_client::HelperProcess> helper;

 private:
  helper_client::HelperSettings settings_;
};

// Starts the helper with the configuration and waits for its first reply.
boost::asio::awaitable<helper_client::ConnectResult> connect_tunnel(TunnelClient& client,
                                                             std::string config);
// Closes the helper's input and waits for its end; kills it when the wait runs out.
boost::asio::awaitable<helper_client::StopResult> stop_helper(helper_client::HelperProcess& helper,
                                                       std::chrono::milliseconds limit);
// Stops the helper in the slot, if any; a failed stop leaves it there.
boost::asio::awaitable<helper_client::StopResult> disconnect_tunnel(TunnelClient& client);
// What a look into the slot found.
struct HelperCheck {
  enum class Kind {
    Empty,    // no helper in the slot
    Ended,    // the helper had ended; it was taken out of the slot
    Running,  // the helper runs; `status` is a copy of its status
    Failed,   // the look at the process failed
  };
  Kind kind = Kind::Empty;
  TunnelStatus status;
  bool stop_requested = false;  // its input had been closed by a stop
};
// Takes the slot (waiting for a connect or disconnect) and looks at the helper without waiting
// for it. A helper that ended is removed and journaled.
boost::asio::awaitable<HelperCheck> check_helper(TunnelClient& client);

// Runs disconnect_tunnel on the runtime and blocks the calling thread until it is done.
helper_client::StopResult stop_tunnel_at_exit(const boost::asio::any_io_executor& runtime,
                                       TunnelClient& client);

}  // namespace zarnik
