#pragma once
// render_state: the whole state written into the window, properties in their fixed order.
#include "core/app_state.hpp"
#include "window/main_window.hpp"

namespace zarnik::window {

// What the render reads of the window before it starts.
struct WindowReads {
  int current_page = 0;
  bool support_chat_open = false;
  bool add_device_open = false;
  bool shown = false;  // the window is visible
};

// One value per render property, in table order.
struct RenderValues {
#define ZARNIK_FIELD(cpp, qml, T) CppTypeOf<PropType::T>::type cpp{};
  ZARNIK_RENDER_PROPERTIES(ZARNIK_FIELD)
#undef ZARNIK_FIELD
};

// Pure: the values of the locked state as the render writes them.
RenderValues compute_render_values(const AppState& state, const WindowReads& reads, Instant now,
                                   std::uint64_t now_ms);

// Writes every render property in table order (equal values are left alone); the message rows
// only when `write_message_rows`.
void write_render_values(MainWindow& window, const RenderValues& values, bool write_message_rows = true);

// The rows of `support-message-rows` for a stored conversation (none without one).
RowSet support_message_rows(const SupportHistory* history);

WindowReads read_window(const MainWindow& window);

// Locks the state, computes, unlocks, writes. Main thread only; nothing when the window is gone.
void render_state(MainWindow& window, const StateHandle& state);

// Role names of the rows the core installs at start-up.
RowSet language_option_rows();
RowSet initial_orbit_rows();

}  // namespace zarnik::window
