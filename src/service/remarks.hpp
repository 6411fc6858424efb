#pragma once
#include <unicode/regex.h>

#include <string_view>

namespace zarnik::api {
// The two compiled name patterns, built once on first use and shared read-only.
const icu::RegexPattern& whitelist_pattern();
const icu::RegexPattern& automatic_pattern();
// Unanchored searches on a name that the caller already lower-cased.
bool matches_whitelist(std::string_view lowered_name);
bool matches_automatic(std::string_view lowered_name);
}  // namespace zarnik::api
