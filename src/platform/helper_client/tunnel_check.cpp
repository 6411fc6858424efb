/*
 * Reports on the helper under the slot's lock and empties the slot when the process has ended, so
 * that a later connect is not refused because of it.
 */
#include "core/journal.hpp"
#include "platform/helper_client/tunnel_client.hpp"

namespace zarnik {

boost::asio::awaitable<HelperCheck> check_helper(TunnelClient& client) {
  auto guard = co_await client.slot.lock();
  HelperCheck check;
  if (!client.helper) co_return check;
  // This must be read before the switch, because the Exited case destroys the helper.
  check.stop_requested = !client.helper->input_open();
  switch (client.helper->check_exit()) {
    case helper_client::ExitCheck::Failed:
      check.kind = HelperCheck::Kind::Failed;
      break;
    case helper_client::ExitCheck::Running:
      check.kind = HelperCheck::Kind::Running;
      // The copy is made while the slot is held, so the caller can use it after the lock is
      // released.
      check.status = client.helper->status;
      break;
    case helper_client::ExitCheck::Exited:
      check.kind = HelperCheck::Kind::Ended;
      client.helper.reset();
      // A helper whose stop ran out earlier has now finished that stop.
      if (check.stop_requested) {
        journal_log("tunnel", "info", "linux_tun_stopped");
      } else {
        journal_log("tunnel", "warn", "linux_helper_exited");
      }
      break;
  }
  co_return check;
}

}  // namespace zarnik
