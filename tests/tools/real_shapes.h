// Small files of the shapes that real files written by other lidar tools
// take and that a tool must keep or judge right: a waveform data packet
// record inside a LAS 1.3 or LAS 1.4 file, header statistics that no longer
// match the points, bounds stored without quantizing, points of return
// number 0, and a header of a LAS version newer than 1.4. The public files
// that show these shapes carry other projects' licences, so the tests make
// their own.
#ifndef MORLIX_TESTS_TOOLS_REAL_SHAPES_H_
#define MORLIX_TESTS_TOOLS_REAL_SHAPES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace morlix_test {

enum class Shape {
  kWaveform13,          // LAS 1.3, format 4, internal waveform record after the points
  kWaveform14,          // LAS 1.4, format 4, the waveform record as the only EVLR
  kWaveform14Format9,   // LAS 1.4, format 9 (a LAS 1.4 point with waveform), the record as the only EVLR
  kStaleReturnCounts,   // by-return counts of an earlier version of the points
  kUnquantizedBounds,   // x bounds 0.0075 beyond the points at scale 0.01
  kReturnNumberZero,    // points of return number 0, which no by-return count holds
  kLas15,               // a LAS 1.4 file whose header says 1.5
};

struct ShapeFile {
  std::string path;
  std::vector<unsigned char> waveform;  // the waveform record as stored (header and data), if any
  uint64_t waveform_offset = 0;
};

// Points in every shape; kReturnNumberZero has this many of return number 0.
constexpr int kShapePoints = 300;
constexpr int kShapeReturnZeroPoints = 120;

// Writes a plain LAS file of |shape| named |name| in |dir|.
ShapeFile WriteShape(Shape shape, const std::string& dir, const std::string& name);

}  // namespace morlix_test

#endif  // MORLIX_TESTS_TOOLS_REAL_SHAPES_H_
