#pragma once
// The Settings page's side of the core: the account row's refresh and the addresses that its
// link rows hand to open-url.
#include "core/app_state.hpp"

#include <string>

namespace zarnik::settings {

// refresh-account-clicked: the account refresh when a session is stored, else the installation
// and session step; neither starts while an account request runs.
void on_refresh_account_clicked(const StateHandle& state);

// The two outside addresses of the More card.
struct LinkAddresses {
  std::string website;           // the service's main page
  std::string telegram_channel;  // the news channel on Telegram's short-link host
};
LinkAddresses link_addresses();

}  // namespace zarnik::settings
