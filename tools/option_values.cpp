/*
 * Turns option text into values and places coordinates on a grid. The parsers may write their
 * output before they refuse a text, so a value counts only after true.
 */
#include "option_values.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "cli_common.h"

namespace morlix_cli {

bool ParseNumber(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  // The whole text must be used, so "12abc" fails; infinity passes here and is left to ParseLength
  // to refuse.
  return end == text.c_str() + text.size() && *value == *value;  // not NaN
}

bool ParseLength(const std::string& text, bool zero_allowed, double* value) {
  return ParseNumber(text, value) && std::isfinite(*value) && (*value > 0 || (zero_allowed && *value == 0));
}

bool GridIndex(double coordinate, double side, int64_t* index) {
  // A coordinate on an edge is in the square above it, though the quotient
  // may fall a rounding error short of the edge (0.3 / 0.1 is 2.9999999999999996).
  const double quotient = coordinate / side, nearest = std::round(quotient);
  // The tolerance grows with the index, as rounding error does: 0.3 / 0.1 gives 3, where floor
  // alone gives 2.
  const bool on_edge = std::fabs(quotient - nearest) <= 8 * DBL_EPSILON * std::max(1.0, std::fabs(nearest));
  const double cell = on_edge ? nearest : std::floor(quotient);
  constexpr double kExact = 9007199254740992.0;  // 2^53
  // Written as a negation so that NaN fails too, before a cast that would be undefined for it.
  if (!(cell >= -kExact && cell <= kExact)) return false;
  *index = static_cast<int64_t>(cell);
  return true;
}

bool ParseMemory(const std::string& text, uint64_t* bytes) {
  if (text.empty()) return false;
  uint64_t unit = 1;
  std::string digits = text;
  const char last = text.back();
  if (last == 'K' || last == 'k') unit = uint64_t{1} << 10;
  if (last == 'M' || last == 'm') unit = uint64_t{1} << 20;
  if (last == 'G' || last == 'g') unit = uint64_t{1} << 30;
  if (unit != 1) digits.pop_back();
  uint64_t number = 0;
  // Dividing the cap by the unit keeps the product within 2^44, so it cannot overflow: for G the
  // cap is 16384.
  if (!ParseUnsigned(digits, 1, (uint64_t{1} << 44) / unit, &number)) return false;
  *bytes = number * unit;
  return *bytes >= (uint64_t{64} << 10);
}

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    // After a trailing comma |start| equals the size, which substr allows, so "a," ends with an
    // empty part.
    const size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

}  // namespace morlix_cli
