/*
 * Answers questions about the application state from the state and a time the caller passes in,
 * and resets two parts of it. The rules build on each other: the profile choice asks whether LTE
 * mode is in force, which asks whether the subscription is active, which parses the stored expiry
 * text.
 */
#include "core/state_rules.hpp"

#include <cctype>
#include <chrono>

namespace zarnik {
namespace {

// Reads exactly n digits at pos. The bounds are checked first, and out is left alone on failure.
bool digits(std::string_view t, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > t.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
    v = v * 10 + (t[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::optional<std::int64_t> parse_rfc3339_ms(std::string_view t) {
  int y, mo, d, h, mi, s;
  // The length test comes before the fixed positions are indexed; 19 characters cover the date and
  // time up to the seconds.
  if (!digits(t, 0, 4, y) || t.size() < 19 || t[4] != '-' || !digits(t, 5, 2, mo) || t[7] != '-' ||
      !digits(t, 8, 2, d) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !digits(t, 11, 2, h) ||
      t[13] != ':' || !digits(t, 14, 2, mi) || t[16] != ':' || !digits(t, 17, 2, s))
    return std::nullopt;
  std::size_t pos = 19;
  std::int64_t frac_ms = 0;
  if (pos < t.size() && t[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    // Digits past the third add nothing because scale reaches 0: ".1239" gives 100 + 20 + 3 = 123
    // ms, cut and not rounded.
    int scale = 100;
    while (pos < t.size() && std::isdigit(static_cast<unsigned char>(t[pos]))) {
      frac_ms += (t[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  std::int64_t offset_min = 0;
  if (pos < t.size() && (t[pos] == 'Z' || t[pos] == 'z')) {
    ++pos;
  } else if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) {
    int oh, om;
    if (!digits(t, pos + 1, 2, oh) || pos + 3 >= t.size() || t[pos + 3] != ':' || !digits(t, pos + 4, 2, om))
      return std::nullopt;
    offset_min = (t[pos] == '-' ? -1 : 1) * (oh * 60 + om);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != t.size()) return std::nullopt;
  using namespace std::chrono;
  year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  // ok() refuses dates such as 30 February. Second 60 is let through for leap seconds and counts
  // as the start of the next minute.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  std::int64_t days = sys_days(ymd).time_since_epoch().count();
  // The offset is subtracted to reach UTC: "1970-01-02T00:00:00+01:00" gives 86400 - 3600 = 82800
  // seconds.
  std::int64_t secs = days * 86400 + h * 3600 + mi * 60 + s - offset_min * 60;
  return secs * 1000 + frac_ms;
}

bool subscription_is_active(const AppState& state, std::uint64_t now_ms) {
  if (!state.session || !state.account) return false;
  const Account& a = *state.account;
  if (a.status != "active" || a.is_trial.value_or(false)) return false;
  if (!a.expires_at) return true;
  auto exp = parse_rfc3339_ms(*a.expires_at);
  return exp && *exp > static_cast<std::int64_t>(now_ms);
}

bool lte_mode_in_force(const AppState& state, std::uint64_t now_ms) {
  return state.settings.lte && subscription_is_active(state, now_ms);
}

// In LTE mode the saved choice is ignored and no ordinary profile stands in when the list has no
// LTE one. Otherwise the order is saved name, first automatic, first in the list, so a saved name
// that is gone falls through.
std::optional<Profile> choose_connect_profile(const AppState& state, std::uint64_t now_ms) {
  if (!state.profiles) return std::nullopt;
  const auto& list = *state.profiles;
  if (lte_mode_in_force(state, now_ms)) {
    for (const auto& p : list)
      if (p.lte && p.automatic) return p;
    for (const auto& p : list)
      if (p.lte) return p;
    return std::nullopt;
  }
  if (state.settings.selected_profile) {
    for (const auto& p : list)
      if (!p.lte && p.name == *state.settings.selected_profile) return p;
  }
  for (const auto& p : list)
    if (!p.lte && p.automatic) return p;
  for (const auto& p : list)
    if (!p.lte) return p;
  return std::nullopt;
}

void reset_process_picker(ProcessPickerState& picker) {
  picker.search_text.clear();
  picker.notice.clear();
  picker.processes = std::make_shared<const std::vector<RunningProcess>>();
  // Counted up, not zeroed, so a number taken before the reset no longer matches.
  ++picker.generation;
  picker.is_open = false;
  picker.loading = false;
}

}  // namespace zarnik

namespace zarnik::support {

void clear_support_conversation(SupportState& state) {
  state.history.reset();
  state.pending_message.reset();
  state.load_error.clear();
  state.send_error.clear();
}

}  // namespace zarnik::support
