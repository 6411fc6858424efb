/*
 * Edits the lists of applications that routing includes or excludes, and answers the window's
 * events for them. The list edits, the picker's listed marks and the reconnect test share one rule
 * for when two paths name the same program. Handlers check and change the state under its lock,
 * and release it before they start a settings save or ask for a UI refresh. Opening the picker
 * starts a load tagged with the picker's generation, whose result is dropped if the picker has
 * since closed or its generation has changed.
 */
#include "features/routing/routing.hpp"

#include "localization/tr.hpp"
#include "core/callbacks.hpp"
#include "core/lifecycle.hpp"
#include "core/state_rules.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <limits>

namespace zarnik::routing {
namespace {

icu::UnicodeString lower(std::string_view text) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  return u;
}

std::string utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Folds ASCII letters only; other bytes must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Trimmed of Unicode white space, then lower-cased.
icu::UnicodeString search_needle(std::string_view search) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(search.data(), static_cast<int32_t>(search.size())));
  // The indexes count UTF-16 units, so char32At and moveIndex32 step over a surrogate pair as one
  // character. Text of white space alone leaves start equal to end and gives an empty needle,
  // which turns the filter off.
  int32_t start = 0, end = u.length();
  while (start < end && u_isUWhiteSpace(u.char32At(start))) start = u.moveIndex32(start, 1);
  while (end > start) {
    const int32_t prev = u.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(u.char32At(prev))) break;
    end = prev;
  }
  icu::UnicodeString t(u, start, end - start);
  t.toLower(icu::Locale::getRoot());
  return t;
}

bool contains(const icu::UnicodeString& hay, const icu::UnicodeString& needle) {
  return hay.indexOf(needle) >= 0;
}

}  // namespace

// Include mode edits the included list and Exclude mode the excluded one, whatever list_kind says;
// list_kind decides only in System mode. The reference points into `lists`, so use it only while
// the state's lock is held.
std::vector<RoutedApplication>& edited_routing_list(StoredRoutingLists& lists, AppListKind list_kind) {
  if (lists.mode == RoutingMode::Include || (lists.mode == RoutingMode::System && list_kind == AppListKind::Included))
    return lists.included;
  return lists.excluded;
}

const std::vector<RoutedApplication>& edited_routing_list(const StoredRoutingLists& lists, AppListKind list_kind) {
  // The cast lets both overloads share one choice; nothing is modified, and the result is const
  // again for the caller.
  return edited_routing_list(const_cast<StoredRoutingLists&>(lists), list_kind);
}

// Turns slashes into backslashes and strips the long-path prefix, so that both spellings of a path
// compare equal: "\\?\C:\a.exe" becomes "C:\a.exe".
std::string normalize_application_path(std::string_view path) {
  std::string s(path);
  for (char& c : s)
    if (c == '/') c = '\\';
  // Must come before the shorter prefix: "\\?\UNC\srv\share" becomes "\\srv\share" here, while
  // dropping just four characters would leave "UNC\srv\share", which does not count as absolute.
  if (s.size() >= 8 && ascii_iequal(std::string_view(s).substr(0, 8), "\\\\?\\UNC\\"))
    return "\\\\" + s.substr(8);
  if (s.size() >= 4 && s.compare(0, 4, "\\\\?\\") == 0) return s.substr(4);
  return s;
}

// Expects backslashes, so normalize first. "C:\a" passes and "C:a" does not; a network path needs
// a non-empty server and share, so "\\srv\share" passes while "\\srv" and "\\srv\" fail. A NUL
// byte anywhere fails.
bool is_absolute_application_path(std::string_view p) {
  if (p.empty() || p.find('\0') != std::string_view::npos) return false;
  if (p.size() >= 3 && ascii_letter(p[0]) && p[1] == ':' && p[2] == '\\') return true;
  if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') {
    const std::string_view rest = p.substr(2);
    const auto sep = rest.find('\\');
    if (sep == std::string_view::npos || sep == 0) return false;
    const std::string_view share = rest.substr(sep + 1);
    const auto end = share.find('\\');
    return (end == std::string_view::npos ? share.size() : end) > 0;
  }
  return false;
}

// Compares normalized paths without regard to case. A path that is not absolute matches nothing,
// not even an identical text.
bool same_application_path(std::string_view a, std::string_view b) {
  const std::string na = normalize_application_path(a);
  const std::string nb = normalize_application_path(b);
  if (!is_absolute_application_path(na) || !is_absolute_application_path(nb)) return false;
  return utf8(lower(na)) == utf8(lower(nb));
}

// Removes the application if its path is already listed, otherwise appends it. An empty result
// means the list changed; a text is the reason for refusal, and the list is then as before.
std::optional<std::string> toggle_routed_application(StoredRoutingLists& lists, AppListKind list_kind,
                                                     RoutedApplication app) {
  auto& list = edited_routing_list(lists, list_kind);
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (same_application_path(it->path, app.path)) {
      list.erase(it);
      return std::nullopt;
    }
  }
  // Checked after the search, so an entry can still be toggled off when the list is full.
  if (list.size() > kListLimit - 1) return tr_args("app_list_limit", {{"count", std::to_string(kListLimit)}});
  list.push_back(std::move(app));
  return std::nullopt;
}

// Call with the state locked. An account refresh blocks changes only while no locations are
// stored.
bool routing_change_blocked(const AppState& s) {
  const bool no_stored_locations = !s.profiles || s.profiles->empty();
  return s.closing || s.connection.busy() || (s.account_refresh_running && no_stored_locations);
}

// Tells whether the running connection uses another mode or other programs than the settings now
// ask for. Without routing in force there is nothing to reconnect. The order of the entries and
// the case of their paths do not matter.
bool routing_reconnect_needed(const AppState& s) {
  const auto& c = s.connection;
  const RoutingInForce* in_force = c.routing_in_force();
  if (!in_force) return false;
  const RoutingInForce& running = *in_force;
  const StoredRoutingLists& now = s.settings.app_routing;
  if (running.mode != now.mode) return true;
  const std::vector<RoutedApplication> current = now.list_in_force();
  if (current.size() != running.apps.size()) return true;
  // Settles identical lists before the path comparison, which would report a difference for
  // entries whose paths are not absolute.
  if (current == running.apps) return false;
  // The sizes are equal here, so looking up the current entries in one direction is enough as long
  // as neither list holds a program twice.
  for (const auto& entry : current) {
    bool found = false;
    for (const auto& r : running.apps)
      if (same_application_path(entry.path, r.path)) {
        found = true;
        break;
      }
    if (!found) return true;
  }
  return false;
}

// The buffer must hold exactly four bytes per pixel: a 32 by 32 icon needs 4096 bytes, and a
// shorter or longer buffer is refused.
bool icon_usable(const RunningProcess::Icon& icon) {
  if (icon.width == 0 || icon.height == 0 || !icon.pixels) return false;
  if (icon.width > kIconSideLimit || icon.height > kIconSideLimit) return false;
  // Both sides are capped, so the product fits; still checked against the buffer's own size.
  const std::uint64_t bytes = std::uint64_t{icon.width} * icon.height * 4;
  return bytes <= std::numeric_limits<std::size_t>::max() && icon.pixels->size() == bytes;
}

std::vector<ProcessItem> build_process_picker_rows(const ProcessPickerState& picker,
                                                   const std::vector<RoutedApplication>& routed) {
  std::vector<ProcessItem> rows;
  const icu::UnicodeString needle = search_needle(picker.search_text);
  const std::string headings[2] = {tr("app_process_foreground"), tr("app_process_background")};
  // Without a process list this binds to an empty temporary, which the reference keeps alive until
  // the function returns.
  const auto& processes = picker.processes ? *picker.processes : std::vector<RunningProcess>{};
  // One pass per kind puts the foreground group before the background group and keeps the list's
  // order within each. A process of another kind gets no row.
  for (std::uint8_t kind = 0; kind < 2; ++kind) {
    bool heading_added = false;
    for (const auto& p : processes) {
      if (p.kind != kind) continue;
      if (!needle.isEmpty() && !contains(lower(p.name), needle) && !contains(lower(p.path), needle))
        continue;
      // Added with the first matching process, so a group that the search empties shows no
      // heading.
      if (!heading_added) {
        ProcessItem h;
        h.heading = headings[kind];
        rows.push_back(std::move(h));
        heading_added = true;
      }
      ProcessItem item;
      // An unusable icon is left out; the row itself stays.
      if (p.icon && icon_usable(*p.icon)) item.icon = p.icon;
      item.name = p.name;
      item.path = p.path;
      for (const auto& r : routed)
        if (same_application_path(r.path, p.path)) {
          item.listed = true;
          break;
        }
      rows.push_back(std::move(item));
    }
  }
  return rows;
}

void start_process_list_task(const StateHandle& state) {
  std::uint64_t generation = 0;
  {
    auto s = state->lock();
    // Testing and setting `loading` under one lock keeps a second click from starting a second
    // load.
    if (!s->picker.is_open || s->picker.loading) return;
    s->picker.loading = true;
    s->picker.notice.clear();
    // Taken now so that the task can later tell whether its result still belongs to this picker.
    generation = s->picker.generation;
  }
  request_ui_refresh(state);
  if (state->blocking_pool) {
    boost::asio::post(*state->blocking_pool, [state, generation] { process_list_task(state, generation); });
  } else {
    // Without a pool the task runs on the calling thread; it takes the lock itself, so the block
    // above must have released it.
    process_list_task(state, generation);
  }
}

void process_list_task(const StateHandle& state, std::uint64_t generation) {
  // This platform lists no processes: the only result is the notice.
  const std::string text = tr("processes_windows_only");
  {
    auto s = state->lock();
    // A stale result touches nothing, not even `loading`, which may by now belong to a newer load.
    if (s->picker.generation != generation || !s->picker.is_open) return;
    s->picker.loading = false;
    s->picker.notice = text;
  }
  request_ui_refresh(state);
}

void on_routing_mode_selected(const StateHandle& state, std::int64_t mode) {
  // Keeps the cast below within the known modes.
  if (mode < 0 || mode > 2) return;
  {
    auto s = state->lock();
    if (routing_change_blocked(*s)) return;
    auto& lists = s->settings.app_routing;
    const auto wanted = static_cast<RoutingMode>(mode);
    // Choosing the current mode again counts as a change while an unknown mode is stored, because
    // the choice replaces it.
    if (wanted == lists.mode && !lists.unknown_mode) return;
    lists.mode = wanted;
    lists.unknown_mode.reset();
    // The cast relies on both enums using the same numbers for include and exclude. System mode
    // keeps the list that was last shown.
    if (wanted != RoutingMode::System) s->app_list_kind = static_cast<AppListKind>(mode);
  }
  start_settings_save(state);
  request_ui_refresh(state);
}

void on_app_list_selected(const StateHandle& state, std::int64_t kind) {
  if (kind != 1 && kind != 2) return;
  {
    auto s = state->lock();
    // In the other modes the mode itself picks the list, and an open picker adds to the shown
    // list, so it must not switch underneath. The choice is not part of the settings, so nothing
    // is saved.
    if (s->settings.app_routing.mode == RoutingMode::System && !s->picker.is_open)
      s->app_list_kind = static_cast<AppListKind>(kind);
  }
  request_ui_refresh(state);
}

void on_app_remove_clicked(const StateHandle& state, std::string_view path) {
  {
    auto s = state->lock();
    if (routing_change_blocked(*s)) return;
    auto& list = edited_routing_list(s->settings.app_routing, s->app_list_kind);
    auto it = list.begin();
    while (it != list.end() && !same_application_path(it->path, path)) ++it;
    // An unknown path returns before the save and the refresh.
    if (it == list.end()) return;
    list.erase(it);
  }
  start_settings_save(state);
  request_ui_refresh(state);
}

void on_open_process_picker(const StateHandle& state) {
  {
    auto s = state->lock();
    if (s->picker.is_open || !s->session || routing_change_blocked(*s)) return;
    s->picker.is_open = true;
  }
  // Runs after the lock is released and needs `is_open` already set, or it would return at once.
  start_process_list_task(state);
}

void on_refresh_processes_clicked(const StateHandle& state) { start_process_list_task(state); }

void on_process_search_edited(const StateHandle& state, std::string_view text) {
  {
    auto s = state->lock();
    s->picker.search_text = std::string(text);
  }
  // The render rebuilds the rows from the stored text and updates the model in place.
  request_ui_refresh(state);
}

// Takes the name and path from the process list, matching the row's path exactly, so a path that
// is not listed adds nothing.
void on_process_chosen(const StateHandle& state, std::string_view path) {
  std::optional<RoutedApplication> app;
  {
    auto s = state->lock();
    for (const auto& p : *s->picker.processes)
      if (p.path == path) {
        app = RoutedApplication{p.name, p.path};
        break;
      }
  }
  if (!app) return;
  bool saved = false;
  {
    auto s = state->lock();
    // Checked again because the lock was released after the lookup, and the picker, session or
    // connection may have changed since.
    if (s->picker.is_open && s->session && !routing_change_blocked(*s)) {
      auto refusal = toggle_routed_application(s->settings.app_routing, s->app_list_kind, std::move(*app));
      // Shows the refusal, or clears an older notice when the toggle succeeded.
      s->picker.notice = refusal.value_or(std::string());
      saved = !refusal;
    }
  }
  if (saved) start_settings_save(state);
  request_ui_refresh(state);
}

void on_choose_executable_clicked(const StateHandle& state) {
  const std::string text = tr("app_picker_windows_only");
  {
    auto s = state->lock();
    s->picker.notice = text;
  }
  request_ui_refresh(state);
}

// Connects the window's callbacks to the functions above. An event whose argument cannot be read
// is ignored, and each handler returns an empty optional.
void install_handlers(CallbackHandlers& handlers) {
  using Args = std::vector<CallbackArg>;
  auto none = [] { return std::optional<std::string>(); };
  handlers.routing_mode_selected = [none](CallbackContext& c, const Args& a) {
    if (auto v = arg_int(a, 0)) on_routing_mode_selected(c.state, *v);
    return none();
  };
  handlers.app_list_selected = [none](CallbackContext& c, const Args& a) {
    if (auto v = arg_int(a, 0)) on_app_list_selected(c.state, *v);
    return none();
  };
  handlers.app_remove_clicked = [none](CallbackContext& c, const Args& a) {
    if (auto v = arg_text(a, 0)) on_app_remove_clicked(c.state, *v);
    return none();
  };
  handlers.open_process_picker = [none](CallbackContext& c, const Args&) {
    on_open_process_picker(c.state);
    return none();
  };
  handlers.refresh_processes_clicked = [none](CallbackContext& c, const Args&) {
    on_refresh_processes_clicked(c.state);
    return none();
  };
  handlers.process_search_edited = [none](CallbackContext& c, const Args& a) {
    if (auto v = arg_text(a, 0)) on_process_search_edited(c.state, *v);
    return none();
  };
  handlers.process_chosen = [none](CallbackContext& c, const Args& a) {
    if (auto v = arg_text(a, 0)) on_process_chosen(c.state, *v);
    return none();
  };
  handlers.choose_executable_clicked = [none](CallbackContext& c, const Args&) {
    on_choose_executable_clicked(c.state);
    return none();
  };
}

}  // namespace zarnik::routing
