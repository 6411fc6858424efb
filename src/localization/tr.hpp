#pragma once
// Texts of message keys in the interface language. Two built-in catalogs, Russian and English;
// a key missing from the current catalog falls back to English, then to the key itself.
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace zarnik {

struct CatalogInfo {
  std::string_view code;  // "ru", "en"
  std::string_view name;  // "Русский", "English"
};

// The built-in catalogs in catalog order: Russian, then English.
std::span<const CatalogInfo> catalogs();

// Text of the key in the current interface language. Never fails.
std::string tr(std::string_view key);
// As tr, then every "{name}" placeholder replaced by its value.
std::string tr_args(std::string_view key,
                    std::initializer_list<std::pair<std::string_view, std::string_view>> args);
// Fills "{name}" placeholders of a text that is already translated.
std::string fill_placeholders(std::string_view text,
                              std::initializer_list<std::pair<std::string_view, std::string_view>> args);
// Text of the key in the given catalog ("ru" or "en"), with the same fallbacks.
std::string tr_in(std::string_view code, std::string_view key);
// True when the catalog of that code holds the key (no fallback).
bool catalog_has(std::string_view code, std::string_view key);

// "ru" or "en": the interface language in force.
std::string_view current_language_code();
// Switches the interface language; only "ru" and "en" are taken, anything else is ignored.
void set_current_language(std::string_view code);

// The language a configured code stands for: "ru" or "en" as they are; "system" or anything
// else follows LANGUAGE, LC_ALL, LC_MESSAGES, LANG (first one set and not empty), else English.
std::string_view resolve_language(std::string_view configured);
// The desktop's language from those variables alone: "ru" or "en".
std::string_view environment_language();

}  // namespace zarnik
