#pragma once
// The stored records of settings.json and account.json and the service records they cache.
// JSON forms are compact, keys in declared order; an absent optional is written as null
// (except `balance_minor`, which is left out). Reading is lenient about missing keys (they
// take their defaults) and strict about types (a wrong type makes the whole file unreadable).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

namespace zarnik {

// A 128-bit UUID. Parsed strictly; made only as random version 4.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // 36-character hyphenated lower-case form.
  std::string to_string() const;
  // 32 lower-case hexadecimal digits, no hyphens.
  std::string to_hex() const;
  // Hyphenated only (the form this client writes).
  static std::optional<Uuid> parse_hyphenated(std::string_view text);
  // Any standard form: 32 hex digits, hyphenated, braced, or "urn:uuid:"; either case.
  static std::optional<Uuid> parse_any(std::string_view text);
  static Uuid random_v4();
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

// A fresh random version-4 UUID in the 36-character hyphenated form.
std::string new_uuid_text();

enum class RoutingMode : int { System = 0, Exclude = 1, Include = 2 };
std::string_view routing_mode_word(RoutingMode mode);
std::optional<RoutingMode> parse_routing_mode(std::string_view word);

struct RoutedApplication {
  std::string name;
  std::string path;
  friend bool operator==(const RoutedApplication&, const RoutedApplication&) = default;
};

struct StoredRoutingLists {
  RoutingMode mode = RoutingMode::System;
  std::vector<RoutedApplication> excluded;
  std::vector<RoutedApplication> included;
  // A stored mode word this client does not know: read as "system", written back unchanged
  // until the user picks a mode.
  std::optional<std::string> unknown_mode;
  friend bool operator==(const StoredRoutingLists&, const StoredRoutingLists&) = default;
  // The list in force for the mode: excluded, included, or empty for "system".
  std::vector<RoutedApplication> list_in_force() const;
};

// ThemeChoice: 0 follow the desktop, 1 light, 2 dark.
struct Settings {
  int theme = 0;
  std::string language = "system";
  bool orbit_enabled = true;
  bool lte = false;
  std::optional<std::string> selected_profile;
  StoredRoutingLists app_routing;
  friend bool operator==(const Settings&, const Settings&) = default;
};

struct Profile {
  std::string name;
  std::string country;
  std::string config;  // the whole proxy-engine configuration as compact JSON text
  bool automatic = false;
  bool lte = false;
  friend bool operator==(const Profile&, const Profile&) = default;
};

// Shared read-only by whoever holds it.
using ProfileList = std::shared_ptr<const std::vector<Profile>>;
ProfileList make_profile_list(std::vector<Profile> profiles = {});

struct ProfileCache {
  std::string uri;
  std::uint64_t fetched_at_ms = 0;
  ProfileList profiles = make_profile_list();
};

struct DeviceRegistration {
  enum class Kind { Unknown, Unregistered, Registered };
  Kind kind = Kind::Unknown;
  Uuid device_id{};  // meaningful only for Registered
  friend bool operator==(const DeviceRegistration&, const DeviceRegistration&) = default;
};

struct Device {
  std::string id;
  std::string name;
  std::string platform;
  bool bound = false;
  friend bool operator==(const Device&, const Device&) = default;
};

struct Devices {
  std::uint64_t used = 0;
  std::optional<std::uint64_t> limit;
  std::vector<Device> items;
  DeviceRegistration current;
  friend bool operator==(const Devices&, const Devices&) = default;
};

struct Account {
  std::string email;
  bool website_linked = false;
  bool telegram_linked = false;
  std::optional<std::string> telegram_username;
  std::string status = "none";
  std::optional<bool> is_trial;
  std::optional<std::string> expires_at;
  std::optional<std::string> subscription_url;
  std::uint64_t whitelist_used = 0;
  std::uint64_t whitelist_limit = 0;
  Devices devices;
  friend bool operator==(const Account&, const Account&) = default;
};

// BillingSection: renew 0, traffic 1, none 2.
enum class BillingSection : int { Renew = 0, Traffic = 1, None = 2 };
std::string_view billing_section_word(BillingSection section);  // "renew", "traffic", "none"
std::optional<BillingSection> parse_billing_section(std::string_view word);

// PaymentMethod codes 0..3.
enum class PaymentMethod : int { Balance = 0, FreekassaSbp = 1, FreekassaCard = 2, Heleket = 3 };
std::string_view payment_method_word(PaymentMethod method);
std::optional<PaymentMethod> parse_payment_method(std::string_view word);

struct Intent {
  BillingSection section = BillingSection::Renew;
  std::string option_id;
  PaymentMethod method = PaymentMethod::Balance;
  std::string purchase_flow_id;  // 32 lower-case hex digits
  std::uint64_t amount_minor = 0;
  std::optional<std::uint64_t> balance_minor;
  friend bool operator==(const Intent&, const Intent&) = default;
};

struct Pending {
  Intent intent;
  std::optional<Uuid> checkout_id;
  friend bool operator==(const Pending&, const Pending&) = default;
};

struct Secrets {
  std::optional<std::string> session;
  std::optional<std::string> installation_secret;
  std::optional<std::string> subscription;
  std::optional<std::string> imported_subscription;
  std::string hwid;
  std::optional<ProfileCache> profile_cache;
  std::optional<Account> account_cache;
  std::optional<Pending> pending_billing;
  std::optional<Uuid> pending_whitelist_reset;
};

// ---- JSON forms ----
// Each reader returns nothing when the value does not have the record's shape.
boost::json::value to_json(const RoutedApplication& v);
boost::json::value to_json(const StoredRoutingLists& v);
boost::json::value to_json(const Settings& v);
boost::json::value to_json(const Profile& v);
boost::json::value to_json(const ProfileCache& v);
boost::json::value to_json(const DeviceRegistration& v);
boost::json::value to_json(const Device& v);
boost::json::value to_json(const Devices& v);
boost::json::value to_json(const Account& v);
boost::json::value to_json(const Intent& v);
boost::json::value to_json(const Pending& v);
boost::json::value to_json(const Secrets& v);

std::optional<RoutedApplication> routed_application_from_json(const boost::json::value& v);
std::optional<StoredRoutingLists> routing_lists_from_json(const boost::json::value& v);
std::optional<Settings> settings_from_json(const boost::json::value& v);
std::optional<Profile> profile_from_json(const boost::json::value& v);
std::optional<ProfileCache> profile_cache_from_json(const boost::json::value& v);
std::optional<DeviceRegistration> device_registration_from_json(const boost::json::value& v);
std::optional<Device> device_from_json(const boost::json::value& v);
std::optional<Devices> devices_from_json(const boost::json::value& v);
std::optional<Account> account_from_json(const boost::json::value& v);
std::optional<Intent> intent_from_json(const boost::json::value& v);
std::optional<Pending> pending_from_json(const boost::json::value& v);
std::optional<Secrets> secrets_from_json(const boost::json::value& v);

// Compact text of a JSON value (keys in insertion order).
std::string json_text(const boost::json::value& v);
// Parses a whole text with the depth limit 128; nothing on any syntax error or trailing data.
std::optional<boost::json::value> parse_json_text(std::string_view text);

}  // namespace zarnik

namespace zarnik {

// ---- service records kept in AppState (read from the service by the API client) ----

struct Offer {
  std::string id;
  std::uint64_t amount_minor = 0;
  std::optional<std::uint64_t> days;
  std::optional<std::uint64_t> devices;
  std::optional<std::uint64_t> gigabytes;
  friend bool operator==(const Offer&, const Offer&) = default;
};

struct ResetAllowance {
  std::uint64_t credits = 0;
  bool can_use = false;
  std::uint64_t used_bytes = 0;
  std::uint64_t limit_bytes = 0;
  std::optional<std::string> reset_at;
  friend bool operator==(const ResetAllowance&, const ResetAllowance&) = default;
};

struct Catalog {
  std::uint64_t balance_minor = 0;
  std::vector<Offer> options;
  std::vector<PaymentMethod> payment_methods;
  bool personal_terms = false;
  std::optional<std::string> unavailable_reason;
  bool split_balance_supported = false;
  std::optional<ResetAllowance> whitelist_reset;
  friend bool operator==(const Catalog&, const Catalog&) = default;
};

struct Checkout {
  std::optional<Uuid> checkout_id;
  std::string status;
  std::optional<std::string> payment_status;
  std::uint64_t amount_minor = 0;
  std::string currency;
  std::optional<std::string> pay_url;
  bool credited_to_balance = false;
  friend bool operator==(const Checkout&, const Checkout&) = default;
};

struct SupportMessage {
  std::uint64_t id = 0;
  std::string role;  // "support" or "customer"
  std::string text;
  std::string createdAt;
  friend bool operator==(const SupportMessage&, const SupportMessage&) = default;
};

struct SupportHistory {
  std::string status;
  std::optional<std::uint64_t> ticketId;
  std::vector<SupportMessage> messages;
  bool hasMore = false;
  bool blocked = false;
  friend bool operator==(const SupportHistory&, const SupportHistory&) = default;
};

}  // namespace zarnik
