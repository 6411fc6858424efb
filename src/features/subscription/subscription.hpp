#pragma once
// The core's side of the subscription page: the texts and device rows the render writes for it,
// and the handlers of its window callbacks. Handlers run on the main thread, lock the state
// briefly, start any network work as a task and request a refresh after unlocking.
#include "core/app_state.hpp"
#include "core/callbacks.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarnik::subscription {

// ---- texts ----

// The number part of a byte count in gigabytes (2^30 bytes): at most two decimals, trailing
// zeros and point removed, always "." as separator; a count that is not 0 but below 0.01 GB
// gives "< 0.01".
std::string gigabytes_number(std::uint64_t bytes);
// The number put into the catalog text "gigabytes_value".
std::string gigabytes_text(std::uint64_t bytes);

// The allowance left: never below 0.
std::uint64_t allowlist_left(const Account& account);

// A local date or date and time in one of the catalog's patterns (%d %m %Y %H %M %b %%);
// nothing when the time cannot be shown as a date.
std::optional<std::string> format_local_time(std::int64_t ms_since_epoch, std::string_view pattern);

// An account cached with status "active" and an expiry absent or later than now (an expiry that
// is not a date counts as passed). The allowlist reset asks for this.
bool account_active(const AppState& state, std::uint64_t now_ms);

// The link another device can import: the account's link once checked, while its status is
// exactly "active"; else empty.
std::string shareable_link(const Account& account);

// An active subscription for what the service hands out on it (a device code): the cached
// account's status exactly "active" with a link that passes the link check. Expiry dates are the
// service's to judge.
bool has_active_subscription(const AppState& state);

// subscription-available: a subscription link is stored, or an account is cached whose status is
// not "none", or whose status is "none" and which carries a subscription link.
bool subscription_available(const AppState& state);

// ---- device rows ----

// One row of `device-rows`.
struct DeviceRowItem {
  std::string kind;
  std::string id;
  std::string name;
  std::string platform;
  bool current = false;
  bool removable = false;
  friend bool operator==(const DeviceRowItem&, const DeviceRowItem&) = default;
};

// Role names of the rows, in field order (the device row widget reads isCurrent).
inline constexpr const char* kDeviceRowRoles[] = {"kind", "id", "name", "platform", "isCurrent", "removable"};

// The icon kind of a device ("windows", "android", "apple", ...): from the platform text, refined
// by the name for "apple-tv", "ubuntu" and "android-tv", from the name when the platform tells
// nothing, else "unknown".
std::string device_kind(std::string_view platform, std::string_view name);

// One row per device of the account: this installation's device first, the others in the
// service's order. Ids are compared as parsed UUIDs:
// a repeated device (the same UUID, or the same text where the id is not a UUID) is shown once,
// and a device whose id is not a UUID is never current and never removable.
std::vector<DeviceRowItem> build_device_rows(const Account& account);

// ---- the render ----

struct SubscriptionRender {
  std::string status_text;            // subscription-status-text
  std::string allowlist_usage_text;   // allowlist-usage-text
  std::string allowlist_remaining_text;
  bool allowlist_limit_reached = false;
  std::string devices_count_text;
  std::string account_title;
  std::string last_updated_text;      // subscription-last-updated-text
  bool available = false;             // subscription-available
  bool link_needed = false;           // subscription-link-needed
  bool link_shareable = false;        // subscription-link-shareable
  std::vector<DeviceRowItem> device_rows;
};
SubscriptionRender subscription_render(const AppState& state, std::uint64_t now_ms);

// ---- handlers ----

// refresh-account-clicked (kind 0) and retry-account-clicked (kind 1): without a session the
// installation and session step, else an account refresh of that kind for the session seen.
void on_refresh_requested(const StateHandle& state, RefreshMode mode);

// import-subscription-link: an invalid link gives the notice "invalid_subscription_link"; a valid
// one starts the import unless an account request, a sign-out, an operation or closing holds.
void on_import_subscription_link(const StateHandle& state, std::string_view link);

// manage-subscription-clicked with true: the allowlist-limit reset. Without an active
// subscription the notice "subscription_required"; otherwise the billing group is reset with
// its allowlist-reset flag set and the billing work starts through state->wiring.billing.
void on_allowlist_reset_requested(const StateHandle& state);

// remove-device-requested: only a device of the cached account, matched by parsed UUID, that
// is bound and not this installation; anything else is ignored.
void on_remove_device_requested(const StateHandle& state, std::string_view device_id);

// The subscription import task (started by on_import_subscription_link).
void spawn_subscription_import(const StateHandle& state, std::uint64_t session_generation,
                               std::uint64_t refresh_generation, std::string link, std::string hwid);

// Fills refreshAccountClicked, retryAccountClicked, importSubscriptionLink and
// removeDeviceRequested.
void install_handlers(CallbackHandlers& handlers);

}  // namespace zarnik::subscription
