/*
 * Converts an RFC 2822 date to milliseconds since the start of 1970 in UTC, or to nothing if a
 * part is malformed. Cursor walks the text once from left to right through optional weekday, day,
 * month, year, time and zone, each step starting where the last one stopped. Limits such as the
 * day against the month's length are checked after the whole text is read; the date then becomes a
 * day count that also verifies the weekday.
 */
#include "service/api_client.hpp"

#include <array>
#include <cctype>

namespace zarnik::api {
namespace {

struct Cursor {
  std::string_view s;
  std::size_t i = 0;
  void skip_space() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  }
  bool eat(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  // Stops after max digits and leaves the rest unread. Below min it gives nothing, though i has
  // already moved. The largest max used is 9, so the value fits an int.
  std::optional<int> digits(std::size_t min, std::size_t max, std::size_t* count = nullptr) {
    std::size_t n = 0;
    long v = 0;
    while (i < s.size() && n < max && std::isdigit(static_cast<unsigned char>(s[i]))) {
      v = v * 10 + (s[i] - '0');
      ++i;
      ++n;
    }
    if (n < min) return std::nullopt;
    if (count) *count = n;
    return static_cast<int>(v);
  }
  // Takes the whole run of letters, so a full name such as January does not match jan.
  std::string word() {
    std::string w;
    while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i])))
      w.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(s[i++]))));
    return w;
  }
};

// Counts days from 1970-01-01 using years that begin in March, which puts the leap day last. For
// 2024-02-29, y becomes 2023, era 5, yoe 23, doy 365 and doe 8765, so the result is 730485 + 8765
// - 719468 = 19782.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::optional<std::int64_t> parse_rfc2822_ms(std::string_view value) {
  // The obsolete two- and three-digit years already start at 1900.
  constexpr int kFirstYear = 1900, kLastYear = 9999;
  // Starts with Thursday so that an index equals the day count modulo 7.
  static constexpr std::array<std::string_view, 7> kDays{"thu", "fri", "sat", "sun", "mon", "tue", "wed"};
  static constexpr std::array<std::string_view, 12> kMonths{"jan", "feb", "mar", "apr", "may", "jun",
                                                            "jul", "aug", "sep", "oct", "nov", "dec"};
  Cursor c{value};
  c.skip_space();
  int weekday = -1;
  if (c.i < value.size() && std::isalpha(static_cast<unsigned char>(value[c.i]))) {
    const std::string w = c.word();
    for (std::size_t k = 0; k < kDays.size(); ++k)
      if (w == kDays[k]) weekday = static_cast<int>(k);
    if (weekday < 0) return std::nullopt;
    c.skip_space();
    if (!c.eat(',')) return std::nullopt;
    c.skip_space();
  }
  const auto day = c.digits(1, 2);
  if (!day) return std::nullopt;
  c.skip_space();
  const std::string mon = c.word();
  int month = 0;
  for (std::size_t k = 0; k < kMonths.size(); ++k)
    if (mon == kMonths[k]) month = static_cast<int>(k) + 1;
  if (!month) return std::nullopt;
  c.skip_space();
  std::size_t ylen = 0;
  auto year = c.digits(2, 9, &ylen);
  if (!year) return std::nullopt;
  // 49 becomes 2049, 50 becomes 1950 and 124 becomes 2024.
  if (ylen == 2) *year += *year < 50 ? 2000 : 1900;
  else if (ylen == 3) *year += 1900;
  // A service's clock lies in no other years; the bound also keeps the milliseconds far inside
  // 64 bits (year 999999999 overflowed them).
  if (*year < kFirstYear || *year > kLastYear) return std::nullopt;
  c.skip_space();
  const auto hour = c.digits(2, 2);
  if (!hour || !c.eat(':')) return std::nullopt;
  const auto minute = c.digits(2, 2);
  if (!minute) return std::nullopt;
  int second = 0;
  if (c.eat(':')) {
    const auto sec = c.digits(2, 2);
    if (!sec) return std::nullopt;
    second = *sec;
  }
  c.skip_space();
  int offset_min = 0;
  if (c.i < value.size() && (value[c.i] == '+' || value[c.i] == '-')) {
    const bool neg = value[c.i] == '-';
    ++c.i;
    const auto zone = c.digits(4, 4);
    if (!zone) return std::nullopt;
    if (*zone / 100 > 23 || *zone % 100 > 59) return std::nullopt;
    // The four digits are hours and minutes: 0530 gives 5 * 60 + 30 = 330.
    offset_min = (*zone / 100) * 60 + *zone % 100;
    if (neg) offset_min = -offset_min;
  } else {
    const std::string z = c.word();
    if (z == "ut" || z == "gmt" || z == "utc" || z == "z") offset_min = 0;
    else if (z == "edt") offset_min = -4 * 60;
    else if (z == "est" || z == "cdt") offset_min = (z == "est" ? -5 : -5) * 60;
    else if (z == "cst" || z == "mdt") offset_min = -6 * 60;
    else if (z == "mst" || z == "pdt") offset_min = -7 * 60;
    else if (z == "pst") offset_min = -8 * 60;
    else if (z.size() == 1) offset_min = 0;  // military zones carry no reliable meaning
    else return std::nullopt;
  }
  c.skip_space();
  if (c.i != value.size()) return std::nullopt;

  static constexpr std::array<int, 12> kMonthDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int max_day = kMonthDays[static_cast<std::size_t>(month - 1)];
  if (month == 2 && leap(*year)) max_day = 29;
  // Second 60 admits a leap second, which the sum below carries into the next minute.
  if (*day < 1 || *day > max_day || *hour > 23 || *minute > 59 || second > 60) return std::nullopt;
  const std::int64_t days = days_from_civil(*year, static_cast<unsigned>(month), static_cast<unsigned>(*day));
  if (weekday >= 0) {
    // The second modulo keeps dates before 1970 in range: day -1 gives 6, a Wednesday.
    const std::int64_t wd = ((days % 7) + 7) % 7;  // 1970-01-01 was a Thursday
    if (wd != weekday) return std::nullopt;
  }
  // Local time minus the offset is UTC: 12:00 +0300 becomes 09:00.
  const std::int64_t secs = days * 86400 + *hour * 3600 + *minute * 60 + second - offset_min * 60;
  return secs * 1000;
}

}  // namespace zarnik::api
