#pragma once
// Regular expressions from a profile (domain rules, balancer costs): compiled once when the
// configuration is read, by ICU, and matched under a step budget, so that neither a deep pattern
// nor one that backtracks without end can take the engine's thread or its stack.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "engine/engine.hpp"

#include <unicode/uversion.h>
U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace zarnik::engine {

// One check's allowance of matching steps (each on the order of a millisecond), shared by every
// pattern the check tries; what is left when it runs out counts as no match.
class MatchBudget {
 public:
  static constexpr std::int32_t kSteps = 100;
  bool exhausted() const { return spent_ >= kSteps; }

 private:
  friend class Pattern;
  std::int32_t spent_ = 0;  // steps of the patterns already tried
  std::int32_t steps_ = 0;  // steps of the one running now
};

class Pattern {
 public:
  // Groups nest at most this deep; ICU's own limit is higher, but gives no reason.
  static constexpr int kMaxDepth = 32;
  enum class Case { sensitive, ignored };

  // The compiled pattern, or why it is refused.
  static std::variant<Pattern, Error> compile(std::string_view text, Case c);
  // Whether the pattern occurs anywhere in `text` (UTF-8) within what is left of `budget`.
  bool search(std::string_view text, MatchBudget& budget) const;

 private:
  explicit Pattern(std::shared_ptr<const icu::RegexPattern> p) : p_(std::move(p)) {}
  // Shared and read-only: patterns are safe to match from many threads, matchers are per call.
  std::shared_ptr<const icu::RegexPattern> p_;
};

}  // namespace zarnik::engine
