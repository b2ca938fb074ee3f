// The names of the golden cases: [<variant>-]f<F>-x<X>-v<V>-c<C>.mrx holds
// the points of src-[<variant>-]f<F>-x<X>.las, where a variant (such as
// "gpsmul") gives the points of a plain source other values in one field.
#ifndef MORLIX_TESTS_SUPPORT_GOLDEN_NAME_H_
#define MORLIX_TESTS_SUPPORT_GOLDEN_NAME_H_

#include <cctype>
#include <cstdio>
#include <string>

namespace morlix_test {

struct GoldenName {
  std::string variant;  // empty for the plain cases
  int format = 0;
  int extra = 0;
  int version = 0;
  std::string chunk;  // a number, or "var" for variable chunks
  std::string source;
};

// Parses |file| (a name without directory); false if it is no golden case.
inline bool ParseGoldenName(const std::string& file, GoldenName* name) {
  size_t at = 0;
  while (at < file.size() && std::islower(static_cast<unsigned char>(file[at]))) at++;
  if (at < file.size() && file[at] == '-' && at > 1) name->variant = file.substr(0, at++);
  else at = 0;
  char chunk[16] = {};
  if (std::sscanf(file.c_str() + at, "f%d-x%d-v%d-c%15[0-9a-z]", &name->format, &name->extra, &name->version,
                  chunk) != 4) {
    return false;
  }
  name->chunk = chunk;
  const std::string prefix = name->variant.empty() ? "" : name->variant + "-";
  name->source = "src-" + prefix + "f" + std::to_string(name->format) + "-x" + std::to_string(name->extra) + ".las";
  return true;
}

}  // namespace morlix_test

#endif  // MORLIX_TESTS_SUPPORT_GOLDEN_NAME_H_
