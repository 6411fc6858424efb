#include "core/callbacks.hpp"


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

}  // namespace zarnik
