/*
 * Reads a timestamp of one fixed 16-character form into milliseconds since 1970-01-01 UTC. The
 * shape is checked first, then the digits, then the ranges, and only then is the date turned into
 * a day count. Whatever fails gives 0, which is also the value of the epoch itself.
 */
#include "core/enex/enex_reader.hpp"
#include "core/vault/unicode_text.hpp"

namespace tarnix {
namespace {

bool read_digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

bool is_leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given proleptic Gregorian date.
std::int64_t days_from_civil(int year, int month, int day) {
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // March counts as month 0, which puts a leap day at the very end of the counted year.
  const std::int64_t mp = (month + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 era is 4 and doe is 135080, and 584388 + 135080 - 719468 gives 0.
  return era * 146097 + doe - 719468;
}

}  // namespace

std::int64_t parse_enex_timestamp(std::string_view text) {
  text = unicode::trim_white_space(text);
  // 20240131T235959Z
  if (text.size() != 16 || text[8] != 'T' || text[15] != 'Z') return 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!read_digits(text, 0, 4, year) || !read_digits(text, 4, 2, month) || !read_digits(text, 6, 2, day) ||
      !read_digits(text, 9, 2, hour) || !read_digits(text, 11, 2, minute) ||
      !read_digits(text, 13, 2, second)) {
    return 0;
  }
  // The month is tested first because days_in_month uses it as an array index.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return 0;
  if (hour > 23 || minute > 59 || second > 59) return 0;
  const std::int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return seconds * 1000;
}

}  // namespace tarnix
