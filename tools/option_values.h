// The values the options of the tool's commands take: numbers, lengths in
// the file's units, memory sizes and lists.
#ifndef MORLIX_TOOLS_OPTION_VALUES_H_
#define MORLIX_TOOLS_OPTION_VALUES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace morlix_cli {

// A decimal number, not NaN.
bool ParseNumber(const std::string& text, double* value);

// A finite length greater than 0, or also 0 when |zero_allowed|.
bool ParseLength(const std::string& text, bool zero_allowed, double* value);

// The number of the square of side |side| (corners at its multiples) that
// holds |coordinate|, a coordinate within rounding error of a corner being
// on it: false when the number is too large to count exactly, as for a
// side tiny beside the coordinates.
bool GridIndex(double coordinate, double side, int64_t* index);

// A number of bytes with an optional K, M or G; at least 64K.
bool ParseMemory(const std::string& text, uint64_t* bytes);

// "a,b,c" as its parts (an empty text is one empty part).
std::vector<std::string> SplitCommas(const std::string& text);

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_OPTION_VALUES_H_
