#pragma once
// What the stored records' readers and writers share: the lenient-but-typed field reader, the
// null-for-absent writers and the word table of an enumeration. Included only by record sources.
#include "core/uuid.hpp"

#include <boost/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarnik::stored_json {

namespace json = boost::json;

// The words of an enumeration's values. `parse` knows only the table's words; a value outside
// the table is written as `otherwise`.
template <class E, std::size_t N>
struct WordTable {
  std::array<std::pair<E, std::string_view>, N> entries;
  std::string_view otherwise;

  constexpr std::string_view word(E value) const {
    for (const auto& [v, w] : entries)
      if (v == value) return w;
    return otherwise;
  }
  constexpr std::optional<E> parse(std::string_view word) const {
    for (const auto& [v, w] : entries)
      if (w == word) return v;
    return std::nullopt;
  }
};

// A missing key or null gives the default; a present key of another type fails the record.
struct Reader {
  const json::object& obj;
  bool ok = true;

  const json::value* find(std::string_view key) const {
    auto it = obj.find(key);
    if (it == obj.end() || it->value().is_null()) return nullptr;
    return &it->value();
  }
  void get(std::string_view key, std::string& out) {
    if (auto* v = find(key)) {
      if (v->is_string()) out = std::string(v->get_string());
      else ok = false;
    }
  }
  void get(std::string_view key, std::optional<std::string>& out) {
    if (auto* v = find(key)) {
      if (v->is_string()) out = std::string(v->get_string());
      else ok = false;
    }
  }
  void get(std::string_view key, bool& out) {
    if (auto* v = find(key)) {
      if (v->is_bool()) out = v->get_bool();
      else ok = false;
    }
  }
  void get(std::string_view key, std::optional<bool>& out) {
    if (auto* v = find(key)) {
      if (v->is_bool()) out = v->get_bool();
      else ok = false;
    }
  }
  static std::optional<std::uint64_t> as_u64(const json::value& v) {
    if (v.is_uint64()) return v.get_uint64();
    if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
    return std::nullopt;
  }
  void get(std::string_view key, std::uint64_t& out) {
    if (auto* v = find(key)) {
      if (auto n = as_u64(*v)) out = *n;
      else ok = false;
    }
  }
  void get(std::string_view key, std::optional<std::uint64_t>& out) {
    if (auto* v = find(key)) {
      if (auto n = as_u64(*v)) out = *n;
      else ok = false;
    }
  }
  void get(std::string_view key, int& out, int lo, int hi) {
    if (auto* v = find(key)) {
      auto n = v->is_int64() ? std::optional<std::int64_t>(v->get_int64()) : std::nullopt;
      if (n && *n >= lo && *n <= hi) out = static_cast<int>(*n);
      else ok = false;
    }
  }
  void get(std::string_view key, std::optional<Uuid>& out) {
    if (auto* v = find(key)) {
      std::optional<Uuid> u;
      if (v->is_string()) u = Uuid::parse_any(v->get_string());
      if (u) out = u;
      else ok = false;
    }
  }
  template <class T, class F>
  void get_record(std::string_view key, T& out, F&& from) {
    if (auto* v = find(key)) {
      if (auto r = from(*v)) out = std::move(*r);
      else ok = false;
    }
  }
  template <class T, class F>
  void get_record(std::string_view key, std::optional<T>& out, F&& from) {
    if (auto* v = find(key)) {
      if (auto r = from(*v)) out = std::move(*r);
      else ok = false;
    }
  }
  // A part that is fetched again from the service: damaged, it is left out and its key named
  // in `dropped` (when given) instead of failing the record.
  template <class T, class F>
  void get_cache(std::string_view key, std::optional<T>& out, F&& from, std::vector<std::string>* dropped) {
    if (auto* v = find(key)) {
      if (auto r = from(*v)) out = std::move(*r);
      else if (dropped) dropped->emplace_back(key);
    }
  }
  template <class T, class F>
  void get_list(std::string_view key, std::vector<T>& out, F&& from) {
    if (auto* v = find(key)) {
      if (!v->is_array()) {
        ok = false;
        return;
      }
      out.clear();
      for (const auto& e : v->get_array()) {
        auto r = from(e);
        if (!r) {
          ok = false;
          return;
        }
        out.push_back(std::move(*r));
      }
    }
  }
};

inline json::value opt(const std::optional<std::string>& s) {
  return s ? json::value(json::string(*s)) : json::value(nullptr);
}
inline json::value opt(const std::optional<std::uint64_t>& n) { return n ? json::value(*n) : json::value(nullptr); }
inline json::value opt(const std::optional<bool>& b) { return b ? json::value(*b) : json::value(nullptr); }
inline json::value opt(const std::optional<Uuid>& u) {
  return u ? json::value(json::string(u->to_string())) : json::value(nullptr);
}
template <class T>
json::value opt_record(const std::optional<T>& r) {
  return r ? to_json(*r) : json::value(nullptr);
}
template <class T>
json::array list(const std::vector<T>& items) {
  json::array a;
  a.reserve(items.size());
  for (const auto& i : items) a.push_back(to_json(i));
  return a;
}

}  // namespace zarnik::stored_json
