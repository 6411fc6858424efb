#include "core/callbacks.hpp"


namespace zarnik {
namespace {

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

std::vector<std::string_view> missing_handlers(const CallbackHandlers& handlers) {
  std::vector<std::string_view> missing;
  for_each_handler(handlers, [&](std::string_view name, const CoreCallback& h) {
    if (!h) missing.push_back(name);
  });
  return missing;
}

}  // namespace zarnik
