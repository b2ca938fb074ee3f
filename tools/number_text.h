// Numbers as the tool prints them: without float noise and without "-0".
#ifndef MORLIX_TOOLS_NUMBER_TEXT_H_
#define MORLIX_TOOLS_NUMBER_TEXT_H_

#include <string>

namespace morlix_cli {

// The shortest decimal text that reads back as the same double.
std::string FormatDouble(double value);

// A coordinate stored in units of |scale| (0.01, 0.001, ...): with as many
// decimals as the scale has when that text lies within a thousandth of a
// unit of |value| (848899.7000000001 becomes 848899.7), else as
// FormatDouble gives it.
std::string FormatScaled(double value, double scale);

// The decimals a scale factor needs: 2 for 0.01, 0 for 1 or 10, at most 12.
int ScaleDecimals(double scale);

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_NUMBER_TEXT_H_
