// A picture written as a PNG file through libpng.
#ifndef MORLIX_TOOLS_PNG_FILE_H_
#define MORLIX_TOOLS_PNG_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace morlix_cli {

// |width| by |height| pixels of four bytes (red, green, blue, alpha), row
// by row from the top.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

// Writes |picture| to |path|; false with the reason in |error|.
bool WritePng(const Picture& picture, const std::string& path, std::string* error);

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_PNG_FILE_H_
