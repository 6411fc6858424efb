#include "localization/tr.hpp"

#include "localization/catalog_data.hpp"

#include <boost/json.hpp>

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace zarnik {
namespace {

constexpr std::array<CatalogInfo, 2> kCatalogs{{{"ru", "Русский"}, {"en", "English"}}};

using Table = std::unordered_map<std::string, std::string>;

Table parse_catalog(std::string_view text) {
  Table t;
  boost::system::error_code ec;
  auto v = boost::json::parse(text, ec);
  if (ec || !v.is_object()) return t;  // a broken built-in catalog only loses its texts
  for (const auto& kv : v.get_object())
    if (kv.value().is_string()) t.emplace(std::string(kv.key()), std::string(kv.value().get_string()));
  return t;
}

// Parsed on first use.
const Table& table(std::size_t index) {
  static std::once_flag once[2];
  static Table tables[2];
  std::call_once(once[index], [index] {
    tables[index] = parse_catalog(index == 0 ? catalog_ru_json() : catalog_en_json());
  });
  return tables[index];
}

std::optional<std::size_t> index_of(std::string_view code) {
  for (std::size_t i = 0; i < kCatalogs.size(); ++i)
    if (kCatalogs[i].code == code) return i;
  return std::nullopt;
}

constexpr std::size_t kEnglish = 1;
std::atomic<std::size_t> g_current{kEnglish};

const std::string* find(std::size_t index, std::string_view key) {
  const auto& t = table(index);
  auto it = t.find(std::string(key));
  return it == t.end() ? nullptr : &it->second;
}

std::string lookup(std::size_t index, std::string_view key) {
  if (auto* s = find(index, key)) return *s;
  if (auto* s = find(kEnglish, key)) return *s;
  return std::string(key);
}

// "ru_RU.UTF-8" -> "ru"; "" for "C" and "POSIX".
std::string language_part(std::string_view tag) {
  std::size_t end = tag.find_first_of("_.@-");
  std::string lang(tag.substr(0, end));
  for (auto& c : lang) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lang;
}

}  // namespace

std::span<const CatalogInfo> catalogs() { return kCatalogs; }

std::string tr(std::string_view key) { return lookup(g_current.load(std::memory_order_relaxed), key); }

std::string tr_in(std::string_view code, std::string_view key) {
  return lookup(index_of(code).value_or(kEnglish), key);
}

bool catalog_has(std::string_view code, std::string_view key) {
  auto i = index_of(code);
  return i && find(*i, key) != nullptr;
}

std::string fill_placeholders(std::string_view text,
                              std::initializer_list<std::pair<std::string_view, std::string_view>> args) {
  // One pass from left to right, so a value that itself holds "{name}" is not expanded again.
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '{') {
      std::size_t close = text.find('}', i + 1);
      if (close != std::string_view::npos) {
        std::string_view name = text.substr(i + 1, close - i - 1);
        bool replaced = false;
        for (const auto& [k, v] : args) {
          if (k == name) {
            out.append(v);
            replaced = true;
            break;
          }
        }
        if (replaced) {
          i = close + 1;
          continue;
        }
      }
    }
    out.push_back(text[i++]);
  }
  return out;
}

std::string tr_args(std::string_view key,
                    std::initializer_list<std::pair<std::string_view, std::string_view>> args) {
  return fill_placeholders(tr(key), args);
}

std::string_view current_language_code() { return kCatalogs[g_current.load()].code; }

void set_current_language(std::string_view code) {
  if (auto i = index_of(code)) g_current.store(*i);
}

std::string_view environment_language() {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') continue;
    std::string_view value(v);
    if (std::string_view(name) == "LANGUAGE") {
      // A priority list such as "ru:en": the first entry that names a catalog wins.
      std::size_t start = 0;
      while (start <= value.size()) {
        std::size_t colon = value.find(':', start);
        std::string lang = language_part(value.substr(start, colon - start));
        if (auto i = index_of(lang)) return kCatalogs[*i].code;
        if (colon == std::string_view::npos) break;
        start = colon + 1;
      }
      continue;
    }
    std::string lang = language_part(value);
    if (auto i = index_of(lang)) return kCatalogs[*i].code;
    return "en";
  }
  return "en";
}

std::string_view resolve_language(std::string_view configured) {
  if (auto i = index_of(configured)) return kCatalogs[*i].code;
  return environment_language();
}

}  // namespace zarnik
