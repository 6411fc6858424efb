/*
 * Turns the stored profiles, ping results and search text into what the locations page shows, and
 * handles its three user actions. Rendering goes through locations_render, which reads the state
 * it is given and takes no lock. The handlers lock the state themselves, change it, unlock, and
 * then ask for a UI refresh or hand over to the reconnect or the ping round. LTE and other
 * profiles are kept apart: the mode in force decides which kind is listed and probed.
 */
#include "features/locations/locations.hpp"

#include "localization/tr.hpp"
#include "core/callbacks.hpp"
#include "features/connection/connection.hpp"
#include "core/state_rules.hpp"
#include "features/locations/ping/round.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/region.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace zarnik::locations {
namespace {

icu::UnicodeString folded(std::string_view text) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.foldCase(U_FOLD_CASE_DEFAULT);
  return u;
}

// Positions count UTF-16 units, so moveIndex32 steps over whole code points and a surrogate pair
// is not split. Text of white space alone comes out empty, which matches_search relies on.
icu::UnicodeString trimmed_white(icu::UnicodeString u) {
  int32_t start = 0, end = u.length();
  while (start < end && u_isUWhiteSpace(u.char32At(start))) start = u.moveIndex32(start, 1);
  while (end > start) {
    int32_t prev = u.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(u.char32At(prev))) break;
    end = prev;
  }
  return icu::UnicodeString(u, start, end - start);
}

// Case folded with the accents dropped: the canonical decomposition without its non-spacing marks.
icu::UnicodeString folded_bare(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  // Without the normalizer the accents stay, but the comparison still ignores case.
  if (U_FAILURE(status)) return icu::UnicodeString(text).foldCase(U_FOLD_CASE_DEFAULT);
  icu::UnicodeString decomposed = nfd->normalize(text, status);
  if (U_FAILURE(status)) decomposed = text;
  icu::UnicodeString out;
  // Decomposition splits an accented letter into its base and a mark of its own, and the loop
  // drops the mark: "São" becomes S, a, tilde, o and ends as "sao".
  for (int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
    const UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) out.append(c);
  }
  return out.foldCase(U_FOLD_CASE_DEFAULT);
}

// The name of the country of a two-letter region code in the language given; empty for a code
// that names no country.
icu::UnicodeString country_name(std::string_view code, std::string_view language) {
  if (code.size() != 2) return {};
  char region[3] = {0, 0, 0};
  for (std::size_t i = 0; i < 2; ++i) {
    const char c = code[i];
    if (c >= 'a' && c <= 'z') region[i] = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z') region[i] = c;
    else return {};
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Region* known = icu::Region::getInstance(region, status);
  // ICU regions include groupings and an unknown region besides territories, so a successful
  // look-up alone does not mean a country.
  if (U_FAILURE(status) || known == nullptr || known->getType() != URGN_TERRITORY) return {};
  icu::UnicodeString name;
  // The copy of the language is needed because a string_view need not end in a null, which the
  // Locale constructor expects.
  icu::Locale("", region).getDisplayCountry(icu::Locale(std::string(language).c_str()), name);
  return name;
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

std::string display_name(const Profile& profile) {
  return profile.automatic ? tr("automatic") : profile.name;
}

std::string ping_text(const AppState& state, const std::string& name) {
  auto it = state.pings.find(name);
  if (it == state.pings.end()) return {};
  switch (it->second.kind) {
    case PingState::Kind::Checking:
      return tr("ping_checking");
    case PingState::Kind::NoReply:
      return tr("ping_no_reply");
    case PingState::Kind::Millis:
      return tr_args("milliseconds_value", {{"value", std::to_string(it->second.ms)}});
  }
  // Reached for a kind outside the three cases; it shows nothing, like a name with no ping entry.
  return {};
}

bool matches_search(std::string_view name, std::string_view search) {
  auto needle = trimmed_white(folded(search));
  if (needle.isEmpty()) return true;
  return folded(name).indexOf(needle) >= 0;
}

bool location_matches_search(const Profile& profile, std::string_view name, std::string_view search,
                             std::string_view language) {
  if (matches_search(name, search)) return true;
  if (profile.automatic) return false;
  // A blank search has already returned true through matches_search. From here the country name
  // and the search both go through folded_bare, so "sao" finds a country spelled "São Tomé".
  const icu::UnicodeString country = country_name(profile.country, language);
  if (country.isEmpty()) return false;
  const icu::UnicodeString needle = folded_bare(
      trimmed_white(icu::UnicodeString::fromUTF8(icu::StringPiece(search.data(), static_cast<int32_t>(search.size())))));
  return folded_bare(country).indexOf(needle) >= 0;
}

std::vector<LocationRow> build_location_rows(const AppState& state, std::uint64_t now_ms) {
  std::vector<LocationRow> rows;
  if (!state.profiles) return rows;
  const bool lte = lte_mode_in_force(state, now_ms);
  const std::string_view language = current_language_code();
  for (const auto& p : *state.profiles) {
    if (p.lte != lte) continue;
    std::string name = display_name(p);
    if (!location_matches_search(p, name, state.location_search, language)) continue;
    // The key is the profile's own name and not the displayed text, because on_location_selected
    // compares against p.name and the pings are stored under it. The name is moved only here,
    // after the search has used it.
    rows.push_back(LocationRow{lower_ascii(p.country), p.name, std::move(name), ping_text(state, p.name)});
  }
  return rows;
}

// Ignores the search text, so true together with an empty row list means that the search hid
// everything.
bool mode_has_locations(const AppState& state, std::uint64_t now_ms) {
  if (!state.profiles) return false;
  const bool lte = lte_mode_in_force(state, now_ms);
  for (const auto& p : *state.profiles)
    if (p.lte == lte) return true;
  return false;
}

LocationsRender locations_render(const AppState& state, std::uint64_t now_ms) {
  LocationsRender r;
  r.rows = build_location_rows(state, now_ms);
  r.mode_has_locations = mode_has_locations(state, now_ms);
  // The selection does not come from the filtered rows, so a search that hides its row does not by
  // itself clear it. Without a profile the country and ping text stay empty.
  if (auto p = choose_connect_profile(state, now_ms)) {
    r.selected_name = display_name(*p);
    r.selected_country = lower_ascii(p->country);
    r.selected_ping_text = ping_text(state, p->name);
  } else {
    r.selected_name = tr("automatic");
  }
  return r;
}

void on_location_selected(const StateHandle& state, std::string_view key) {
  auto s = state->lock();
  const auto now_ms = wall_clock_ms();
  if (lte_mode_in_force(*s, now_ms)) {
    set_notice(*s, tr("lte_server_automatic"), NoticeKind::Plain);
    s.unlock();
    request_ui_refresh(state);
    return;
  }
  // LTE mode has returned above, so only profiles that are not LTE count; a key from an outdated
  // list leaves the settings untouched.
  bool found = false;
  if (s->profiles)
    for (const auto& p : *s->profiles)
      if (!p.lte && p.name == key) found = true;
  if (!found) return;
  // Copied before the change, since the reconnect is handed the settings as they were.
  Settings previous = s->settings;
  s->settings.selected_profile = std::string(key);
  s.unlock();
  start_vpn_reconnect(state, std::move(previous));
}

void on_location_search_edited(const StateHandle& state, std::string_view text) {
  auto s = state->lock();
  // Unchanged text ends here and costs no refresh.
  if (s->location_search == text) return;
  s->location_search = std::string(text);
  s.unlock();
  request_ui_refresh(state);
}

void on_check_ping_clicked(const StateHandle& state) {
  auto s = state->lock();
  if (s->closing || s->connection.busy() || s->pings_checking) return;
  if (!s->profiles || s->profiles->empty()) return;
  if (s->account_request_running && !s->account_busy) return;
  if (!state->executor) return;
  const bool lte = lte_mode_in_force(*s, wall_clock_ms());
  // The round gets copies, because the stored profiles may change once the lock is released.
  std::vector<Profile> taken;
  for (const auto& p : *s->profiles)
    if (p.lte == lte) taken.push_back(p);
  if (taken.empty()) return;
  // The round number, the refresh generation and the copied profiles are all taken under one lock,
  // so they describe the same state. Setting pings_checking under it too makes a second click
  // return early.
  const std::uint64_t round = ++s->ping_round;
  s->pings_checking = true;
  for (const auto& p : taken) s->pings[p.name] = PingState{PingState::Kind::Checking, 0};
  const std::uint64_t refresh_generation = s->refresh_generation;
  s.unlock();
  request_ui_refresh(state);
  ping::spawn_ping_round(state, std::move(taken), round, refresh_generation);
}

void install_handlers(CallbackHandlers& handlers) {
  handlers.location_selected = [](CallbackContext& c, const std::vector<CallbackArg>& args) {
    if (auto key = arg_text(args, 0)) on_location_selected(c.state, *key);
    return std::optional<std::string>{};
  };
  handlers.location_search_edited = [](CallbackContext& c, const std::vector<CallbackArg>& args) {
    if (auto text = arg_text(args, 0)) on_location_search_edited(c.state, *text);
    return std::optional<std::string>{};
  };
  handlers.check_ping_clicked = [](CallbackContext& c, const std::vector<CallbackArg>&) {
    on_check_ping_clicked(c.state);
    return std::optional<std::string>{};
  };
}

}  // namespace zarnik::locations
