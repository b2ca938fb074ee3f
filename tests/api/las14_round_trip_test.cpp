// LAS 1.4 point formats 6 to 10 through the public interface: compressing a
// scan and reading it back gives every point unchanged, for every format,
// extra-byte count, chunk size and number of scanner channels; seeking gives
// the point reading in order gives; selective decompression gives the
// requested fields and leaves the others at the chunk's first point; layers
// whose fields never change in a chunk are not stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "morlix.h"
#include "support/api_handle.h"
#include "support/las14_files.h"
#include "support/las14_scan.h"
#include "support/las_bytes.h"
#include "support/test_paths.h"

namespace {

using morlix_test::Bytes;
using morlix_test::Handle;
using morlix_test::Las14Point;
using morlix_test::Las14ScanOptions;
using morlix_test::ValueAt;
// Has every bit set. The seeking test below treats a file written with this value as one chunk
// that holds all points, and CaseName prints it as "var".
constexpr morlix_U32 kVariableChunks = 0xFFFFFFFFu;

// The index of the first point that differs, or -1.
long long FirstDifference(const std::vector<Las14Point>& a, const std::vector<Las14Point>& b) {
  // Compares the common prefix first. If that is equal but the lengths differ, the shorter length
  // is the answer: 3 points against 5 equal ones give 3, so a truncated file is reported as a
  // difference at the point that is absent.
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; i++) {
    if (a[i] != b[i]) return static_cast<long long>(i);
  }
  return a.size() == b.size() ? -1 : static_cast<long long>(n);
}

struct ScanCase {
  int format;
  size_t extra_bytes;
  morlix_U32 chunk_size;
  int channels;
};

// The name may hold only letters, digits and underscores and must differ between cases, as
// GoogleTest demands. SetUp also uses it as file name. Format 6 with 3 extra bytes, variable
// chunks and 4 channels gives "f6_x3_cvar_ch4".
std::string CaseName(const ::testing::TestParamInfo<ScanCase>& info) {
  const ScanCase& c = info.param;
  const std::string chunk = c.chunk_size == kVariableChunks ? "var" : std::to_string(c.chunk_size);
  return "f" + std::to_string(c.format) + "_x" + std::to_string(c.extra_bytes) + "_c" + chunk + "_ch" +
         std::to_string(c.channels);
}

// Gives ten cases per format, 50 in all: four extra-byte counts, four further chunk sizes and two
// further channel counts. The three groups vary one value at a time and share no combination,
// which keeps the test names unique.
std::vector<ScanCase> ScanCases() {
  std::vector<ScanCase> cases;
  for (int format = 6; format <= 10; format++) {
    for (size_t extra : {0, 1, 3, 20}) cases.push_back({format, extra, 1000, 4});
    // Sizes 1 and 2 put a chunk boundary at each or every second point. 50000 is more than the
    // scan holds, so the whole scan ends up in one unfilled chunk.
    for (morlix_U32 chunk : {1u, 2u, 50000u, kVariableChunks}) cases.push_back({format, 3, chunk, 4});
    for (int channels : {1, 2}) cases.push_back({format, 0, 1000, channels});
  }
  return cases;
}

class Las14Scan : public ::testing::TestWithParam<ScanCase> {
 protected:
  // Not a multiple of 1000, so that chunk size gives two full chunks and a last one of 500 points.
  static constexpr size_t kPoints = 2500;

  void SetUp() override {
    const ScanCase& c = GetParam();
    Las14ScanOptions options;
    options.format = c.format;
    options.extra_bytes = c.extra_bytes;
    options.channels = c.channels;
    // Makes a case repeatable: format 6 with 3 extra bytes and 4 channels has seed 607. The chunk
    // size is left out, so cases that differ just in chunk size ask for the same scan.
    options.seed = static_cast<uint32_t>(c.format * 100 + c.extra_bytes + c.channels);
    points_ = morlix_test::Las14Scan(kPoints, options);
    // CaseName looks at the parameter and not at the index, so 0 serves as the index here.
    path_ = morlix_test::TempPath(CaseName({GetParam(), 0}) + ".mrx");
    // A fatal failure inside the helper returns from the helper alone. The macro passes it on, so
    // that no test body runs on a half-written file.
    ASSERT_NO_FATAL_FAILURE(morlix_test::WriteLas14Scan(points_, c.format, c.chunk_size, path_));
  }

  std::vector<Las14Point> points_;
  std::string path_;
};

TEST_P(Las14Scan, ReadsBackEveryPoint) {
  EXPECT_EQ(FirstDifference(morlix_test::ReadLas14Scan(path_, GetParam().format), points_), -1) << "first point that differs";
}

TEST_P(Las14Scan, SeekingDeliversThePointReadingInOrderGives) {
  const ScanCase& c = GetParam();
  const size_t n = points_.size();
  std::vector<size_t> targets = {0, 1, n - 1, n / 2};
  // With variable chunks the boundary loop below starts at n and adds no targets.
  const size_t chunk = c.chunk_size == kVariableChunks ? n : c.chunk_size;
  // Adds the last point of a chunk and the first two of the next. For chunks of 1000 these are
  // 999, 1000, 1001, 1999, 2000 and 2001. The limit of 40 keeps chunks of one point from adding
  // thousands of targets: it stops after 12 boundaries.
  for (size_t start = chunk; start < n && targets.size() < 40; start += chunk) {
    targets.insert(targets.end(), {start - 1, start, start + 1});
  }
  std::mt19937 random(static_cast<unsigned>(n + c.chunk_size));
  for (int i = 0; i < 12; i++) targets.push_back(random() % n);
  // Mixes short and long jumps, forward and back, so a seek can't rely on the reader standing
  // before the target. The seed is fixed per case, so a failing order comes back on the next run.
  std::shuffle(targets.begin(), targets.end(), random);

  Handle reader;
  morlix_BOOL compressed = 0;
  ASSERT_EQ(morlix_open_reader(reader.get(), path_.c_str(), &compressed), 0) << reader.Error();
  ASSERT_TRUE(compressed);
  for (size_t target : targets) {
    // start + 1 lies past the end when the last chunk holds a single point.
    if (target >= n) continue;
    ASSERT_EQ(morlix_seek_point(reader.get(), static_cast<morlix_I64>(target)), 0) << reader.Error();
    ASSERT_EQ(morlix_read_point(reader.get()), 0) << "after seeking to " << target << ": " << reader.Error();
    ASSERT_TRUE(morlix_test::Las14FromRecord(*reader.Point(), c.format) == points_[target])
        << "seeking to point " << target;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, Las14Scan, ::testing::ValuesIn(ScanCases()), CaseName);

// ---------------------------------------------------------------------------
// Selective decompression

// The fields of a point that one bit of the mask selects.
struct LayerField {
  morlix_U32 bit;
  const char* name;
  void (*copy)(const Las14Point& from, Las14Point* to);
};

// X, Y, the return fields and the scanner channel have no entry, since Expected takes them from
// the point under any mask. The entry for flags therefore leaves bits 0x30, the channel, as they
// are in the target. The lambdas capture nothing, which lets them convert to plain function
// pointers.
const LayerField kLayerFields[] = {
    {0x1, "Z", [](const Las14Point& f, Las14Point* t) { t->z = f.z; }},
    {0x2, "classification", [](const Las14Point& f, Las14Point* t) { t->classification = f.classification; }},
    {0x4, "flags",
     [](const Las14Point& f, Las14Point* t) { t->flags = static_cast<uint8_t>((t->flags & 0x30) | (f.flags & 0xCF)); }},
    {0x8, "intensity", [](const Las14Point& f, Las14Point* t) { t->intensity = f.intensity; }},
    {0x10, "scan angle", [](const Las14Point& f, Las14Point* t) { t->scan_angle = f.scan_angle; }},
    {0x20, "user data", [](const Las14Point& f, Las14Point* t) { t->user_data = f.user_data; }},
    {0x40, "point source", [](const Las14Point& f, Las14Point* t) { t->point_source = f.point_source; }},
    {0x80, "GPS time", [](const Las14Point& f, Las14Point* t) { t->gps_bits = f.gps_bits; }},
    {0x100, "RGB",
     [](const Las14Point& f, Las14Point* t) { std::memcpy(t->rgb, f.rgb, 6); }},
    {0x200, "NIR", [](const Las14Point& f, Las14Point* t) { t->rgb[3] = f.rgb[3]; }},
    {0x400, "wave packet", [](const Las14Point& f, Las14Point* t) { std::memcpy(t->wave_packet, f.wave_packet, 29); }},
};

// What a reader with |mask| delivers for point |i|: the point itself in the
// selected fields, X, Y, returns and channel; the chunk's first point in the
// others (extra bytes from the 17th on are always decoded).
Las14Point Expected(const std::vector<Las14Point>& points, size_t i, size_t chunk_size, morlix_U32 mask) {
  // Rounds i down to the start of its chunk: point 1500 with chunks of 700 belongs to the chunk
  // that starts at 1400.
  const Las14Point& first = points[i - i % chunk_size];
  Las14Point expected = first;
  expected.x = points[i].x;
  expected.y = points[i].y;
  expected.return_number = points[i].return_number;
  expected.number_of_returns = points[i].number_of_returns;
  // Joins two points in one byte: the channel bits of point i and the other bits of the first
  // point. First flags 0x41 and point flags 0x92 give 0x41 | 0x10 = 0x51. If the mask selects the
  // flags, the loop below then replaces the remaining bits too.
  expected.flags = static_cast<uint8_t>((first.flags & 0xCF) | (points[i].flags & 0x30));
  for (const LayerField& field : kLayerFields) {
    if (mask & field.bit) field.copy(points[i], &expected);
  }
  for (size_t b = 0; b < expected.extra.size(); b++) {
    // Extra byte b has mask bit 16 + b, so byte 2 is selected by 0x40000. The mask has room for 16
    // such bits, so b >= 16 must be tested first: for byte 16 the shifted bit would drop out of
    // the 32 bits and the byte would count as not selected.
    if (b >= 16 || (mask & (0x10000u << b))) expected.extra[b] = points[i].extra[b];
  }
  return expected;
}

TEST(Las14Selective, DecodesTheRequestedLayersAndKeepsTheFirstPointsValuesInTheOthers) {
  // 2000 points make chunks of 700, 700 and 600, so the point that supplies the unselected values
  // changes twice within the file.
  constexpr morlix_U32 kChunk = 700;
  Las14ScanOptions options;
  options.format = 10;
  options.extra_bytes = 20;
  options.seed = 99;
  const std::vector<Las14Point> points = morlix_test::Las14Scan(2000, options);
  const std::string path = morlix_test::TempPath("selective.mrx");
  ASSERT_NO_FATAL_FAILURE(morlix_test::WriteLas14Scan(points, 10, kChunk, path));

  // No layer, every layer, two mixed selections, then the named fields without the selectable
  // extra bytes and the reverse. The single-field masks added below show whether one layer can be
  // decoded while its neighbours are skipped.
  std::vector<morlix_U32> masks = {0, 0xFFFFFFFFu, 0x1 | 0x8 | 0x80, 0x100 | 0x400 | 0x40000, 0xFFFF, 0xFFFF0000u};
  for (const LayerField& field : kLayerFields) masks.push_back(field.bit);
  masks.push_back(0x10000u << 2);
  for (morlix_U32 mask : masks) {
    SCOPED_TRACE("mask " + std::to_string(mask));
    const std::vector<Las14Point> decoded = morlix_test::ReadLas14Scan(path, 10, mask);
    ASSERT_EQ(decoded.size(), points.size());
    for (size_t i = 0; i < points.size(); i++) {
      ASSERT_TRUE(decoded[i] == Expected(points, i, kChunk, mask)) << "point " << i;
    }
  }
}

// ---------------------------------------------------------------------------
// Layer sizes

// The layer byte counts of the first chunk of a compressed file of points
// of format 6: the POINT14 item's nine counts.
std::vector<morlix_U32> FirstChunkLayerSizes(const Bytes& file) {
  // Offset 96 of the header holds the start of the point data, and the first point follows 8 bytes
  // later. After its 30 bytes and 4 more come the nine counts. Point data at 1000 gives a first
  // point at 1008 and counts from 1042 to 1077. This holds for records of exactly 30 bytes, that
  // is without extra bytes.
  const size_t first_point = ValueAt<uint32_t>(file, 96) + 8;
  const size_t counts = first_point + 30 + 4;
  std::vector<morlix_U32> sizes;
  for (size_t i = 0; i < 9; i++) sizes.push_back(ValueAt<uint32_t>(file, counts + 4 * i));
  return sizes;
}

TEST(Las14Layers, FieldsThatNeverChangeInAChunkAreNotStored) {
  Las14ScanOptions options;
  options.channels = 1;
  std::vector<Las14Point> points = morlix_test::Las14Scan(500, options);
  // Levels the listed fields to those of the first point. Coordinates and return fields keep
  // varying, so the first two layers still have something to code.
  for (Las14Point& p : points) {
    p.classification = points[0].classification;
    p.flags = points[0].flags;
    p.intensity = points[0].intensity;
    p.scan_angle = points[0].scan_angle;
    p.user_data = points[0].user_data;
    p.point_source = points[0].point_source;
    p.gps_bits = points[0].gps_bits;
  }
  const std::string path = morlix_test::TempPath("still.mrx");
  ASSERT_NO_FATAL_FAILURE(morlix_test::WriteLas14Scan(points, 6, 50000, path));
  const std::vector<morlix_U32> sizes = FirstChunkLayerSizes(morlix_test::ReadFile(path));
  // An empty code takes 4 bytes, as the one-point chunk at the end shows, so more than 4 means
  // that real data was stored.
  EXPECT_GT(sizes[0], 4u);
  EXPECT_GT(sizes[1], 4u);
  for (size_t layer = 2; layer < 9; layer++) EXPECT_EQ(sizes[layer], 0u) << "layer " << layer;
  EXPECT_EQ(FirstDifference(morlix_test::ReadLas14Scan(path, 6), points), -1);

  // A chunk of one point codes nothing: the two layers always stored hold
  // just the end of an empty code.
  ASSERT_NO_FATAL_FAILURE(morlix_test::WriteLas14Scan({points[0]}, 6, 50000, path));
  EXPECT_EQ(FirstChunkLayerSizes(morlix_test::ReadFile(path)), (std::vector<morlix_U32>{4, 4, 0, 0, 0, 0, 0, 0, 0}));
}

// ---------------------------------------------------------------------------
// Points the coders must not alter

TEST(Las14Points, SignOfZeroTimesAndLegacyMarkedPointsSurvive) {
  Las14ScanOptions options;
  options.channels = 2;
  std::vector<Las14Point> points = morlix_test::Las14Scan(40, options);
  // 0.0 and -0.0 compare equal as numbers but differ in their sign bit. A coder that compared
  // times as doubles would take them for unchanged and lose the sign, so the points carry the bits
  // of the time.
  const double times[] = {0.0, -0.0, -0.0, 0.0, 1.0, -0.0, 0.0};
  for (size_t i = 0; i < 7; i++) points[10 + i].gps_bits = morlix_test::BitsOf(times[i]);
  const std::string path = morlix_test::TempPath("zeros.mrx");
  {
    // Every fifth point arrives marked as a legacy point.
    Handle writer;
    morlix_header_struct* h = writer.Header();
    h->version_minor = 4;
    h->header_size = h->offset_to_point_data = 375;
    ASSERT_EQ(morlix_set_point_type_and_size(writer.get(), 6, 30), 0);
    h->extended_number_of_point_records = points.size();
    // The special times sit in points 10 to 16, so the boundary at 16 falls among them: -0.0 ends
    // the first chunk and 0.0 starts the second.
    ASSERT_EQ(morlix_set_chunk_size(writer.get(), 16), 0);
    ASSERT_EQ(morlix_open_writer(writer.get(), path.c_str(), 1), 0) << writer.Error();
    for (size_t i = 0; i < points.size(); i++) {
      morlix_test::Las14ToRecord(points[i], writer.Point());
      // Must follow Las14ToRecord, which fills the record. The points read back are compared with
      // the unmarked originals, so the mark must leave no trace in the file.
      if (i % 5 == 0) writer.Point()->extended_point_type = 0;
      ASSERT_EQ(morlix_write_point(writer.get()), 0) << writer.Error();
    }
    ASSERT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
  }
  EXPECT_EQ(FirstDifference(morlix_test::ReadLas14Scan(path, 6), points), -1);
}

// ---------------------------------------------------------------------------
// Files of another LAS library

// Copies every point of |in| to |out| with the same header.
void Copy(const std::string& in, const std::string& out, bool compress) {
  Handle reader, writer;
  morlix_BOOL compressed = 0;
  ASSERT_EQ(morlix_open_reader(reader.get(), in.c_str(), &compressed), 0) << reader.Error();
  ASSERT_EQ(morlix_set_header(writer.get(), reader.Header()), 0) << writer.Error();
  // Without this call a writer puts its own name into the generating software field, and the byte
  // comparison in the test below would fail. It comes before the opening, which writes the header.
  ASSERT_EQ(morlix_preserve_generating_software(writer.get(), 1), 0);
  ASSERT_EQ(morlix_open_writer(writer.get(), out.c_str(), compress ? 1 : 0), 0) << writer.Error();
  // Takes the count from the LAS 1.4 field, so Copy suits files that fill it. The legacy count is
  // 0 in the compressed file made from formats 6 to 10.
  for (morlix_U64 i = 0; i < reader.Header()->extended_number_of_point_records; i++) {
    ASSERT_EQ(morlix_read_point(reader.get()), 0) << reader.Error();
    ASSERT_EQ(morlix_set_point(writer.get(), reader.Point()), 0) << writer.Error();
    ASSERT_EQ(morlix_write_point(writer.get()), 0) << writer.Error();
  }
  ASSERT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
}

TEST(Las14Files, CompressAndDecompressToTheSameBytes) {
  for (const char* name : {"v4d6.las", "v4d7.las", "v4d8.las"}) {
    SCOPED_TRACE(name);
    const std::string source = morlix_test::TestData(std::string("las14/") + name);
    const std::string mrx = morlix_test::TempPath(std::string(name) + ".mrx");
    const std::string back = morlix_test::TempPath(std::string(name) + ".back.las");
    ASSERT_NO_FATAL_FAILURE(Copy(source, mrx, true));
    ASSERT_NO_FATAL_FAILURE(Copy(mrx, back, false));
    // Not const, because the legacy counts are cleared below: 24 bytes from offset 107, one total
    // and five counts by return of 4 bytes each.
    Bytes expected = morlix_test::ReadFile(source);
    const Bytes actual = morlix_test::ReadFile(back);
    ASSERT_EQ(actual.size(), expected.size());
    // A LAS 1.4 writer keeps the counts of formats 6-10 only in the LAS 1.4
    // fields and zeroes the legacy ones.
    std::fill(expected.begin() + 107, expected.begin() + 131, 0);
    EXPECT_TRUE(actual == expected);
  }
}

}  // namespace
