/*
 * Derives the index name for a point file and summarizes the index found there. FindIndex builds
 * the path with IndexFileName, then fills the summary in stages, so an existing file with an
 * unreadable head is present but not readable.
 */
#include "index_file.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace morlix_cli {
namespace {

uint32_t U32At(const unsigned char* b) {
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

}  // namespace

std::string IndexFileName(const std::string& name) {
  if (name.empty()) return std::string();
  // Searches the whole path, directories included; a lowercase match wins over an uppercase one.
  const auto holds = [&](const char* text) { return name.find(text) != std::string::npos; };
  const bool lower = holds(".las") || holds(".mrx");
  const bool upper = !lower && (holds(".LAS") || holds(".MRX"));
  const char* extension = upper ? "LAX" : "lax";
  const size_t n = name.size();
  bool has_extension = n >= 4 && name[n - 4] == '.';
  // A separator in the last three characters means the dot belongs to a directory: "a.b/c" becomes
  // "a.b/c.lax".
  for (size_t i = n >= 3 ? n - 3 : 0; has_extension && i < n; i++) {
    if (name[i] == '/' || name[i] == '\\') has_extension = false;
  }
  if (has_extension) return name.substr(0, n - 3) + extension;
  return name + "." + extension;
}

IndexSummary FindIndex(const std::string& point_file) {
  IndexSummary summary;
  summary.path = IndexFileName(point_file);
  std::error_code code;
  if (summary.path.empty() || !std::filesystem::is_regular_file(summary.path, code)) return summary;
  summary.present = true;
  summary.size = static_cast<uint64_t>(std::filesystem::file_size(summary.path, code));
  // "LASX" version, "LASS" type, "LASQ" version levels level-index
  // implicit-levels, four bounds, "LASV" version cells.
  unsigned char head[64] = {};
  FILE* file = std::fopen(summary.path.c_str(), "rb");
  if (file == nullptr) return summary;
  const bool read = std::fread(head, 1, sizeof(head), file) == sizeof(head);
  std::fclose(file);
  // The four tags at bytes 0, 8, 16 and 52 must match before the level count at 24 and cell count
  // at 60 are used.
  if (!read || std::memcmp(head, "LASX", 4) != 0 || std::memcmp(head + 8, "LASS", 4) != 0 ||
      std::memcmp(head + 16, "LASQ", 4) != 0 || std::memcmp(head + 52, "LASV", 4) != 0) {
    return summary;
  }
  summary.readable = true;
  summary.levels = U32At(head + 24);
  summary.cells = U32At(head + 60);
  return summary;
}

}  // namespace morlix_cli
