// The bounded message text that the stream, point and index classes keep:
// it must hold exactly what a buffer of the same size would, no more.
#include "formatted_text.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

namespace morlix {
namespace {

std::string Format(size_t limit, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::string Format(size_t limit, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormattedText(limit, format, args);
  va_end(args);
  return text;
}

TEST(FormattedTextTest, HoldsWhatABufferOfTheLimitHolds) {
  struct Case {
    size_t limit;
    const char* expected;
  };
  // "chunk 12 of 345" has 15 characters.
  const Case cases[] = {
      {1, ""},
      {2, "c"},
      {15, "chunk 12 of 34"},
      {16, "chunk 12 of 345"},
      {17, "chunk 12 of 345"},
      {256, "chunk 12 of 345"},
  };
  for (const Case& c : cases) {
    const std::string text = Format(c.limit, "chunk %d of %u", 12, 345u);
    EXPECT_EQ(text, c.expected) << c.limit;
    EXPECT_EQ(text.size(), std::string(c.expected).size()) << c.limit;
  }
}

TEST(FormattedTextTest, EndsAtAFormattedTerminator) { EXPECT_EQ(Format(32, "ab%cde", '\0'), "ab"); }

}  // namespace
}  // namespace morlix
