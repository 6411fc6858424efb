/*
 * Turns the account and the stored secrets into JSON and back. Writing and reading are mirror
 * images: a key spelled differently on one side would lose its field on the next load. Reading
 * goes through one Reader per object, whose `ok` flag is checked once after the last field, so a
 * half-filled record is never handed out. An account is also stored inside the secrets as a cache,
 * and passes through the same pair of functions there.
 */
#include "core/account_records.hpp"

#include "core/json_fields.hpp"

namespace zarnik {
using namespace stored_json;

json::value to_json(const Account& v) {
  json::object o;
  o["email"] = v.email;
  o["website_linked"] = v.website_linked;
  o["telegram_linked"] = v.telegram_linked;
  o["telegram_username"] = opt(v.telegram_username);
  o["status"] = v.status;
  o["is_trial"] = opt(v.is_trial);
  o["expires_at"] = opt(v.expires_at);
  o["subscription_url"] = opt(v.subscription_url);
  o["whitelist_used"] = v.whitelist_used;
  o["whitelist_limit"] = v.whitelist_limit;
  o["devices"] = to_json(v.devices);
  return o;
}

// A field added here needs its line in secrets_from_json too, or it is written and never read
// back.
json::value to_json(const Secrets& v) {
  json::object o;
  o["session"] = opt(v.session);
  o["installation_secret"] = opt(v.installation_secret);
  o["subscription"] = opt(v.subscription);
  o["imported_subscription"] = opt(v.imported_subscription);
  o["hwid"] = v.hwid;
  o["profile_cache"] = opt_record(v.profile_cache);
  o["account_cache"] = opt_record(v.account_cache);
  o["pending_billing"] = opt_record(v.pending_billing);
  o["pending_whitelist_reset"] = opt(v.pending_whitelist_reset);
  return o;
}

// None for a value that is not an object or when the reader has flagged a field.
std::optional<Account> account_from_json(const json::value& v) {
  if (!v.is_object()) return std::nullopt;
  Reader r{v.get_object()};
  Account out;
  r.get("email", out.email);
  r.get("website_linked", out.website_linked);
  r.get("telegram_linked", out.telegram_linked);
  r.get("telegram_username", out.telegram_username);
  r.get("status", out.status);
  r.get("is_trial", out.is_trial);
  r.get("expires_at", out.expires_at);
  r.get("subscription_url", out.subscription_url);
  r.get("whitelist_used", out.whitelist_used);
  r.get("whitelist_limit", out.whitelist_limit);
  r.get_record("devices", out.devices, devices_from_json);
  if (!r.ok) return std::nullopt;
  return out;
}

// The two caches are read with get_cache, the only calls given `dropped`. The pending billing goes
// through get_record instead, as the account's devices do, and has no part in that list.
std::optional<Secrets> secrets_from_json(const json::value& v, std::vector<std::string>* dropped) {
  if (!v.is_object()) return std::nullopt;
  Reader r{v.get_object()};
  Secrets out;
  r.get("session", out.session);
  r.get("installation_secret", out.installation_secret);
  r.get("subscription", out.subscription);
  r.get("imported_subscription", out.imported_subscription);
  r.get("hwid", out.hwid);
  r.get_cache("profile_cache", out.profile_cache, profile_cache_from_json, dropped);
  r.get_cache("account_cache", out.account_cache, account_from_json, dropped);
  r.get_record("pending_billing", out.pending_billing, pending_from_json);
  r.get("pending_whitelist_reset", out.pending_whitelist_reset);
  if (!r.ok) return std::nullopt;
  return out;
}

}  // namespace zarnik
