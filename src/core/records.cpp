/*
 * Turns the stored records into JSON values and back, with the UUID and word conversions they rely
 * on. Writers build each object from its parts through the to_json overloads and small helpers for
 * optionals and lists. Readers start from a record with its struct defaults, overwrite the fields
 * whose keys are present, and test one shared ok flag at the end. A nested reader that returns
 * nothing clears the flag of the record around it, so one wrong type deep inside rejects
 * everything up to the root. Text enters and leaves through parse_json_text and json_text.
 */
#include "core/records.hpp"

#include <boost/json.hpp>

#include <cstdint>
#include <random>

namespace zarnik {
namespace json = boost::json;

namespace {

// Gives 0 to 15 for a hexadecimal digit of either case, so 'c' and 'C' both give 12. The -1 for
// any other character lets the caller detect it by sign.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each pair of digits makes one byte, high digit first: "3f" gives 3 * 16 + 15 = 63. The length
// check comes first because the loop indexes all 32 characters.
std::optional<Uuid> parse_plain_hex(std::string_view hex) {
  if (hex.size() != 32) return std::nullopt;
  Uuid u;
  for (std::size_t i = 0; i < 16; ++i) {
    int hi = hex_digit(hex[2 * i]);
    int lo = hex_digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    u.bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return u;
}

// Reading helpers: a missing key or null gives the default; a present key of another type fails.
struct Reader {
  // Borrowed, not copied: the JSON value must outlive the reader.
  const json::object& obj;
  // Only ever goes from true to false. Reads after a failure still run and may fill fields, so a
  // caller must test this before handing out the record.
  bool ok = true;

  // Treats null like a missing key, which is what makes the nulls written by opt read back as
  // empty optionals.
  const json::value* find(std::string_view key) const {
    auto it = obj.find(key);
    if (it == obj.end() || it->value().is_null()) return nullptr;
    return &it->value();
  }
  void get(std::string_view key, std::string& out) {
    if (auto* v = find(key)) {
      if (v->is_string()) out = std::string(v->get_string());
      else ok = false;
    }
  }
  void get(std::string_view key, std::optional<std::string>& out) {
    if (auto* v = find(key)) {
      if (v->is_string()) out = std::string(v->get_string());
      else ok = false;
    }
  }
  void get(std::string_view key, bool& out) {
    if (auto* v = find(key)) {
      if (v->is_bool()) out = v->get_bool();
      else ok = false;
    }
  }
  void get(std::string_view key, std::optional<bool>& out) {
    if (auto* v = find(key)) {
      if (v->is_bool()) out = v->get_bool();
      else ok = false;
    }
  }
  // Boost.JSON parses an integer as int64 when it fits and as uint64 only above that range, so
  // both kinds are checked: 5 arrives as int64, 2^63 as uint64. Negative numbers and doubles such
  // as 1.0 are refused.
  static std::optional<std::uint64_t> as_u64(const json::value& v) {
    if (v.is_uint64()) return v.get_uint64();
    if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
    return std::nullopt;
  }
  void get(std::string_view key, std::uint64_t& out) {
    if (auto* v = find(key)) {
      if (auto n = as_u64(*v)) out = *n;
      else ok = false;
    }
  }
  void get(std::string_view key, std::optional<std::uint64_t>& out) {
    if (auto* v = find(key)) {
      if (auto n = as_u64(*v)) out = *n;
      else ok = false;
    }
  }
  // Both bounds are inclusive. A number outside them fails the record just as a wrong type does;
  // it is not clamped.
  void get(std::string_view key, int& out, int lo, int hi) {
    if (auto* v = find(key)) {
      auto n = v->is_int64() ? std::optional<std::int64_t>(v->get_int64()) : std::nullopt;
      if (n && *n >= lo && *n <= hi) out = static_cast<int>(*n);
      else ok = false;
    }
  }
  // A string that is not a valid UUID fails in the same way as a value of another type.
  void get(std::string_view key, std::optional<Uuid>& out) {
    if (auto* v = find(key)) {
      std::optional<Uuid> u;
      if (v->is_string()) u = Uuid::parse_any(v->get_string());
      if (u) out = u;
      else ok = false;
    }
  }
  // The from argument is one of the record readers, returning an optional. When it returns
  // nothing, out keeps its old value and the enclosing record fails.
  template <class T, class F>
  void get_record(std::string_view key, T& out, F&& from) {
    if (auto* v = find(key)) {
      if (auto r = from(*v)) out = std::move(*r);
      else ok = false;
    }
  }
  // Overload resolution prefers this more specialised form for optional targets; a missing or null
  // key leaves them empty.
  template <class T, class F>
  void get_record(std::string_view key, std::optional<T>& out, F&& from) {
    if (auto* v = find(key)) {
      if (auto r = from(*v)) out = std::move(*r);
      else ok = false;
    }
  }
  // All or nothing: one element that from rejects, a null element included, fails the whole list.
  // Elements read before it remain in out, which is harmless only because callers drop the record
  // when ok is false.
  template <class T, class F>
  void get_list(std::string_view key, std::vector<T>& out, F&& from) {
    if (auto* v = find(key)) {
      if (!v->is_array()) {
        ok = false;
        return;
      }
      // A list that is present replaces what out held instead of adding to it; an absent key
      // leaves out as it was.
      out.clear();
      for (const auto& e : v->get_array()) {
        auto r = from(e);
        if (!r) {
          ok = false;
          return;
        }
        out.push_back(std::move(*r));
      }
    }
  }
};

// The opt overloads keep the key in the object even without a value, and find later reads that
// null as absent.
json::value opt(const std::optional<std::string>& s) {
  return s ? json::value(json::string(*s)) : json::value(nullptr);
}
json::value opt(const std::optional<std::uint64_t>& n) { return n ? json::value(*n) : json::value(nullptr); }
json::value opt(const std::optional<bool>& b) { return b ? json::value(*b) : json::value(nullptr); }
json::value opt(const std::optional<Uuid>& u) {
  return u ? json::value(json::string(u->to_string())) : json::value(nullptr);
}
template <class T>
json::value opt_record(const std::optional<T>& r) {
  return r ? to_json(*r) : json::value(nullptr);
}
// Keeps the order of the items; to_json is chosen by the element type.
template <class T>
json::array list(const std::vector<T>& items) {
  json::array a;
  a.reserve(items.size());
  for (const auto& i : items) a.push_back(to_json(i));
  return a;
}

}  // namespace

// ---- Uuid ----

std::string Uuid::to_hex() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(32);
  // High half first, the order parse_plain_hex expects: 0xA7 gives 'a' and then '7'.
  for (auto b : bytes) {
    s.push_back(kHex[b >> 4]);
    s.push_back(kHex[b & 15]);
  }
  return s;
}

std::string Uuid::to_string() const {
  // The groups have 8, 4, 4, 4 and 12 digits, hence the offsets 0, 8, 12, 16 and 20; 32 digits and
  // 4 hyphens make 36 characters.
  std::string h = to_hex();
  return h.substr(0, 8) + '-' + h.substr(8, 4) + '-' + h.substr(12, 4) + '-' + h.substr(16, 4) + '-' +
         h.substr(20);
}

std::optional<Uuid> Uuid::parse_hyphenated(std::string_view t) {
  // The size test must stay first: it short-circuits the indexing of shorter texts.
  if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return std::nullopt;
  std::string hex;
  hex.reserve(32);
  for (std::size_t i = 0; i < t.size(); ++i)
    if (i != 8 && i != 13 && i != 18 && i != 23) hex.push_back(t[i]);
  // Exactly 32 characters are left. A hyphen in any other place is still among them and is refused
  // there as a non-digit.
  return parse_plain_hex(hex);
}

// The length selects the form: 32 for plain digits, 36 hyphenated, 38 for 36 plus two braces, 45
// for the 9-character prefix plus 36. Any other length gives nothing.
std::optional<Uuid> Uuid::parse_any(std::string_view t) {
  if (t.size() == 32) return parse_plain_hex(t);
  if (t.size() == 36) return parse_hyphenated(t);
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') return parse_hyphenated(t.substr(1, 36));
  constexpr std::string_view kUrn = "urn:uuid:";
  if (t.size() == 45) {
    bool urn = true;
    // The prefix matches in either case. The cast to unsigned char is required, since std::tolower
    // is undefined for negative values other than EOF.
    for (std::size_t i = 0; i < kUrn.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(t[i])) != kUrn[i]) urn = false;
    if (urn) return parse_hyphenated(t.substr(kUrn.size()));
  }
  return std::nullopt;
}

Uuid Uuid::random_v4() {
  // One generator per thread, seeded on that thread's first call, so no lock is needed.
  thread_local std::mt19937_64 gen = [] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }();
  Uuid u;
  // Two 64-bit draws fill the 16 bytes, each split from its lowest byte upwards.
  for (std::size_t i = 0; i < 16; i += 8) {
    std::uint64_t r = gen();
    for (std::size_t j = 0; j < 8; ++j) u.bytes[i + j] = static_cast<std::uint8_t>(r >> (8 * j));
  }
  // Sets the version in the high half of byte 6 (0xAB becomes 0x4B) and the variant in the top two
  // bits of byte 8 (0xFF becomes 0xBF). This must follow the random fill, which would overwrite
  // it.
  u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x40);
  u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);
  return u;
}

std::string new_uuid_text() { return Uuid::random_v4().to_string(); }

// ---- enumerations ----

std::string_view routing_mode_word(RoutingMode mode) {
  // These words are the stored form and must match parse_routing_mode exactly. System leaves the
  // switch and shares the final return with any number outside the enumeration.
  switch (mode) {
    case RoutingMode::Exclude: return "exclude";
    case RoutingMode::Include: return "include";
    case RoutingMode::System: break;
  }
  return "system";
}

std::optional<RoutingMode> parse_routing_mode(std::string_view w) {
  if (w == "system") return RoutingMode::System;
  if (w == "exclude") return RoutingMode::Exclude;
  if (w == "include") return RoutingMode::Include;
  return std::nullopt;
}

std::string_view billing_section_word(BillingSection s) {
  switch (s) {
    case BillingSection::Renew: return "renew";
    case BillingSection::Traffic: return "traffic";
    case BillingSection::None: break;
  }
  return "none";
}

// The word "none" gives nothing, like an unknown word, so intent_from_json refuses an intent that
// carries it.
std::optional<BillingSection> parse_billing_section(std::string_view w) {
  if (w == "renew") return BillingSection::Renew;
  if (w == "traffic") return BillingSection::Traffic;
  return std::nullopt;
}

// Each word here has its counterpart in parse_payment_method; change them together, or a stored
// pending payment no longer reads back.
std::string_view payment_method_word(PaymentMethod m) {
  switch (m) {
    case PaymentMethod::FreekassaSbp: return "freekassa_sbp";
    case PaymentMethod::FreekassaCard: return "freekassa_card";
    case PaymentMethod::Heleket: return "heleket";
    case PaymentMethod::Balance: break;
  }
  return "balance";
}

std::optional<PaymentMethod> parse_payment_method(std::string_view w) {
  if (w == "balance") return PaymentMethod::Balance;
  if (w == "freekassa_sbp") return PaymentMethod::FreekassaSbp;
  if (w == "freekassa_card") return PaymentMethod::FreekassaCard;
  if (w == "heleket") return PaymentMethod::Heleket;
  return std::nullopt;
}

// Returns a copy, so changing the result does not touch the stored lists. With an unknown stored
// word the mode was read as System, and the result is empty.
std::vector<RoutedApplication> StoredRoutingLists::list_in_force() const {
  switch (mode) {
    case RoutingMode::Exclude: return excluded;
    case RoutingMode::Include: return included;
    case RoutingMode::System: break;
  }
  return {};
}

ProfileList make_profile_list(std::vector<Profile> profiles) {
  // The vector is moved into one shared const allocation; copying the returned pointer does not
  // copy the profiles.
  return std::make_shared<const std::vector<Profile>>(std::move(profiles));
}

// ---- writers ----

json::value to_json(const RoutedApplication& v) {
  return json::object{{"name", v.name}, {"path", v.path}};
}

json::value to_json(const StoredRoutingLists& v) {
  json::object o;
  // The unknown word wins over mode, so code that sets a new mode must also clear unknown_mode, or
  // the old word is written again.
  if (v.unknown_mode) o["mode"] = *v.unknown_mode;
  else o["mode"] = routing_mode_word(v.mode);
  o["excluded"] = list(v.excluded);
  o["included"] = list(v.included);
  return o;
}

// Boost.JSON objects keep insertion order, so the order of these assignments is the order of the
// keys in the text.
json::value to_json(const Settings& v) {
  json::object o;
  o["theme"] = v.theme;
  o["language"] = v.language;
  o["orbit_enabled"] = v.orbit_enabled;
  o["lte"] = v.lte;
  o["selected_profile"] = opt(v.selected_profile);
  o["app_routing"] = to_json(v.app_routing);
  return o;
}

json::value to_json(const Profile& v) {
  json::object o;
  o["name"] = v.name;
  o["country"] = v.country;
  o["config"] = v.config;
  o["automatic"] = v.automatic;
  o["lte"] = v.lte;
  return o;
}

json::value to_json(const ProfileCache& v) {
  json::object o;
  o["uri"] = v.uri;
  o["fetched_at_ms"] = v.fetched_at_ms;
  // The pointer may be null; it is then written as an empty array and reads back as an empty list.
  o["profiles"] = v.profiles ? list(*v.profiles) : json::array{};
  return o;
}

// Two kinds are bare strings, while Registered is an object with that single key and the device's
// UUID as its value. device_registration_from_json depends on exactly these shapes.
json::value to_json(const DeviceRegistration& v) {
  switch (v.kind) {
    case DeviceRegistration::Kind::Unregistered: return json::string("Unregistered");
    case DeviceRegistration::Kind::Registered:
      return json::object{{"Registered", v.device_id.to_string()}};
    case DeviceRegistration::Kind::Unknown: break;
  }
  return json::string("Unknown");
}

json::value to_json(const Device& v) {
  json::object o;
  o["id"] = v.id;
  o["name"] = v.name;
  o["platform"] = v.platform;
  o["bound"] = v.bound;
  return o;
}

json::value to_json(const Devices& v) {
  json::object o;
  o["used"] = v.used;
  o["limit"] = opt(v.limit);
  o["items"] = list(v.items);
  o["current"] = to_json(v.current);
  return o;
}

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

json::value to_json(const Intent& v) {
  json::object o;
  o["section"] = billing_section_word(v.section);
  o["option_id"] = v.option_id;
  o["method"] = payment_method_word(v.method);
  o["purchase_flow_id"] = v.purchase_flow_id;
  o["amount_minor"] = v.amount_minor;
  if (v.balance_minor) o["balance_minor"] = *v.balance_minor;
  return o;
}

json::value to_json(const Pending& v) {
  json::object o;
  o["intent"] = to_json(v.intent);
  o["checkout_id"] = opt(v.checkout_id);
  return o;
}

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

// ---- readers ----

std::optional<RoutedApplication> routed_application_from_json(const json::value& v) {
  if (!v.is_object()) return std::nullopt;
  Reader r{v.get_object()};
  RoutedApplication out;
  r.get("name", out.name);
  r.get("path", out.path);
  if (!r.ok) return std::nullopt;
  return out;
}

std::optional<StoredRoutingLists> routing_lists_from_json(const json::value& v) {
  if (!v.is_object()) return std::nullopt;
  Reader r{v.get_object()};
  StoredRoutingLists out;
  // Read by hand because an unfamiliar word must be kept, not refused. For "other", mode stays
  // System, unknown_mode becomes "other", and to_json writes "other" back. Only a value that is
  // not a string fails.
  if (auto* m = r.find("mode")) {
    if (!m->is_string()) return std::nullopt;
    if (auto mode = parse_routing_mode(m->get_string())) out.mode = *mode;
    else out.unknown_mode = std::string(m->get_string());
  }
  r.get_list("excluded", out.excluded, routed_application_from_json);
  r.get_list("included", out.included, routed_application_from_json);
  if (!r.ok) return std::nullopt;
  return out;
}

std::optional<Settings> settings_from_json(const json::value& v) {
  if (!v.is_object()) return std::nullopt;
  Reader r{v.get_object()};
  Settings out;
  // The full int range is allowed here so that an unfamiliar choice does not reject all settings:
  // 7 passes and becomes 0 below, whereas 3000000000 does not fit and fails the record.
  r.get("theme", out.theme, INT32_MIN, INT32_MAX);
  if (out.theme < 0 || out.theme > 2) out.theme = 0;  // an unknown choice follows the desktop
  r.get("language", out.language);
  r.get("orbit_enabled", out.orbit_enabled);
  r.get("lte", out.lte);
  r.get("selected_profile", out.selected_profile);
  r.get_record("app_routing", out.app_routing, routing_lists_from_json);
  if (!r.ok) return std::nullopt;
  return out;
}

std::optional<Profile> profile_from_json(const json::value& v) {
  if (!v.is_object()) return std::nullopt;
  Reader r{v.get_object()};
  Profile out;
  r.get("name", out.name);
  r.get("country", out.country);
  r.get("config", out.config);
  r.get("automatic", out.automatic);
  r.get("lte", out.lte);
  if (!r.ok) return std::nullopt;
  return out;
}

std::optional<ProfileCache> profile_cache_from_json(const json::value& v) {
  if (!v.is_object()) return std::nullopt;
  Reader r{v.get_object()};
  ProfileCache out;
  // The shared list is const, so entries are collected here and moved in at the end. A missing key
  // still yields an empty list, not a null pointer.
  std::vector<Profile> profiles;
  r.get("uri", out.uri);
  r.get("fetched_at_ms", out.fetched_at_ms);
  r.get_list("profiles", profiles, profile_from_json);
  if (!r.ok) return std::nullopt;
  out.profiles = make_profile_list(std::move(profiles));
  return out;
}

std::optional<DeviceRegistration> device_registration_from_json(const json::value& v) {
  DeviceRegistration out;
  if (v.is_string()) {
    // The default-constructed record already has the kind Unknown.
    if (v.get_string() == "Unknown") return out;
    if (v.get_string() == "Unregistered") {
      out.kind = DeviceRegistration::Kind::Unregistered;
      return out;
    }
    return std::nullopt;
  }
  // Exactly one key is accepted, so an object with "Registered" and anything beside it is refused.
  // The UUID may be in any form parse_any takes, but is written back hyphenated.
  if (v.is_object() && v.get_object().size() == 1) {
    auto* id = v.get_object().if_contains("Registered");
    if (id && id->is_string()) {
      if (auto u = Uuid::parse_any(id->get_string())) {
        out.kind = DeviceRegistration::Kind::Registered;
        out.device_id = *u;
        return out;
      }
    }
  }
  return std::nullopt;
}

std::optional<Device> device_from_json(const json::value& v) {
  if (!v.is_object()) return std::nullopt;
  Reader r{v.get_object()};
  Device out;
  r.get("id", out.id);
  r.get("name", out.name);
  r.get("platform", out.platform);
  r.get("bound", out.bound);
  // Unlike the other fields, id is mandatory: a missing, null or empty one refuses the device, and
  // through get_list the whole Devices record.
  if (!r.ok || out.id.empty()) return std::nullopt;
  return out;
}

std::optional<Devices> devices_from_json(const json::value& v) {
  if (!v.is_object()) return std::nullopt;
  Reader r{v.get_object()};
  Devices out;
  r.get("used", out.used);
  r.get("limit", out.limit);
  r.get_list("items", out.items, device_from_json);
  r.get_record("current", out.current, device_registration_from_json);
  if (!r.ok) return std::nullopt;
  return out;
}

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
  // A missing key leaves the default Devices: none used, no limit, no items, registration Unknown.
  r.get_record("devices", out.devices, devices_from_json);
  if (!r.ok) return std::nullopt;
  return out;
}

std::optional<Intent> intent_from_json(const json::value& v) {
  if (!v.is_object()) return std::nullopt;
  Reader r{v.get_object()};
  Intent out;
  // These two are required, since the struct defaults would otherwise turn a missing section or
  // method into Renew paid from the balance. The remaining fields may be missing and keep their
  // defaults.
  auto* section = r.find("section");
  auto* method = r.find("method");
  if (section == nullptr || method == nullptr || !section->is_string() || !method->is_string())
    return std::nullopt;
  auto s = parse_billing_section(section->get_string());
  auto m = parse_payment_method(method->get_string());
  if (!s || !m) return std::nullopt;
  out.section = *s;
  out.method = *m;
  r.get("option_id", out.option_id);
  r.get("purchase_flow_id", out.purchase_flow_id);
  r.get("amount_minor", out.amount_minor);
  r.get("balance_minor", out.balance_minor);
  if (!r.ok) return std::nullopt;
  return out;
}

std::optional<Pending> pending_from_json(const json::value& v) {
  if (!v.is_object()) return std::nullopt;
  Reader r{v.get_object()};
  // get_record accepts a missing key silently, which would leave a default intent in place; this
  // check makes the intent mandatory.
  auto* intent = r.find("intent");
  if (intent == nullptr) return std::nullopt;
  Pending out;
  r.get_record("intent", out.intent, intent_from_json);
  r.get("checkout_id", out.checkout_id);
  if (!r.ok) return std::nullopt;
  return out;
}

std::optional<Secrets> secrets_from_json(const json::value& v) {
  if (!v.is_object()) return std::nullopt;
  Reader r{v.get_object()};
  Secrets out;
  r.get("session", out.session);
  r.get("installation_secret", out.installation_secret);
  r.get("subscription", out.subscription);
  r.get("imported_subscription", out.imported_subscription);
  r.get("hwid", out.hwid);
  // The nested records are optional, but one that is present and malformed rejects the whole
  // Secrets, session and hwid included.
  r.get_record("profile_cache", out.profile_cache, profile_cache_from_json);
  r.get_record("account_cache", out.account_cache, account_from_json);
  r.get_record("pending_billing", out.pending_billing, pending_from_json);
  r.get("pending_whitelist_reset", out.pending_whitelist_reset);
  if (!r.ok) return std::nullopt;
  return out;
}

std::string json_text(const json::value& v) { return json::serialize(v); }

std::optional<json::value> parse_json_text(std::string_view text) {
  json::parse_options po;
  // Raises Boost.JSON's default nesting limit of 32 while still bounding it; deeper text is
  // reported as an error through ec.
  po.max_depth = 128;
  boost::system::error_code ec;
  // This overload reports malformed text through ec instead of throwing, and takes only a complete
  // document.
  json::value v = json::parse(text, ec, {}, po);
  if (ec) return std::nullopt;
  return v;
}

}  // namespace zarnik
