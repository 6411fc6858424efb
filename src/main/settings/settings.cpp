#include "main/settings/settings.hpp"
#include "main/subscription/subscription.hpp"

#include "api/api_client.hpp"
#include "main/browser.hpp"
#include "main/callbacks.hpp"
#include "main/session/session.hpp"

namespace zarnik::settings {

void on_refresh_account_clicked(const StateHandle& state) {
  // The one refresh routine of the subscription page, kind 0.
  subscription::on_refresh_requested(state, 0);
}

LinkAddresses link_addresses() { return {api::web_base_address(), telegram_channel_address()}; }

}  // namespace zarnik::settings
