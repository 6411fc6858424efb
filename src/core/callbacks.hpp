#pragma once
// The handlers of the window callbacks: one typed member per callback of the table, filled by
// each feature for its own callbacks and installed on the window at start-up in table order.
// Handlers run on the main thread.
#include "core/app_state.hpp"
#include "core/callback_table.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace zarnik {

// One argument of a callback as the window passed it.
using CallbackArg = std::variant<std::monostate, bool, std::int64_t, double, std::string>;

std::optional<std::string> arg_text(const std::vector<CallbackArg>& args, std::size_t i);
std::optional<std::int64_t> arg_int(const std::vector<CallbackArg>& args, std::size_t i);
std::optional<bool> arg_bool(const std::vector<CallbackArg>& args, std::size_t i);
std::optional<double> arg_number(const std::vector<CallbackArg>& args, std::size_t i);

// What a handler may do with the window beyond the state: read or write a property, update a
// list of text rows in place, raise one of the window's own callbacks, switch its text language.
struct WindowPort {
  std::function<std::string(std::string_view property)> read_text;
  std::function<void(std::string_view property, const std::string& value)> write_text;
  std::function<std::int64_t(std::string_view property)> read_int;
  std::function<void(std::string_view property, std::int64_t value)> write_int;
  std::function<void(std::string_view property, bool value)> write_bool;
  // Rows of texts, one per role; an installed model of the same roles is updated in place
  // (equal rows untouched), otherwise a new one is installed.
  std::function<void(std::string_view property, const std::vector<std::string>& roles,
                     const std::vector<std::vector<std::string>>& rows)>
      write_rows;
  std::function<bool(std::string_view callback)> raise;
  std::function<bool(std::string_view code)> select_language;
  // The support chat is on screen (window shown, page 2, the chat rather than the help centre).
  std::function<bool()> support_chat_on_screen;
};

struct CallbackContext {
  StateHandle state;
  WindowPort window;
};

// A handler; only buildReportText returns a text.
using CoreCallback = std::function<std::optional<std::string>(CallbackContext&, const std::vector<CallbackArg>&)>;

// One handler per callback of ZARNIK_CALLBACKS; an empty member is a missing handler, which the
// window refuses at start-up.
struct CallbackHandlers {
#define ZARNIK_HANDLER_MEMBER(cpp, qml) CoreCallback cpp;
  ZARNIK_CALLBACKS(ZARNIK_HANDLER_MEMBER)
#undef ZARNIK_HANDLER_MEMBER
};

// Calls fn(qml_name, handler) for every callback of the table, in table order.
template <class Handlers, class Fn>
  requires std::is_same_v<std::remove_const_t<Handlers>, CallbackHandlers>
void for_each_handler(Handlers& handlers, Fn&& fn) {
#define ZARNIK_HANDLER_VISIT(cpp, qml) fn(std::string_view(qml), handlers.cpp);
  ZARNIK_CALLBACKS(ZARNIK_HANDLER_VISIT)
#undef ZARNIK_HANDLER_VISIT
}

// The QML names of the callbacks without a handler, in table order.
std::vector<std::string_view> missing_handlers(const CallbackHandlers& handlers);

}  // namespace zarnik
