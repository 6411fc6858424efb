#include "features/settings/settings.hpp"
#include "features/subscription/subscription.hpp"

#include "service/api_client.hpp"
#include "features/browser/browser.hpp"
#include "core/callbacks.hpp"
#include "features/session/session.hpp"

namespace zarnik::settings {

void on_refresh_account_clicked(const StateHandle& state) {
  // The one refresh routine of the subscription page, a quiet one.
  subscription::on_refresh_requested(state, RefreshMode::Quiet);
}

LinkAddresses link_addresses() { return {api::web_base_address(), telegram_channel_address()}; }

}  // namespace zarnik::settings
