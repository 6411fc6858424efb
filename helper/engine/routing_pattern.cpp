/*
 * Compiles regular expressions with ICU and searches text with them under a shared step budget. A
 * pattern first passes a count of its group nesting, then ICU's compiler, and either can refuse it
 * with an Error. Each search charges its steps to the caller's MatchBudget, so one budget passed
 * through several searches bounds them together.
 */
#include "engine/routing_pattern.hpp"

#include <unicode/regex.h>

#include <fmt/format.h>

#include <algorithm>

namespace zarnik::engine {
namespace {

// The deepest nesting of groups, read the way ICU reads them: escapes, \Q...\E quotes and
// (nested) sets hold no groups.
int group_depth(std::string_view p) {
  int depth = 0, deepest = 0, in_set = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\') {
      if (i + 1 < p.size() && p[i + 1] == 'Q') {
        const auto end = p.find("\\E", i + 2);
        // An unclosed quote runs to the end of the pattern, so no more groups can open.
        if (end == std::string_view::npos) break;
        i = end + 1;
      } else {
        ++i;
      }
    } else if (c == '[') {
      ++in_set;
    } else if (c == ']' && in_set > 0) {
      --in_set;
    } else if (in_set == 0 && c == '(') {
      deepest = std::max(deepest, ++depth);
    } else if (in_set == 0 && c == ')' && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

icu::UnicodeString unicode(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
}

}  // namespace

std::variant<Pattern, Error> Pattern::compile(std::string_view text, Case c) {
  if (group_depth(text) > kMaxDepth)
    return Error{fmt::format("regular expression nested deeper than {}", kMaxDepth)};
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  std::shared_ptr<const icu::RegexPattern> p(
      icu::RegexPattern::compile(unicode(text), c == Case::ignored ? UREGEX_CASE_INSENSITIVE : 0, where, status));
  if (U_FAILURE(status) || !p)
    return Error{fmt::format("bad regular expression ({} at offset {})", u_errorName(status), where.offset)};
  return Pattern(std::move(p));
}

bool Pattern::search(std::string_view text, MatchBudget& budget) const {
  if (budget.exhausted()) return false;
  // The matcher keeps a reference to this string, which must therefore outlive it.
  const auto subject = unicode(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(p_->matcher(subject, status));
  if (U_FAILURE(status) || !m) return false;
  // ICU reports the steps so far to this callback; the time limit ends the match at the budget.
  URegexMatchCallback* count_steps = [](const void* context, std::int32_t steps) -> UBool {
    auto* b = static_cast<MatchBudget*>(const_cast<void*>(context));
    b->steps_ = steps;
    return b->spent_ + steps < MatchBudget::kSteps;
  };
  // ICU takes a limit of 0 as no limit, so the exhausted() check has to come first; with 30 steps
  // spent the limit is 70.
  m->setTimeLimit(MatchBudget::kSteps - budget.spent_, status);
  m->setMatchCallback(count_steps, &budget, status);
  budget.steps_ = 0;
  const bool found = U_SUCCESS(status) && m->find(status);
  budget.spent_ += budget.steps_;
  // The last reported count may fall short of the limit, so a cut-off match uses up the whole
  // budget and later searches with it return false at once.
  if (status == U_REGEX_TIME_OUT || status == U_REGEX_STOPPED_BY_CALLER) budget.spent_ = MatchBudget::kSteps;
  return U_SUCCESS(status) && found;
}

}  // namespace zarnik::engine
