#include "formatted_text.h"

#include <cstdio>
#include <cstring>

namespace morlix {

std::string FormattedText(size_t limit, const char* format, va_list args) {
  std::string text(limit, '\0');
  vsnprintf(&text[0], limit, format, args);
  text.resize(strlen(text.c_str()));  // up to the terminator, as a char buffer would be read
  return text;
}

}  // namespace morlix
