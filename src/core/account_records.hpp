#pragma once
// account.json: the installation's secrets with the caches they keep (account, profiles, the
// pending purchase), and the account record as the service sends it.
// JSON forms are compact, keys in declared order; an absent optional is written as null.
// Reading is lenient about missing keys (they take their defaults) and strict about types (a
// wrong type makes the whole file unreadable), except in the two caches, which the service
// gives again: a damaged `profile_cache` or `account_cache` is read as absent.
#include "core/billing_records.hpp"
#include "core/device_records.hpp"
#include "core/profile_records.hpp"
#include "core/uuid.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarnik {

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

// Each reader returns nothing when the value does not have the record's shape.
boost::json::value to_json(const Account& v);
boost::json::value to_json(const Secrets& v);
std::optional<Account> account_from_json(const boost::json::value& v);
// The keys of the caches it left out are added to `dropped` when it is given.
std::optional<Secrets> secrets_from_json(const boost::json::value& v, std::vector<std::string>* dropped = nullptr);

}  // namespace zarnik
