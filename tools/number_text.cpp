/*
 * Formats doubles by printing them, reading the text back and comparing. FormatScaled tries the
 * decimals that ScaleDecimals finds and falls back to FormatDouble when that text strays too far
 * from the value.
 */
#include "number_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace morlix_cli {

std::string FormatDouble(double value) {
  if (value == 0) return "0";  // also for -0
  char text[40];
  // 17 significant digits identify any finite double, so the last try always succeeds for one: 0.1
  // stops at 15 digits.
  for (int precision = 15; precision <= 17; ++precision) {
    std::snprintf(text, sizeof(text), "%.*g", precision, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

int ScaleDecimals(double scale) {
  scale = std::fabs(scale);
  if (!std::isfinite(scale) || scale <= 0) return -1;
  int decimals = 0;
  // 0.01 is stored a little off; allow for that before counting a digit.
  while (decimals < 12 && scale * std::pow(10.0, decimals) < 0.999999) ++decimals;
  return decimals;
}

std::string FormatScaled(double value, double scale) {
  const int decimals = ScaleDecimals(scale);
  if (decimals < 0 || !std::isfinite(value) || std::fabs(value) >= 1e15) return FormatDouble(value);
  char text[64];
  std::snprintf(text, sizeof(text), "%.*f", decimals, value);
  const double back = std::strtod(text, nullptr);
  // A scale of 0.25 gets one decimal, so 0.25 cannot survive the rounding and goes to
  // FormatDouble.
  if (std::fabs(back - value) > std::fabs(scale) * 1e-3) return FormatDouble(value);
  if (back == 0) return "0";
  // "848899.70" for a scale of 0.01 is 848899.7.
  std::string shown = text;
  if (shown.find('.') != std::string::npos) {
    while (shown.back() == '0') shown.pop_back();
    if (shown.back() == '.') shown.pop_back();
  }
  return shown;
}

}  // namespace morlix_cli
