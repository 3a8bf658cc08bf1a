#pragma once
// The one double formatter shared by every JSON writer of the program (compact
// text records, the canonical writer, error texts), so that a double is always
// printed the same way.

#include <string>

namespace tarnix::json {

// Appends `value` in the shortest decimal form that reads back to the same
// double:
//   - magnitude in [1e-5, 1e16): plain decimal with at least one digit after
//     the point ("1.0", "0.5", "123.25", "0.00001", "9007199254740992.0");
//   - otherwise exponent form: the significant digits with a point after the
//     first one when there is more than one, "e", an explicit sign and the
//     exponent without leading zeros ("1e+16", "1.5e-7", "5e-324");
//   - zero is "0.0" and negative zero "-0.0";
//   - NaN and the infinities (which no parsed JSON holds) are written "null".
void append_double(std::string& out, double value);

// The same text as a new string.
std::string format_double(double value);

}  // namespace tarnix::json
