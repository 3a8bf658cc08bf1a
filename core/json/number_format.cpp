/*
 * Takes the shortest round-trip digits and exponent from `std::to_chars`, then lays them out
 * itself as plain decimal or exponent form.
 */
#include "core/json/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace tarnix::json {

void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  // `signbit` also catches negative zero, which a comparison with 0 would miss.
  if (std::signbit(value)) out.push_back('-');
  const double magnitude = std::fabs(value);
  // Shortest round-trip digits in scientific form: "d[.ddd]e[+-]XX".
  char buf[40];
  const auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  char digits[20];
  int length = 0;
  const char* p = buf;
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p != '.') digits[length++] = *p;
  }
  int exponent = 0;
  if (p < res.ptr) {
    ++p;  // 'e'
    const bool negative = *p == '-';
    // `to_chars` always writes an exponent sign, and `from_chars` does not accept a plus, so the
    // sign is skipped here.
    ++p;
    std::from_chars(p, res.ptr, exponent);
    if (negative) exponent = -exponent;
  }
  // kk: position of the decimal point relative to the first digit.
  const int kk = exponent + 1;
  const int k = kk - length;
  // 1500 has digits "15" and exponent 3, so `kk` is 4 and `k` is 2, giving "1500.0". Zero has `kk`
  // 1 and `k` 0, giving "0.0".
  if (k >= 0 && kk <= 16) {
    // Whole number below 1e16: digits, zeros, ".0".
    out.append(digits, length);
    out.append(static_cast<std::size_t>(k), '0');
    out.append(".0");
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, kk);
    out.push_back('.');
    out.append(digits + kk, length - kk);
  } else if (kk > -5 && kk <= 0) {
    out.append("0.");
    // For 0.00001 `kk` is -4, the lowest allowed here: four zeros, then "1".
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, length);
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits + 1, length - 1);
    }
    out.push_back('e');
    // Undoes the shift in `kk`: 1.5e-7 has `kk` -6 and prints exponent -7.
    const int e = kk - 1;
    out.push_back(e < 0 ? '-' : '+');
    char ebuf[8];
    const auto er = std::to_chars(ebuf, ebuf + sizeof ebuf, std::abs(e));
    out.append(ebuf, er.ptr);
  }
}

std::string format_double(double value) {
  std::string out;
  append_double(out, value);
  return out;
}

}  // namespace tarnix::json
