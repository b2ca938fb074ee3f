// Compressed points of files written by independent writers: the real tiles
// and the golden cases decode to exactly their points, seeking anywhere gives
// the point that reading in order gives, and compressing the decoded points
// again with the same header and chunk size reproduces each point block byte
// for byte (for files of version 2 items, the ones this writer codes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "morlix.h"
#include "support/api_handle.h"
#include "support/las_bytes.h"
#include "support/las_scan.h"
#include "support/test_paths.h"

namespace {

using morlix_test::Bytes;
using morlix_test::CoreLength;
using morlix_test::LoadRecord;
using morlix_test::PipeBuffer;
using morlix_test::Points;
using morlix_test::StoreRecord;
using morlix_test::ValueAt;
constexpr morlix_U32 kVariableChunks = 0xFFFFFFFFu;

using morlix_test::Handle;


size_t PointBlockOffset(const Bytes& file) { return ValueAt<uint32_t>(file, 96); }

Bytes PointBlock(const Bytes& file) {
  const size_t offset = std::min(PointBlockOffset(file), file.size());
  return Bytes(file.begin() + static_cast<std::ptrdiff_t>(offset), file.end());
}

// The chunk size stored in the compression VLR, found by walking the VLRs.
uint32_t ChunkSizeOf(const Bytes& file) {
  size_t at = ValueAt<uint16_t>(file, 94);
  const uint32_t count = ValueAt<uint32_t>(file, 100);
  for (uint32_t i = 0; i < count && at + 54 <= file.size(); i++) {
    const std::string user_id(reinterpret_cast<const char*>(file.data() + at + 2), strnlen(reinterpret_cast<const char*>(file.data() + at + 2), 16));
    const uint16_t record_id = ValueAt<uint16_t>(file, at + 18);
    const uint16_t length = ValueAt<uint16_t>(file, at + 20);
    if (user_id == "morlix encoded" && record_id == 22204) return ValueAt<uint32_t>(file, at + 54 + 12);
    at += 54 + length;
  }
  return 0;
}

// The index of the first record that differs, or -1.
long long FirstDifference(const Points& a, const Points& b) {
  const size_t n = std::min(a.count(), b.count());
  for (size_t i = 0; i < n; i++) {
    if (std::memcmp(a.at(i), b.at(i), a.length) != 0) return static_cast<long long>(i);
  }
  return a.count() == b.count() ? -1 : static_cast<long long>(n);
}

// The point record of |handle| as it stands.
Bytes CurrentRecord(const Handle& handle, const Points& layout) {
  Bytes record(layout.length);
  StoreRecord(*handle.Point(), layout.format, record.data());
  return record;
}

// Opens |path| and decodes every point; any failure or warning is a fault.
void DecodeAll(const std::string& path, Points* points, Handle* reader) {
  morlix_BOOL compressed = 0;
  ASSERT_EQ(morlix_open_reader(reader->get(), path.c_str(), &compressed), 0) << reader->Error();
  const morlix_header_struct* h = reader->Header();
  ASSERT_LE(h->point_data_format, 5);
  points->format = h->point_data_format;
  points->length = h->point_data_record_length;
  ASSERT_EQ(points->length, CoreLength(points->format) + static_cast<size_t>(reader->Point()->num_extra_bytes));
  points->records.assign(points->length * h->number_of_point_records, 0);
  for (size_t i = 0; i < h->number_of_point_records; i++) {
    ASSERT_EQ(morlix_read_point(reader->get()), 0) << reader->Error();
    StoreRecord(*reader->Point(), points->format, points->records.data() + i * points->length);
  }
  EXPECT_EQ(reader->Warning(), "");
}

// Compresses |points| with the header of |source| into |path|.
void Encode(const morlix_header_struct& source, const Points& points, morlix_U32 chunk_size, const std::string& path) {
  Handle writer;
  ASSERT_EQ(morlix_set_header(writer.get(), &source), 0) << writer.Error();
  ASSERT_EQ(morlix_set_chunk_size(writer.get(), chunk_size), 0) << writer.Error();
  // The reference files come from a writer of the format that adds no checksum record.
  ASSERT_EQ(morlix_request_chunk_checksums(writer.get(), 0), 0) << writer.Error();
  ASSERT_EQ(morlix_open_writer(writer.get(), path.c_str(), 1), 0) << writer.Error();
  morlix_point_struct* p = writer.Point();
  for (size_t i = 0; i < points.count(); i++) {
    LoadRecord(points.at(i), points.format, p);
    ASSERT_EQ(morlix_write_point(writer.get()), 0) << writer.Error();
  }
  ASSERT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
}

std::string TestName(std::string name) {
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// ---------------------------------------------------------------------------
// Real tiles

std::vector<std::string> RealTiles() { return morlix_test::ListFiles(morlix_test::SharedData("real/mrx"), ".mrx"); }

std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

class RealTile : public ::testing::TestWithParam<std::string> {};

TEST_P(RealTile, DecodesInsideItsBoundsAndRecompressesByteForByte) {
  const std::string path = GetParam();
  const Bytes file = morlix_test::ReadFile(path);
  Points points;
  Handle reader;
  ASSERT_NO_FATAL_FAILURE(DecodeAll(path, &points, &reader));
  const morlix_header_struct& h = *reader.Header();
  ASSERT_GT(points.count(), 0u);

  // Half a scale unit covers the rounding of the stored bounds.
  for (size_t i = 0; i < points.count(); i++) {
    morlix_point_struct p{};
    LoadRecord(points.at(i), points.format, &p);
    const double x = p.X * h.x_scale_factor + h.x_offset;
    const double y = p.Y * h.y_scale_factor + h.y_offset;
    const double z = p.Z * h.z_scale_factor + h.z_offset;
    ASSERT_TRUE(x >= h.min_x - h.x_scale_factor / 2 && x <= h.max_x + h.x_scale_factor / 2) << "point " << i << " x " << x;
    ASSERT_TRUE(y >= h.min_y - h.y_scale_factor / 2 && y <= h.max_y + h.y_scale_factor / 2) << "point " << i << " y " << y;
    ASSERT_TRUE(z >= h.min_z - h.z_scale_factor / 2 && z <= h.max_z + h.z_scale_factor / 2) << "point " << i << " z " << z;
  }

  const uint32_t chunk_size = ChunkSizeOf(file);
  ASSERT_NE(chunk_size, 0u) << "no compression VLR";
  const std::string copy = morlix_test::TempPath("real-" + BaseName(path));
  ASSERT_NO_FATAL_FAILURE(Encode(h, points, chunk_size, copy));
  const Bytes written = morlix_test::ReadFile(copy);
  EXPECT_EQ(PointBlockOffset(written), PointBlockOffset(file));
  const Bytes expected = PointBlock(file);
  const Bytes actual = PointBlock(written);
  ASSERT_EQ(actual.size(), expected.size());
  const auto mismatch = std::mismatch(actual.begin(), actual.end(), expected.begin());
  EXPECT_TRUE(mismatch.first == actual.end()) << "point blocks differ at byte " << (mismatch.first - actual.begin());
}

// Seeks in |path| to the ends, both sides of every chunk boundary of
// |chunk_size| and a random sample of points.
void ExpectSeekingDeliversThePointReadingInOrderGives(const std::string& path, uint32_t chunk_size) {
  Points points;
  {
    Handle reader;
    ASSERT_NO_FATAL_FAILURE(DecodeAll(path, &points, &reader));
  }
  const size_t n = points.count();
  // The ends, both sides of every chunk boundary, and a random sample, visited
  // in shuffled order so that seeks go forward and backward, within and
  // across chunks.
  std::vector<size_t> targets = {0, 1, n - 1, n / 2};
  for (size_t start = chunk_size; chunk_size && start < n; start += chunk_size) {
    targets.insert(targets.end(), {start - 1, start, start + 1});
  }
  std::mt19937 random(static_cast<unsigned>(n));
  for (int i = 0; i < 12; i++) targets.push_back(random() % n);
  std::shuffle(targets.begin(), targets.end(), random);

  Handle reader;
  morlix_BOOL compressed = 0;
  ASSERT_EQ(morlix_open_reader(reader.get(), path.c_str(), &compressed), 0) << reader.Error();
  EXPECT_TRUE(compressed);
  for (size_t target : targets) {
    if (target >= n) continue;
    ASSERT_EQ(morlix_seek_point(reader.get(), static_cast<morlix_I64>(target)), 0) << reader.Error();
    ASSERT_EQ(morlix_read_point(reader.get()), 0) << "after seeking to " << target << ": " << reader.Error();
    ASSERT_TRUE(CurrentRecord(reader, points) == Bytes(points.at(target), points.at(target) + points.length))
        << "seeking to point " << target;
    morlix_I64 next = 0;
    ASSERT_EQ(morlix_get_point_count(reader.get(), &next), 0);
    EXPECT_EQ(next, static_cast<morlix_I64>(target) + 1);
  }
  EXPECT_EQ(reader.Warning(), "");
  // Past the last point there is nothing to seek to.
  EXPECT_EQ(morlix_seek_point(reader.get(), static_cast<morlix_I64>(n)), 1);
  EXPECT_EQ(morlix_seek_point(reader.get(), -1), 1);
}

TEST_P(RealTile, SeekingDeliversThePointReadingInOrderGives) {
  const std::string path = GetParam();
  ExpectSeekingDeliversThePointReadingInOrderGives(path, ChunkSizeOf(morlix_test::ReadFile(path)));
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RealTile);
INSTANTIATE_TEST_SUITE_P(Tiles, RealTile, ::testing::ValuesIn(RealTiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return TestName(BaseName(info.param));
                         });

// ---------------------------------------------------------------------------
// Golden cases

struct GoldenCase {
  std::string file;
  std::string source;
  int point_format = -1;
  int extra_bytes = -1;
  int item_version = -1;
  morlix_U32 chunk_size = 0;
  long long points = -1;
};

// The manifest is an array of flat objects with string and number values.
std::vector<GoldenCase> ReadManifest(const std::string& path) {
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<GoldenCase> cases;
  size_t at = 0;
  while ((at = text.find('{', at)) != std::string::npos) {
    const size_t end = text.find('}', at);
    if (end == std::string::npos) break;
    std::map<std::string, std::string> fields;
    std::istringstream object(text.substr(at + 1, end - at - 1));
    std::string member;
    while (std::getline(object, member, ',')) {
      const size_t colon = member.find(':');
      if (colon == std::string::npos) continue;
      auto strip = [](std::string s) {
        s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)) || c == '"'; }), s.end());
        return s;
      };
      fields[strip(member.substr(0, colon))] = strip(member.substr(colon + 1));
    }
    GoldenCase c;
    c.file = fields["file"];
    c.source = fields["source"];
    c.point_format = std::stoi(fields.count("point_format") ? fields["point_format"] : "-1");
    c.extra_bytes = std::stoi(fields.count("extra_bytes") ? fields["extra_bytes"] : "-1");
    c.item_version = std::stoi(fields.count("item_version") ? fields["item_version"] : "-1");
    c.chunk_size = static_cast<morlix_U32>(std::stoull(fields.count("chunk_size") ? fields["chunk_size"] : "0"));
    c.points = std::stoll(fields.count("points") ? fields["points"] : "-1");
    cases.push_back(c);
    at = end + 1;
  }
  return cases;
}

// The cases of point formats 0-5, with version 1 or version 2 items.
std::vector<GoldenCase> GoldenCases() {
  std::vector<GoldenCase> chosen;
  for (const GoldenCase& c : ReadManifest(morlix_test::SharedData("golden/manifest.json"))) {
    const bool pointwise_items = c.item_version == 1 || c.item_version == 2;
    if (pointwise_items && c.point_format >= 0 && c.point_format <= 5) chosen.push_back(c);
  }
  return chosen;
}

// The records of an uncompressed LAS file, straight from its bytes.
Points SourcePoints(const Bytes& las) {
  Points points;
  points.format = las.size() > 104 ? las[104] & 0x3F : -1;
  points.length = ValueAt<uint16_t>(las, 105);
  const size_t count = ValueAt<uint32_t>(las, 107);
  const size_t offset = PointBlockOffset(las);
  if (offset + count * points.length <= las.size()) {
    points.records.assign(las.begin() + static_cast<std::ptrdiff_t>(offset),
                          las.begin() + static_cast<std::ptrdiff_t>(offset + count * points.length));
  }
  return points;
}

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, DecodesToTheSourceAndEncodesTheSourceToTheSameBytes) {
  const GoldenCase& c = GetParam();
  const std::string golden_path = morlix_test::SharedData("golden/" + c.file);
  const Bytes golden = morlix_test::ReadFile(golden_path);
  ASSERT_EQ(ChunkSizeOf(golden), c.chunk_size);
  Points decoded;
  Handle golden_reader;
  ASSERT_NO_FATAL_FAILURE(DecodeAll(golden_path, &decoded, &golden_reader));
  ASSERT_EQ(static_cast<long long>(decoded.count()), c.points);

  // A case without a source file (the joined real tiles) is its own
  // source: its decoded points are encoded again under its own header.
  Points source = decoded;
  const morlix_header_struct* header = golden_reader.Header();
  Handle source_reader;
  if (!c.source.empty() && c.source != "null") {
    const std::string source_path = morlix_test::SharedData("golden/" + c.source);
    source = SourcePoints(morlix_test::ReadFile(source_path));
    ASSERT_EQ(source.format, c.point_format);
    ASSERT_EQ(source.length, CoreLength(c.point_format) + static_cast<size_t>(c.extra_bytes));
    ASSERT_EQ(static_cast<long long>(source.count()), c.points);
    ASSERT_EQ(decoded.length, source.length);
    EXPECT_EQ(FirstDifference(decoded, source), -1) << "first point that differs from the source";
    morlix_BOOL compressed = 1;
    ASSERT_EQ(morlix_open_reader(source_reader.get(), source_path.c_str(), &compressed), 0) << source_reader.Error();
    EXPECT_FALSE(compressed);
    header = source_reader.Header();
  }
  // The writing API codes version 2 items only; the chunks of version 1
  // files are re-coded by the codec tests.
  if (c.item_version != 2) return;

  const std::string copy = morlix_test::TempPath("golden-" + c.file);
  ASSERT_NO_FATAL_FAILURE(Encode(*header, source, c.chunk_size, copy));
  const Bytes written = morlix_test::ReadFile(copy);
  EXPECT_EQ(PointBlockOffset(written), PointBlockOffset(golden));
  const Bytes expected = PointBlock(golden);
  const Bytes actual = PointBlock(written);
  ASSERT_EQ(actual.size(), expected.size());
  const auto mismatch = std::mismatch(actual.begin(), actual.end(), expected.begin());
  EXPECT_TRUE(mismatch.first == actual.end()) << "point blocks differ at byte " << (mismatch.first - actual.begin());
}

TEST_P(Golden, SeekingDeliversThePointReadingInOrderGives) {
  const GoldenCase& c = GetParam();
  ExpectSeekingDeliversThePointReadingInOrderGives(morlix_test::SharedData("golden/" + c.file), c.chunk_size);
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Golden);
INSTANTIATE_TEST_SUITE_P(Manifest, Golden, ::testing::ValuesIn(GoldenCases()),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) { return TestName(info.param.file); });

// The manifest reader finds the cases of every kind these formats have:
// both small and variable chunks, with and without extra bytes, both item
// versions, with and without wave packets.
TEST(GoldenManifest, HoldsEveryKindOfCase) {
  if (!morlix_test::FileExists(morlix_test::SharedData("golden/manifest.json"))) GTEST_SKIP() << "no golden data";
  bool variable = false, with_extra = false, without_extra = false, small_chunks = false;
  bool version1 = false, wave_packets = false;
  for (const GoldenCase& c : GoldenCases()) {
    version1 |= c.item_version == 1;
    wave_packets |= c.point_format >= 4;
    variable |= c.chunk_size == kVariableChunks;
    small_chunks |= c.chunk_size == 1000;
    with_extra |= c.extra_bytes > 0;
    without_extra |= c.extra_bytes == 0;
  }
  EXPECT_TRUE(variable && small_chunks && with_extra && without_extra);
  EXPECT_TRUE(version1 && wave_packets);
}

}  // namespace
