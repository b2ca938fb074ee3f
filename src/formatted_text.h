// Messages formatted from a printf pattern into a text of bounded length,
// for the classes that keep their last error or warning as a string.
#ifndef MORLIX_FORMATTED_TEXT_H_
#define MORLIX_FORMATTED_TEXT_H_

#include <cstdarg>
#include <cstddef>
#include <string>

namespace morlix {

// The text that |format| makes of |args|, cut to |limit| - 1 characters as a
// buffer of |limit| characters would hold it; |limit| is at least 1.
std::string FormattedText(size_t limit, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

}  // namespace morlix

#endif  // MORLIX_FORMATTED_TEXT_H_
