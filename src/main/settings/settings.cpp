#include "main/settings/settings.hpp"

#include "api/api_client.hpp"
#include "main/browser.hpp"
#include "main/callbacks.hpp"
#include "main/session/session.hpp"

namespace zarnik::settings {

void on_refresh_account_clicked(const StateHandle& state) {
  bool signed_in;
  {
    auto s = state->lock();
    if (s->account_request_running || s->closing) return;
    signed_in = s->session.has_value();
  }
  // Both starts check again under the lock, so a request that began meanwhile is not doubled.
  if (signed_in) start_account_refresh(state, 0);
  else start_session_task(state);
}

LinkAddresses link_addresses() { return {api::web_base_address(), telegram_channel_address()}; }

void register_settings_callbacks() {
  register_core_callback("refreshAccountClicked", [](CallbackContext& c, const std::vector<CallbackArg>&) {
    on_refresh_account_clicked(c.state);
    return std::optional<std::string>();
  });
}

}  // namespace zarnik::settings
