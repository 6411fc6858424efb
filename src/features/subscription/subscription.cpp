/*
 * Turns the account and connection state into the subscription page's texts, flags and device
 * rows, and handles the page's requests. subscription_render builds its values from the state it
 * is given and changes nothing. The handlers check and mark the state under its lock, release it,
 * then start a task or a billing action. The device rows serve both sides: the removal handler
 * rebuilds them to decide whether a device may be removed, so page and handler follow the same
 * rule.
 */
#include "features/subscription/subscription.hpp"

#include "service/profiles.hpp"
#include "localization/tr.hpp"
#include "core/callbacks.hpp"
#include "features/session/session.hpp"
#include "core/state_rules.hpp"

#include <fmt/format.h>

#include <ctime>
#include <set>

namespace zarnik::subscription {
namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// Changes A to Z only, whatever the locale; the bytes of other UTF-8 characters pass through
// unchanged.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string trim_space(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// The key two devices are the same by: the parsed UUID, else the id text itself.
std::string device_key(const std::string& id) {
  // The prefixes keep the two sorts of key apart, so an id that is plain text can never equal a
  // UUID's hex form.
  if (auto u = Uuid::parse_any(id)) return "u:" + u->to_hex();
  return "t:" + id;
}

}  // namespace

std::string gigabytes_number(std::uint64_t bytes) {
  // Zero is answered first, or the next test would show it as "< 0.01". The 128-bit type is needed
  // because bytes * 100 overflows 64 bits from about 1.8e17 bytes. At the boundary, 10737418 bytes
  // give "< 0.01" and 10737419 give "0.01".
  if (bytes == 0) return "0";
  using u128 = unsigned __int128;
  // Below 0.01 GB exactly, before any rounding.
  if (static_cast<u128>(bytes) * 100 < kGiB) return "< 0.01";
  // Hundredths of a gigabyte, rounded half up; integer arithmetic keeps it exact and locale-free.
  const u128 hundredths = (static_cast<u128>(bytes) * 100 + kGiB / 2) / kGiB;
  const auto whole = static_cast<std::uint64_t>(hundredths / 100);
  const auto frac = static_cast<unsigned>(hundredths % 100);
  // 1.5 GB is 150 hundredths, so whole 1 and frac 50 give "1.5". 105 hundredths give "1.05", where
  // the padding keeps the zero, and 200 give "2".
  if (frac == 0) return fmt::format("{}", whole);
  if (frac % 10 == 0) return fmt::format("{}.{}", whole, frac / 10);
  return fmt::format("{}.{:02}", whole, frac);
}

std::string gigabytes_text(std::uint64_t bytes) {
  const std::string n = gigabytes_number(bytes);
  return tr_args("gigabytes_value", {{"value", n}});
}

std::uint64_t allowlist_left(const Account& a) {
  // Compared before subtracting, because the unsigned difference would wrap when more is used than
  // allowed.
  return a.whitelist_used >= a.whitelist_limit ? 0 : a.whitelist_limit - a.whitelist_used;
}

std::optional<std::string> format_local_time(std::int64_t ms, std::string_view pattern) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::int64_t secs = ms / 1000;
  // Division truncates toward zero, so times before 1970 need one step down: -1500 ms gives -1,
  // corrected to -2.
  if (ms < 0 && ms % 1000 != 0) --secs;
  const auto t = static_cast<std::time_t>(secs);
  // Catches a time_t too narrow for the value.
  if (static_cast<std::int64_t>(t) != secs) return std::nullopt;
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return std::nullopt;
  const int year = tm.tm_year + 1900;
  if (year < 1 || year > 9999) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A lone % at the end of the pattern is copied as it is.
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out.push_back(pattern[i]);
      continue;
    }
    switch (pattern[++i]) {
      case 'd': out += fmt::format("{:02}", tm.tm_mday); break;
      case 'm': out += fmt::format("{:02}", tm.tm_mon + 1); break;
      case 'Y': out += fmt::format("{:04}", year); break;
      case 'H': out += fmt::format("{:02}", tm.tm_hour); break;
      case 'M': out += fmt::format("{:02}", tm.tm_min); break;
      // English month names whatever the process locale says; the Russian pattern uses numbers.
      case 'b': out += kMonths[tm.tm_mon % 12]; break;
      case '%': out.push_back('%'); break;
      // An unknown code is kept as written, so "%x" comes out as "%x".
      default:
        out.push_back('%');
        out.push_back(pattern[i]);
    }
  }
  return out;
}

bool account_active(const AppState& s, std::uint64_t now_ms) {
  if (!s.account || s.account->status != "active") return false;
  if (!s.account->expires_at) return true;
  const auto exp = parse_rfc3339_ms(*s.account->expires_at);
  // An expiry equal to now already counts as passed, and so does one that cannot be parsed.
  return exp && *exp > static_cast<std::int64_t>(now_ms);
}

std::string shareable_link(const Account& a) {
  // The link is checked on every call, and the checked form is returned instead of the account's
  // raw text.
  if (a.status != "active" || !a.subscription_url) return {};
  auto checked = api::validate_subscription_link(*a.subscription_url);
  return checked ? checked.value() : std::string();
}

bool has_active_subscription(const AppState& s) { return s.account && !shareable_link(*s.account).empty(); }

bool subscription_available(const AppState& s) {
  // An imported link is enough by itself, with or without an account.
  if (s.imported_subscription) return true;
  return s.account && (s.account->status != "none" || s.account->subscription_url.has_value());
}

namespace {

// The kind one text names, or empty.
std::string kind_of_text(std::string_view text) {
  // The tests look for substrings, so their order decides. "Apple TV" also contains "apple" and
  // must be caught first, "Ubuntu Linux" must meet "ubuntu" before "linux", and a bare "tv" is
  // tried last because the more exact kinds contain it.
  const std::string p = lower_ascii(trim_space(text));
  auto has = [&p](std::string_view w) { return p.find(w) != std::string::npos; };
  const bool tv = has("tv");
  if (has("android")) return tv ? "android-tv" : "android";
  if (has("tvos") || has("apple tv") || has("appletv")) return "apple-tv";
  if (has("ios") || has("iphone") || has("ipad") || has("mac") || has("apple")) return "apple";
  if (has("windows")) return "windows";
  if (has("ubuntu")) return "ubuntu";
  if (has("linux")) return "linux";
  if (has("phone")) return "phone";
  if (has("tablet")) return "tablet";
  if (tv) return "tv";
  return {};
}

}  // namespace

std::string device_kind(std::string_view platform, std::string_view name) {
  // The platform leads and the name only refines it. Platform "iOS" with name "Apple TV" becomes
  // "apple-tv", and "Android" with "Living room TV" becomes "android-tv", but "Windows" with "My
  // iPad" stays "windows".
  std::string kind = kind_of_text(platform);
  const std::string by_name = kind_of_text(name);
  // The name refines a platform that does not tell these apart.
  if (kind == "apple" && by_name == "apple-tv") kind = by_name;
  if (kind == "linux" && by_name == "ubuntu") kind = by_name;
  if (kind == "android" && (by_name == "android-tv" || by_name == "tv")) kind = "android-tv";
  if (kind.empty()) kind = by_name;
  return kind.empty() ? std::string("unknown") : kind;
}

std::vector<DeviceRowItem> build_device_rows(const Account& account) {
  std::vector<DeviceRowItem> rows;
  std::set<std::string> seen;
  const auto& reg = account.devices.current;
  for (const auto& d : account.devices.items) {
    // The first of several equal devices wins; later ones are skipped even if their other fields
    // differ.
    if (!seen.insert(device_key(d.id)).second) continue;
    DeviceRowItem r;
    r.kind = device_kind(d.platform, d.name);
    r.id = d.id;
    r.name = trim_space(d.name);
    if (r.name.empty()) r.name = tr("device_default_name");
    r.platform = d.platform;
    const auto parsed = Uuid::parse_any(d.id);
    // Parsed values are compared, so a different spelling of the same UUID still matches. The
    // registration's id is read only in the Registered state.
    r.current = parsed && reg.kind == DeviceRegistration::Kind::Registered && *parsed == reg.device_id;
    // The current device is excluded here, so this installation cannot be removed from its own
    // list.
    r.removable = parsed.has_value() && d.bound && !r.current;
    rows.push_back(std::move(r));
  }
  // This installation's device first, the others in the service's order.
  std::vector<DeviceRowItem> ordered;
  ordered.reserve(rows.size());
  for (auto& r : rows)
    if (r.current) ordered.push_back(std::move(r));
  // The flag is still readable in rows moved out by the first loop, because moving a bool copies
  // it; those rows are skipped.
  for (auto& r : rows)
    if (!r.current) ordered.push_back(std::move(r));
  return ordered;
}

SubscriptionRender subscription_render(const AppState& s, std::uint64_t now_ms) {
  SubscriptionRender v;
  if (account_active(s, now_ms)) {
    // Stays empty when the account has no expiry or the date cannot be shown; the plain "active"
    // text is used then.
    std::optional<std::string> date;
    if (s.account->expires_at)
      if (auto ms = parse_rfc3339_ms(*s.account->expires_at))
        date = format_local_time(*ms, tr("subscription_date_format"));
    v.status_text = date ? tr_args("subscription_expires_at", {{"date", *date}}) : tr("subscription_active");
  } else {
    v.status_text = tr("subscription_inactive");
  }
  // Before any account arrives the account buttons still carry a name.
  v.account_title = tr("account_default");
  if (s.account) {
    const Account& a = *s.account;
    const std::string used = gigabytes_text(a.whitelist_used);
    const std::string limit = gigabytes_text(a.whitelist_limit);
    v.allowlist_usage_text = tr_args("subscription_allowlist_usage", {{"used", used}, {"limit", limit}});
    v.allowlist_remaining_text = gigabytes_text(allowlist_left(a));
    // A limit of 0 counts as reached even with nothing used, which agrees with allowlist_left
    // giving 0.
    v.allowlist_limit_reached = a.whitelist_limit <= a.whitelist_used;
    const std::string count = fmt::format("{}", a.devices.used);
    v.devices_count_text =
        a.devices.limit ? tr_args("devices_with_count", {{"used", count}, {"limit", fmt::format("{}", *a.devices.limit)}})
                        : tr_args("devices_with_count_unlimited", {{"used", count}});
    if (!a.email.empty()) v.account_title = a.email;
    else v.account_title = tr(a.telegram_linked ? "account_telegram_default" : "account_default");
    v.device_rows = build_device_rows(a);
    v.link_shareable = !shareable_link(a).empty();
  }
  // The bound keeps the cast to a signed number from turning a huge value negative.
  if (s.profile_cache_time_ms && *s.profile_cache_time_ms <= static_cast<std::uint64_t>(INT64_MAX))
    if (auto when = format_local_time(static_cast<std::int64_t>(*s.profile_cache_time_ms),
                                      tr("subscription_datetime_format")))
      v.last_updated_text = tr_args("subscription_last_updated", {{"datetime", *when}});
  v.available = subscription_available(s);
  const auto& c = s.connection;
  const bool idle = !s.account_request_running && !s.signing_out && !c.busy() && !s.closing;
  // The page asks for a link only when a session is held, nothing is running or connected, and
  // there is no other way to connect: no imported link, no profile to choose and no link on the
  // account.
  v.link_needed = s.session && idle && !c.connected() && !s.imported_subscription &&
                  !choose_connect_profile(s, now_ms) && !(s.account && s.account->subscription_url);
  return v;
}

// ---- handlers ----

void on_refresh_requested(const StateHandle& state, RefreshMode mode) {
  // Holds the generation instead of a plain yes or no, so the refresh can be tied to the session
  // seen under the lock.
  std::optional<std::uint64_t> session;
  {
    auto s = state->lock();
    // No second account request while one runs, and none while closing.
    if (s->account_request_running || s->closing) return;
    if (s->session) session = s->session_generation;
  }
  if (!session) {
    start_session_task(state);
    return;
  }
  // The lock was let go: a sign-out may have ended this session meanwhile.
  start_account_refresh_for_session(state, mode, *session);
}

void on_import_subscription_link(const StateHandle& state, std::string_view link) {
  // Checked before the lock is taken; from here on the checked form of the link is used, not the
  // caller's text.
  auto checked = api::validate_subscription_link(link);
  if (!checked) {
    {
      auto s = state->lock();
      set_notice(*s, tr("invalid_subscription_link"), NoticeKind::Plain);
    }
    request_ui_refresh(state);
    return;
  }
  std::uint64_t sg = 0;
  std::uint64_t rg = 0;
  {
    auto s = state->lock();
    if (s->closing || s->account_request_running || s->signing_out || s->connection.busy() || !state->executor)
      return;
    // Set under the lock that made the check, so a second import or refresh finds it and stops.
    s->account_request_running = true;
    s->refresh_mode = RefreshMode::Quiet;
    s->refresh_started_at = Clock::now();
    put_status_text(*s, {});
    // Makes results of an earlier refresh outdated: a task that holds 7 finds 8 and drops what it
    // fetched. Both numbers are read after the step, so the import carries the new one.
    ++s->refresh_generation;
    sg = s->session_generation;
    rg = s->refresh_generation;
  }
  std::string hwid;
  // A failed snapshot does not stop the import; the id is then left empty.
  if (auto snapshot = state->secrets().snapshot()) hwid = snapshot->hwid;
  request_ui_refresh(state);
  spawn_subscription_import(state, sg, rg, std::move(checked.value()), std::move(hwid));
}

void on_allowlist_reset_requested(const StateHandle& state) {
  bool chosen = false;
  {
    auto s = state->lock();
    // A reference into the shared state, so it is valid only while the lock is held.
    const auto& b = s->billing;
    if (!s->session || s->closing || s->account_request_running || s->signing_out || s->request_pending ||
        b.action_running || b.catalog_loading || b.reset_running)
      return;
    if (!account_active(*s, wall_clock_ms())) {
      set_notice(*s, tr("subscription_required"), NoticeKind::Plain);
      // Let go by hand, since the guard would otherwise last through the refresh request.
      s.unlock();
      request_ui_refresh(state);
      return;
    }
    // A fresh billing group for the reset; the chosen section and the stored purchase stay.
    BillingState fresh;
    // Everything kept must be copied before the assignment below, because b refers to the very
    // group that is replaced.
    fresh.section = b.section;
    fresh.pending = b.pending;
    chosen = b.section != BillingSection::None;
    s->billing = std::move(fresh);
  }
  request_ui_refresh(state);
  const BillingActions& billing = state->wiring.billing;
  // With no section chosen the reset is opened first; otherwise the flow starts directly. An
  // action that is not wired is skipped.
  if (!chosen) {
    if (billing.open_reset) billing.open_reset(state);
  } else if (billing.start_flow) {
    billing.start_flow(state, BillingMode::CheckPayment);
  }
}

void on_remove_device_requested(const StateHandle& state, std::string_view device_id) {
  // Text that is not a UUID is refused before the state is locked.
  const auto wanted = Uuid::parse_any(device_id);
  if (!wanted) return;
  std::optional<std::string> id;
  {
    auto s = state->lock();
    if (!s->account) return;
    for (const auto& row : build_device_rows(*s->account)) {
      const auto parsed = Uuid::parse_any(row.id);
      if (parsed && *parsed == *wanted) {
        if (row.removable) id = row.id;
        // The rows hold a UUID once at most, so no later row can match, even when this one is not
        // removable.
        break;
      }
    }
  }
  // The removal sends the canonical form of the parsed id.
  if (id) start_remove_device(state, *id);
}

// Refresh and retry share one handler and differ in the mode they pass. The link and device
// callbacks do nothing when their text argument is missing.
void install_handlers(CallbackHandlers& handlers) {
  using Args = std::vector<CallbackArg>;
  handlers.refresh_account_clicked = [](CallbackContext& c, const Args&) {
    on_refresh_requested(c.state, RefreshMode::Quiet);
    return std::optional<std::string>();
  };
  handlers.retry_account_clicked = [](CallbackContext& c, const Args&) {
    on_refresh_requested(c.state, RefreshMode::Retry);
    return std::optional<std::string>();
  };
  handlers.import_subscription_link = [](CallbackContext& c, const Args& a) {
    if (auto link = arg_text(a, 0)) on_import_subscription_link(c.state, *link);
    return std::optional<std::string>();
  };
  handlers.remove_device_requested = [](CallbackContext& c, const Args& a) {
    if (auto id = arg_text(a, 0)) on_remove_device_requested(c.state, *id);
    return std::optional<std::string>();
  };
}

}  // namespace zarnik::subscription
