#pragma once
// The core's side of the locations page: the handlers of its window callbacks and the rows the
// render writes into `location-rows`. Handlers run on the main thread, lock the state briefly
// and request a refresh after unlocking.
#include "core/app_state.hpp"
#include "core/callbacks.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zarnik::locations {

// One entry of `location-rows` (roles countryCode, locationKey, displayName, pingText).
struct LocationRow {
  std::string country_code;
  std::string location_key;
  std::string display_name;
  std::string ping_text;
  friend bool operator==(const LocationRow&, const LocationRow&) = default;
};

// Role names of the rows, in field order.
inline constexpr const char* kLocationRowRoles[] = {"countryCode", "locationKey", "displayName", "pingText"};

// The name a location is shown by: the "automatic" text for the automatic profile,
// else the profile's name. `selected-location-name` uses the same, so the selection mark finds
// its row.
std::string display_name(const Profile& profile);

// The ping text of a profile name: milliseconds, no reply, checking, or empty.
std::string ping_text(const AppState& state, const std::string& profile_name);

// Whether a search text keeps a location: case-insensitive (full Unicode case folding)
// substring of the display name; an empty or blank search keeps everything.
bool matches_search(std::string_view display_name, std::string_view search);

// Whether a search text keeps a location: `matches_search` on its display name, or, for a
// location in a country, a substring of the country's name in `language` ("en", "ru") with case
// and accents ignored on both sides. The automatic choice is in no country.
bool location_matches_search(const Profile& profile, std::string_view display_name, std::string_view search,
                             std::string_view language);

// The rows of every stored profile of the current kind (LTE ones while LTE mode is in force,
// the others otherwise) that pass the search text in the interface language, in stored order.
std::vector<LocationRow> build_location_rows(const AppState& state, std::uint64_t now_ms);

// At least one stored profile of the current kind.
bool mode_has_locations(const AppState& state, std::uint64_t now_ms);

// Everything of the locations that the render writes, from one locked state.
struct LocationsRender {
  std::vector<LocationRow> rows;   // location-rows
  bool mode_has_locations = false; // the empty state's "search matched nothing"
  std::string selected_name;       // selected-location-name (the "automatic" text without a profile)
  std::string selected_country;    // selected-location-country, lower case
  std::string selected_ping_text;  // selected-location-ping-text
};
LocationsRender locations_render(const AppState& state, std::uint64_t now_ms);

// location-selected: in LTE mode only the notice "lte_server_automatic"; otherwise a key of a
// stored location of the current kind becomes the selected profile (saved, reconnected when
// connected, through start_vpn_reconnect); an unknown key changes nothing.
void on_location_selected(const StateHandle& state, std::string_view key);

// location-search-edited: stores the search text; the next render filters the rows by it.
void on_location_search_edited(const StateHandle& state, std::string_view text);

// check-ping-clicked: starts a ping round over the profiles of the current kind unless the
// state is closing or busy, a round runs, no profile is stored, or an account request other
// than a refresh runs.
void on_check_ping_clicked(const StateHandle& state);

// Fills the three handlers above (locationSelected, locationSearchEdited, checkPingClicked).
void install_handlers(CallbackHandlers& handlers);

}  // namespace zarnik::locations
