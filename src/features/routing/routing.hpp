#pragma once
// Per-application routing: the two stored lists, the one rule for "the same application", the
// process picker's rows and the handlers of the routing page's and picker's callbacks.
// Handlers run on the main thread, lock the state briefly and refresh after unlocking.
#include "core/app_state.hpp"
#include "core/callbacks.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarnik::routing {

inline constexpr std::size_t kListLimit = 256;

// The list shown and edited: the VPN list in mode include, or in mode system with the included
// list chosen; otherwise the bypass list.
std::vector<RoutedApplication>& edited_routing_list(StoredRoutingLists& lists, AppListKind list_kind);
const std::vector<RoutedApplication>& edited_routing_list(const StoredRoutingLists& lists, AppListKind list_kind);

// Slashes become backslashes and one extended-length prefix (\\?\UNC\ or \\?\) is dropped.
std::string normalize_application_path(std::string_view path);
// A drive path (X:\...) or a server path (\\server\share...), with no NUL byte.
bool is_absolute_application_path(std::string_view path);
// Both normalised paths are absolute and equal after the full Unicode lower-case mapping.
bool same_application_path(std::string_view a, std::string_view b);

// Removes the first entry that is the same application, else appends while the list holds at
// most 255 entries; at the limit the translated refusal comes back and nothing changes.
std::optional<std::string> toggle_routed_application(StoredRoutingLists& lists, AppListKind list_kind,
                                                     RoutedApplication app);

// Whether routing changes are refused now; the same test writes routing-busy.
bool routing_change_blocked(const AppState& s);

// routing-reconnect-needed: connected with a tunnel whose routing differs from the settings.
bool routing_reconnect_needed(const AppState& s);

// One row of process-rows: a heading row has a heading and nothing else.
struct ProcessItem {
  std::optional<RunningProcess::Icon> icon;
  std::string name;
  std::string path;
  std::string heading;
  bool listed = false;
  friend bool operator==(const ProcessItem& a, const ProcessItem& b) {
    return a.name == b.name && a.path == b.path && a.heading == b.heading && a.listed == b.listed &&
           a.icon.has_value() == b.icon.has_value() &&
           (!a.icon || (a.icon->width == b.icon->width && a.icon->height == b.icon->height &&
                        a.icon->pixels == b.icon->pixels));
  }
};

// Whether an icon record is safe to draw: non-zero size within the cap and a buffer of
// exactly width x height x 4 bytes, computed without overflow.
inline constexpr std::uint32_t kIconSideLimit = 512;
bool icon_usable(const RunningProcess::Icon& icon);

// The rows for the picker: foreground then background processes that match the trimmed,
// lower-cased search in name or path, each group under its heading; `listed` against `routed`.
std::vector<ProcessItem> build_process_picker_rows(const ProcessPickerState& picker,
                                                   const std::vector<RoutedApplication>& routed);

// Marks the list loading and hands the list task to the blocking pool, unless the picker is
// closed or a task of this opening runs.
void start_process_list_task(const StateHandle& state);
// The body of that task; applies its notice only while its generation is current.
void process_list_task(const StateHandle& state, std::uint64_t generation);

void on_routing_mode_selected(const StateHandle& state, std::int64_t mode);
void on_app_list_selected(const StateHandle& state, std::int64_t kind);
void on_app_remove_clicked(const StateHandle& state, std::string_view path);
void on_open_process_picker(const StateHandle& state);
void on_refresh_processes_clicked(const StateHandle& state);
void on_process_search_edited(const StateHandle& state, std::string_view text);
void on_process_chosen(const StateHandle& state, std::string_view path);
void on_choose_executable_clicked(const StateHandle& state);

// Fills the handlers above.
void install_handlers(CallbackHandlers& handlers);

}  // namespace zarnik::routing
