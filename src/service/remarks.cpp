/*
 * Decides whether a name matches one of two fixed ICU patterns. Each test converts the UTF-8 name
 * to UTF-16 and runs a time-limited search; an ICU error, including a reached limit, counts as no
 * match, so callers see a plain bool.
 */
#include "service/remarks.hpp"

#include <memory>
#include <stdexcept>

namespace zarnik::api {
namespace {

std::unique_ptr<icu::RegexPattern> compile(const char* utf8) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse_error{};
  std::unique_ptr<icu::RegexPattern> p(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(utf8), 0, parse_error, status));
  if (U_FAILURE(status) || !p) throw std::logic_error("name pattern does not compile");
  return p;
}

bool search(const icu::RegexPattern& pattern, std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The matcher refers to u without copying it, so u has to outlive m.
  std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(u, status));
  if (U_FAILURE(status) || !m) return false;
  // Names come from the service: bound the work a hostile one can cause.
  m->setTimeLimit(10000, status);
  const bool found = m->find(status);
  return U_SUCCESS(status) && found;
}

}  // namespace

const icu::RegexPattern& whitelist_pattern() {
  // The word boundaries keep lte from matching inside filter.
  static const std::unique_ptr<icu::RegexPattern> p =
      compile("белые списки|whitelist|white list|\\blte\\b");
  return *p;
}

const icu::RegexPattern& automatic_pattern() {
  // Spaces and symbols may precede the word, letters and digits may not: "* auto 1" matches, "best
  // auto" does not.
  static const std::unique_ptr<icu::RegexPattern> p = compile("^\\s*[^a-zA-Z0-9_а-яё]*(авто|auto)");
  return *p;
}

bool matches_whitelist(std::string_view lowered_name) { return search(whitelist_pattern(), lowered_name); }
bool matches_automatic(std::string_view lowered_name) { return search(automatic_pattern(), lowered_name); }

}  // namespace zarnik::api
