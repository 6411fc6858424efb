#include "core/callbacks.hpp"

#include "features/logs/report_tasks.hpp"
#include "features/browser/browser.hpp"
#include "core/core_handlers.hpp"

#include <map>
#include <mutex>

namespace zarnik {
namespace {

std::mutex g_mutex;
std::map<std::string, CoreCallback, std::less<>>& registry() {
  static std::map<std::string, CoreCallback, std::less<>> r;
  return r;
}

template <class T>
std::optional<T> get(const std::vector<CallbackArg>& args, std::size_t i) {
  if (i >= args.size()) return std::nullopt;
  if (auto* v = std::get_if<T>(&args[i])) return *v;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> arg_text(const std::vector<CallbackArg>& a, std::size_t i) { return get<std::string>(a, i); }
std::optional<bool> arg_bool(const std::vector<CallbackArg>& a, std::size_t i) { return get<bool>(a, i); }
std::optional<std::int64_t> arg_int(const std::vector<CallbackArg>& a, std::size_t i) {
  if (auto n = get<std::int64_t>(a, i)) return n;
  if (auto d = get<double>(a, i); d && *d == static_cast<double>(static_cast<std::int64_t>(*d)))
    return static_cast<std::int64_t>(*d);
  return std::nullopt;
}
std::optional<double> arg_number(const std::vector<CallbackArg>& a, std::size_t i) {
  if (auto d = get<double>(a, i)) return d;
  if (auto n = get<std::int64_t>(a, i)) return static_cast<double>(*n);
  return std::nullopt;
}

void register_core_callback(std::string_view name, CoreCallback handler) {
  std::lock_guard lk(g_mutex);
  registry()[std::string(name)] = std::move(handler);
}

const CoreCallback* find_core_callback(std::string_view name) {
  std::lock_guard lk(g_mutex);
  auto it = registry().find(name);
  return it == registry().end() || !it->second ? nullptr : &it->second;
}

void register_builtin_core_callbacks() {
  register_core_callback("stateFlagAction", [](CallbackContext& c, const std::vector<CallbackArg>&) {
    on_state_flag_action(c.state);
    return std::optional<std::string>();
  });
  register_core_callback("themeSelected", [](CallbackContext& c, const std::vector<CallbackArg>& a) {
    on_theme_selected(c.state, arg_int(a, 0).value_or(-1));
    return std::optional<std::string>();
  });
  register_core_callback("languageSelected", [](CallbackContext& c, const std::vector<CallbackArg>& a) {
    if (auto code = arg_text(a, 0))
      on_language_selected(c.state, *code, [&c](std::string_view resolved) {
        return c.window.select_language && c.window.select_language(resolved);
      });
    return std::optional<std::string>();
  });
  register_core_callback("transientStateCleared", [](CallbackContext& c, const std::vector<CallbackArg>&) {
    on_transient_state_cleared(c.state);
    return std::optional<std::string>();
  });
  register_core_callback("openUrl", [](CallbackContext& c, const std::vector<CallbackArg>& a) {
    if (auto address = arg_text(a, 0)) on_open_url(c.state, *address);
    return std::optional<std::string>();
  });
  register_core_callback("ignoredActionA",
                         [](CallbackContext&, const std::vector<CallbackArg>&) { return std::optional<std::string>(); });
}

void register_report_callbacks() {
  register_core_callback("buildReportText", [](CallbackContext&, const std::vector<CallbackArg>&) {
    return std::optional<std::string>(report_text_callback());
  });
  register_core_callback("saveReportClicked", [](CallbackContext& c, const std::vector<CallbackArg>&) {
    report_save_clicked(c.state);
    return std::optional<std::string>();
  });
}

}  // namespace zarnik
