#include "core/redaction.hpp"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdlib>
#include <memory>

namespace zarnik {
namespace {

// Bounds the regular-expression work on outside text; measured in ICU match-engine steps
// (roughly milliseconds). A message that hits it is replaced whole rather than kept unchecked.
constexpr std::int32_t kPatternTimeLimit = 10;

// The text a pattern is about to see. For ASCII text (the usual event) the checks run on its
// lower-case copy, where a case-insensitive word can be looked up exactly; for other text case
// folding lets some characters (the Kelvin sign, long s, ligatures) match ASCII letters, so the
// word checks give way and only exact punctuation checks remain.
struct Scan {
  const icu::UnicodeString* text;  // null on the ASCII path
  std::string_view lower;          // only on the ASCII path
  std::bitset<128> present;        // the bytes of `lower`, on the ASCII path

  bool ascii() const { return text == nullptr; }
  bool has(char16_t c) const { return ascii() ? present.test(c) : text->indexOf(c) >= 0; }
  bool has(std::string_view ascii_needle) const {
    if (ascii()) return lower.find(ascii_needle) != std::string_view::npos;
    return text->indexOf(icu::UnicodeString::fromUTF8(
               icu::StringPiece(ascii_needle.data(), static_cast<int32_t>(ascii_needle.size())))) >= 0;
  }
  bool has_word(std::string_view lower_word) const { return !ascii() || has(lower_word); }
};

bool may_hold_key(const Scan& s) {
  if (!s.has(u':') && !s.has(u'=')) return false;
  for (std::string_view w : {"token", "secret", "password", "code", "hwid", "authorization",
                             "email", "config", "draft"}) {
    if (s.has_word(w)) return true;
  }
  return false;
}

struct PatternSource {
  const char* regex;
  // A cheap test that must hold for the pattern to match at all; skips the engine otherwise.
  bool (*may_match)(const Scan&);
};

const std::array<PatternSource, 7> kPatterns = {{
    {R"re((?i)\b(?:https?|vless|vmess|hysteria2?|hy2|trojan|ss)://[^\s<>\"']+)re",
     [](const Scan& s) { return s.has("://"); }},
    {R"re((?i)\bBearer\s+[^\s,;\"']+)re", [](const Scan& s) { return s.has_word("bearer"); }},
    {R"re((?i)\b(?:access_token|refresh_token|token|secret|password|device_code|user_code|hwid|authorization|email|config|draft)(?:\"\s*)?\s*[:=]\s*(?:\"[^\"]*\"|'[^']*'|[^\s,;]+))re",
     may_hold_key},
    {R"re((?i)\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}\b)re", [](const Scan& s) { return s.has(u'@'); }},
    {R"re((?i)\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)re",
     [](const Scan& s) { return s.has(u'-'); }},
    {R"re((?i)(?:[a-z]:[\\/]|\\\\)[^\r\n\"<>]*)re",
     [](const Scan& s) { return s.has(u'\\') || s.has(":/"); }},
    {R"re(/(?:Users|home|tmp|var|opt)/[^\s\"<>]+)re", [](const Scan& s) { return s.has(u'/'); }},
}};

constexpr std::array<const char16_t*, 4> kPayloadMarkers = {
    u"\"outbounds\"", u"\"inbounds\"", u"\"privateKey\"", u"-----BEGIN"};
constexpr std::array<std::string_view, 4> kPayloadMarkersAscii = {
    "\"outbounds\"", "\"inbounds\"", "\"privateKey\"", "-----BEGIN"};

// Compiled once per process, shared read-only by every thread, and never destroyed: threads
// still running at exit may hold matchers of them.
using PatternSet = std::array<std::unique_ptr<icu::RegexPattern>, 7>;
const PatternSet& compiled_patterns() {
  static const PatternSet* const patterns = [] {
    auto* out = new PatternSet();
    for (std::size_t i = 0; i < kPatterns.size(); ++i) {
      UErrorCode status = U_ZERO_ERROR;
      UParseError parse_error{};
      (*out)[i].reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(kPatterns[i].regex),
                                                 0, parse_error, status));
      if (U_FAILURE(status) || !(*out)[i]) std::abort();  // constants: a failure is a build fault
    }
    return out;
  }();
  return *patterns;
}

// Matchers are not thread-safe but cost allocations to make; each thread keeps its own.
struct ThreadMatchers {
  std::array<std::unique_ptr<icu::RegexMatcher>, 7> m;
  ThreadMatchers() {
    const auto& patterns = compiled_patterns();
    for (std::size_t i = 0; i < m.size(); ++i) {
      UErrorCode status = U_ZERO_ERROR;
      m[i].reset(patterns[i]->matcher(status));
      if (U_FAILURE(status) || !m[i]) std::abort();
      m[i]->setTimeLimit(kPatternTimeLimit, status);
    }
  }
};

bool is_ascii_alnum(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The word rule over any code-unit type; only ASCII matters, so UTF-8 and UTF-16 agree.
template <typename CharT>
bool long_token_redacts(const CharT* begin, const CharT* end) {
  const CharT* first = begin;
  while (first != end && !is_ascii_alnum(static_cast<char32_t>(*first))) ++first;
  if (first == end) return false;
  const CharT* last = end - 1;
  while (!is_ascii_alnum(static_cast<char32_t>(*last))) --last;
  if (last - first + 1 < 32) return false;
  bool digit_or_upper = false;
  for (const CharT* p = first; p <= last; ++p) {
    const auto c = static_cast<char32_t>(*p);
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) {
      digit_or_upper = true;
    } else if (!is_ascii_alnum(c) && c != '+' && c != '-' && c != '.' && c != '/' && c != '=' &&
               c != '_') {
      return false;
    }
  }
  return digit_or_upper;
}

// Longest prefix of at most max bytes that ends on a character boundary.
void cut_utf8(std::string& s, std::size_t max) {
  if (s.size() <= max) return;
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
}

}  // namespace

std::string redact_long_tokens(std::string_view word) {
  if (long_token_redacts(word.data(), word.data() + word.size())) return std::string(kRedactedMark);
  return std::string(word);
}

namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Steps after the patterns: words split at white space, the long-token rule applied to each,
// joined by single spaces.
template <typename CharT, typename IsSpace, typename Append>
void join_words(const CharT* buf, std::size_t n, IsSpace is_space, Append append) {
  std::size_t i = 0;
  bool first = true;
  while (i < n) {
    while (i < n && is_space(buf[i])) ++i;
    if (i == n) break;
    std::size_t j = i;
    while (j < n && !is_space(buf[j])) ++j;
    append(first, buf + i, buf + j, long_token_redacts(buf + i, buf + j));
    first = false;
    i = j;
  }
}

// The general path: any text, the patterns through ICU on UTF-16.
std::string redact_unicode(std::string_view message) {
  // 8,192 characters take at most 32,768 bytes; converting only that prefix bounds the work
  // for huge messages without changing the first 8,192 characters. Invalid UTF-8 becomes U+FFFD.
  const std::size_t take = std::min<std::size_t>(message.size(), kMaxRedactedChars * 4);
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(message.data(), static_cast<int32_t>(take)));
  if (text.countChar32() > static_cast<int32_t>(kMaxRedactedChars)) {
    text.truncate(text.moveIndex32(0, static_cast<int32_t>(kMaxRedactedChars)));
  }
  for (int32_t i = 0; i < text.length(); ++i) {
    if (is_control(text.charAt(i))) text.setCharAt(i, u' ');
  }
  for (const char16_t* marker : kPayloadMarkers) {
    if (text.indexOf(marker) >= 0) return std::string(kRedactedPayloadMark);
  }

  thread_local ThreadMatchers matchers;
  const icu::UnicodeString mark = icu::UnicodeString::fromUTF8(
      icu::StringPiece(kRedactedMark.data(), static_cast<int32_t>(kRedactedMark.size())));
  for (std::size_t i = 0; i < kPatterns.size(); ++i) {
    if (!kPatterns[i].may_match(Scan{&text, {}, {}})) continue;
    icu::RegexMatcher& m = *matchers.m[i];
    UErrorCode status = U_ZERO_ERROR;
    m.reset(text);
    const bool found = m.find(0, status);
    if (U_SUCCESS(status) && found) {
      icu::UnicodeString replaced = m.replaceAll(mark, status);
      if (U_SUCCESS(status)) text = std::move(replaced);
    }
    m.reset(icu::UnicodeString());
    // A pattern that ran out of time or stack has not proven the text clean.
    if (U_FAILURE(status)) return std::string(kRedactedMark);
  }

  icu::UnicodeString joined;
  joined.getBuffer(text.length());  // reserve once
  joined.releaseBuffer(0);
  join_words(
      text.getBuffer(), static_cast<std::size_t>(text.length()),
      [](char16_t c) { return c < 0x80 ? c == u' ' : u_isUWhiteSpace(c) != 0; },
      [&](bool first, const char16_t* b, const char16_t* e, bool redact) {
        if (!first) joined.append(u' ');
        if (redact) {
          joined.append(mark);
        } else {
          joined.append(b, static_cast<int32_t>(e - b));
        }
      });
  std::string out;
  joined.toUTF8String(out);
  return out;
}

}  // namespace

std::string redact_message(std::string_view message) {
  // Most events are short ASCII texts in which no pattern can match: they skip ICU entirely.
  const std::string_view head = message.substr(0, kMaxRedactedChars);
  const bool ascii = std::all_of(head.begin(), head.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string out;
  if (ascii) {
    std::string text(head);
    std::string lower(head);
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (is_control(c)) text[i] = lower[i] = ' ';
      if (c >= 'A' && c <= 'Z') lower[i] = static_cast<char>(c + 32);
    }
    Scan scan{nullptr, lower, {}};
    for (const char c : lower) scan.present.set(static_cast<unsigned char>(c));
    const bool any = std::any_of(kPatterns.begin(), kPatterns.end(),
                                 [&](const PatternSource& p) { return p.may_match(scan); });
    const bool payload =
        std::any_of(kPayloadMarkersAscii.begin(), kPayloadMarkersAscii.end(),
                    [&](std::string_view m) { return text.find(m) != std::string::npos; });
    if (payload) return std::string(kRedactedPayloadMark);
    if (any) {
      out = redact_unicode(text);
    } else {
      out.reserve(text.size());
      join_words(
          text.data(), text.size(), [](char c) { return c == ' '; },
          [&](bool first, const char* b, const char* e, bool redact) {
            if (!first) out.push_back(' ');
            if (redact) {
              out.append(kRedactedMark);
            } else {
              out.append(b, e);
            }
          });
    }
  } else {
    out = redact_unicode(message);
  }
  cut_utf8(out, kMaxEventBytes);
  return out;
}

}  // namespace zarnik
