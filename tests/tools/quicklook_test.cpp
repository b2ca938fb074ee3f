// morlix quicklook: the picture read back, its size, and its pixels against
// the highest point of each pixel found by brute force.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#ifdef MORLIX_HAVE_PNG
#include <png.h>
#endif

#include "morlix.h"
#include "support/test_paths.h"
#include "tools/run_tool.h"
#include "tools/verb_files.h"

namespace morlix_test {
namespace {

#ifdef MORLIX_HAVE_PNG

// Pixels lie row after row from the top, four bytes each: in a picture 300 wide, column 2 of row 1
// starts at byte (300 + 2) * 4 = 1208. The pointer is into rgba, so it holds while the image
// lives, and the position is not checked against the size.
struct Image {
  unsigned width = 0, height = 0;
  std::vector<unsigned char> rgba;
  const unsigned char* at(unsigned col, unsigned row) const { return &rgba[(static_cast<size_t>(row) * width + col) * 4]; }
};

// A failed read is recorded as a test failure but does not stop the caller. If the file cannot
// even be opened as PNG, the image returned is 0 by 0, so a caller must check the width before
// asking for pixels.
Image ReadPng(const std::string& path) {
  Image image;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    ADD_FAILURE() << path << ": " << png.message;
    return image;
  }
  // The format must be set before PNG_IMAGE_SIZE, which works out the buffer size from it. Asking
  // for RGBA makes libpng convert whatever the file holds to four bytes a pixel.
  png.format = PNG_FORMAT_RGBA;
  image.width = png.width;
  image.height = png.height;
  image.rgba.resize(PNG_IMAGE_SIZE(png));
  // A row stride of 0 means rows packed without gaps, which is what Image::at counts on.
  if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) ADD_FAILURE() << path << ": " << png.message;
  return image;
}

// The highest point of each pixel the points fall in (the first of equals).
std::map<std::pair<unsigned, unsigned>, RecordFields> TopPoints(const PointFile& file, unsigned width, unsigned height) {
  const morlix_header_struct& h = file.header;
  // Pixels are square, so the width alone sets their size for both axes: a box 600 across drawn
  // 300 wide has pixels of 2. The box must have some width, or the divisions below are by zero.
  const double pixel = (h.max_x - h.min_x) / width;
  std::map<std::pair<unsigned, unsigned>, RecordFields> top;
  for (const Record& r : file.records) {
    const RecordFields p = FieldsOf(h, r);
    // A point on the box's far edge falls one past the end: at max_x with a width of 300 the floor
    // is 300, clamped to 299. Clamping comes before the cast because a negative double has no
    // defined unsigned value.
    const unsigned col = static_cast<unsigned>(std::clamp(std::floor((p.x - h.min_x) / pixel), 0.0, width - 1.0));
    // Rows count down from max_y, since the first row of the picture is the north edge.
    const unsigned row = static_cast<unsigned>(std::clamp(std::floor((h.max_y - p.y) / pixel), 0.0, height - 1.0));
    auto found = top.find({col, row});
    if (found == top.end() || p.z > found->second.z) top[{col, row}] = p;
  }
  return top;
}

TEST(QuicklookTest, ElevationColoursFollowTheTerrainAtTheWidthAsked) {
  const std::string tile = SharedData("real/mrx/nc-3-2-2-4.mrx");
  if (!FileExists(tile)) GTEST_SKIP() << "no real tiles";
  const std::string dir = FreshDir("quicklook");
  const PointFile points = ReadPoints(tile);
  const morlix_header_struct& h = points.header;
  for (const char* shading : {"", "--no-shading"}) {
    std::vector<std::string> args = {"quicklook", "--width", "300", tile, dir + "/tile" + shading + ".png"};
    // The option goes right after the command, so args.back() is still the path of the picture.
    if (*shading) args.insert(args.begin() + 1, shading);
    const ToolResult run = RunTool(args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Image image = ReadPng(args.back());
    // Fatal, because the pixel lookups below would run outside the buffer of an image that could
    // not be read.
    ASSERT_EQ(image.width, 300u);
    // A part row still takes a whole one: a box 600 by 500.5 has pixels of 2, and 250.25 rows
    // become 251.
    EXPECT_EQ(image.height, static_cast<unsigned>(std::ceil((h.max_y - h.min_y) / ((h.max_x - h.min_x) / 300))));
    EXPECT_EQ(image.at(0, 0)[3], 0) << "the tile's empty north-west corner stays transparent";
    // The lowest and highest tenth of the pixels that points fall in.
    std::vector<std::pair<double, const unsigned char*>> hit;
    for (const auto& entry : TopPoints(points, image.width, image.height)) {
      const unsigned char* pixel = image.at(entry.first.first, entry.first.second);
      EXPECT_EQ(pixel[3], 255);
      hit.push_back({entry.second.z, pixel});
    }
    std::sort(hit.begin(), hit.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ASSERT_GT(hit.size(), 1000u);
    double low[3] = {0, 0, 0}, high[3] = {0, 0, 0};
    // More than 1000 pixels were asserted above, so this is at least 100 and the averages never
    // divide by zero.
    const size_t tenth = hit.size() / 10;
    for (size_t i = 0; i < tenth; ++i) {
      for (int c = 0; c < 3; ++c) {
        low[c] += hit[i].second[c] / static_cast<double>(tenth);
        high[c] += hit[hit.size() - 1 - i].second[c] / static_cast<double>(tenth);
      }
    }
    // Straight-line distance between the two mean colours in RGB, where black to white is about
    // 442.
    const double distance = std::hypot(high[0] - low[0], high[1] - low[1], high[2] - low[2]);
    EXPECT_GT(distance, 80) << shading << ": low and high ground look alike";
    if (*shading) {
      // Unshaded, one height is one colour.
      std::map<double, std::vector<unsigned char>> colour_of;
      for (const auto& entry : hit) {
        const std::vector<unsigned char> rgb(entry.second, entry.second + 3);
        // emplace leaves an existing entry alone and returns it, so later pixels of a height are
        // compared with the first one's colour.
        auto seen = colour_of.emplace(entry.first, rgb);
        EXPECT_TRUE(seen.first->second == rgb) << "z " << entry.first;
      }
    }
  }
}

TEST(QuicklookTest, ClassesTakeTheDocumentedPaletteAndIntensityIsGrey) {
  const std::string dir = FreshDir("quicklook-classes");
  WriteSynthetic(dir + "/scan.mrx", 3, 20000, 4);
  const PointFile points = ReadPoints(dir + "/scan.mrx");
  ToolResult run = RunTool({"quicklook", "--color", "classification", "--width", "200", dir + "/scan.mrx", dir + "/classes.png"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const Image classes = ReadPng(dir + "/classes.png");
  ASSERT_EQ(classes.width, 200u);
  const std::map<unsigned, std::vector<unsigned char>> palette = {
      {1, {160, 160, 160}}, {2, {165, 113, 78}}, {3, {150, 230, 140}}, {6, {215, 50, 40}}, {9, {40, 100, 230}}};
  for (const auto& entry : TopPoints(points, classes.width, classes.height)) {
    const unsigned char* pixel = classes.at(entry.first.first, entry.first.second);
    // at() throws for a class outside the palette, which fails the test too. Alpha is not compared
    // here.
    EXPECT_TRUE(std::vector<unsigned char>(pixel, pixel + 3) == palette.at(entry.second.classification))
        << "class " << entry.second.classification;
  }
  run = RunTool({"quicklook", "--color", "intensity", "--width", "64", dir + "/scan.mrx", dir + "/grey.png"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const Image grey = ReadPng(dir + "/grey.png");
  size_t shades = 0;
  std::vector<bool> seen(256, false);
  for (unsigned row = 0; row < grey.height; ++row) {
    for (unsigned col = 0; col < grey.width; ++col) {
      const unsigned char* p = grey.at(col, row);
      // Transparent pixels hold no point; counting them would add the background as a shade.
      if (p[3] == 0) continue;
      EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]);
      if (!seen[p[0]]) ++shades;
      seen[p[0]] = true;
    }
  }
  EXPECT_GT(shades, 100u);
  // A width or colour name that the command does not take exits with 2. A valid request that the
  // file cannot meet, as with rgb below, exits with 1 and leaves no picture.
  EXPECT_EQ(RunTool({"quicklook", "--width", "8", dir + "/scan.mrx", dir + "/x.png"}).exit_code, 2);
  EXPECT_EQ(RunTool({"quicklook", "--color", "height", dir + "/scan.mrx", dir + "/x.png"}).exit_code, 2);
  WriteSynthetic(dir + "/plain.las", 1, 100, 1);
  run = RunTool({"quicklook", "--color", "rgb", dir + "/plain.las", dir + "/x.png"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("no colours"), std::string::npos) << run.err;
  EXPECT_FALSE(FileExists(dir + "/x.png"));
}

// A LAS file of points at |places| (x, y in hundredths; z rising), its
// header box the points' own.
void WritePlaces(const std::string& path, const std::vector<std::pair<int, int>>& places) {
  morlix_POINTER writer = nullptr;
  morlix_create(&writer);
  morlix_header_struct* h = nullptr;
  morlix_point_struct* point = nullptr;
  morlix_get_header_pointer(writer, &h);
  morlix_get_point_pointer(writer, &point);
  // Set before the writer opens, and the reason places are in hundredths: 12345 stands for 123.45.
  h->x_scale_factor = h->y_scale_factor = h->z_scale_factor = 0.01;
  ASSERT_EQ(morlix_open_writer(writer, path.c_str(), 0), 0);
  int z = 0;
  for (const auto& place : places) {
    point->X = place.first;
    point->Y = place.second;
    // Heights go 10, 20, 30, so points at one place still differ in z.
    point->Z = z += 10;
    point->return_number = point->number_of_returns = 1;
    ASSERT_EQ(morlix_write_point(writer), 0);
    // The box is not filled in by hand above; it is gathered here from the points, one call after
    // each write.
    ASSERT_EQ(morlix_update_inventory(writer), 0);
  }
  ASSERT_EQ(morlix_close_writer(writer), 0);
  morlix_destroy(writer);
}

// Boxes without width or far taller than wide get a picture: --width
// pixels along the height, at least one across; points all at one place
// one pixel. Every point's pixel is drawn.
TEST(QuicklookTest, OnePointAndNarrowStripsGetAPicture) {
  const std::string dir = FreshDir("quicklook-narrow");
  std::vector<std::pair<int, int>> strip, column;
  for (int i = 0; i < 200; ++i) {
    // The last point is at y 99500, or 995 m, so a pixel is about 15.5 m and the 1 cm of width
    // fits in one column.
    strip.push_back({i % 2, i * 500});  // 1 cm wide, 1 km high
    column.push_back({700, i * 10});    // no width at all
  }
  const struct {
    const char* name;
    std::vector<std::pair<int, int>> places;
    unsigned width, height;
  } cases[] = {
      {"one", {{12345, 67890}}, 1, 1},
      {"same-place", {{5, 5}, {5, 5}, {5, 5}}, 1, 1},
      {"column", column, 1, 64},
      {"strip", strip, 1, 64},
      {"wide", {{0, 0}, {6400, 100}}, 64, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string las = dir + "/" + c.name + ".las", png = dir + "/" + c.name + ".png";
    WritePlaces(las, c.places);
    const ToolResult run = RunTool({"quicklook", "--width", "64", las, png});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Image image = ReadPng(png);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    const PointFile file = ReadPoints(las);
    const double extent = std::max(file.header.max_x - file.header.min_x, file.header.max_y - file.header.min_y);
    // The longer side is split into 64. For "wide", 64 m by 1 m, a pixel is 1 m. Points all at one
    // place have no extent, and any positive size then puts them in pixel 0, 0.
    const double pixel = extent > 0 ? extent / 64 : 1;
    for (const Record& r : file.records) {
      const RecordFields p = FieldsOf(file.header, r);
      // The far edge is pulled back inside: in "wide", x = 64 gives column 64, taken as 63, and y
      // = 0 gives row 1, taken as 0.
      const unsigned col = std::min(static_cast<unsigned>((p.x - file.header.min_x) / pixel), image.width - 1);
      const unsigned row = std::min(static_cast<unsigned>((file.header.max_y - p.y) / pixel), image.height - 1);
      EXPECT_EQ(image.at(col, row)[3], 255u) << "the pixel of " << p.x << " " << p.y;
    }
  }
}

#else

// The test creates no in.las, so the message about libpng must not depend on reading the input
// first.
TEST(QuicklookTest, SaysItWasNotBuiltWithoutLibpng) {
  const ToolResult run = RunTool({"quicklook", "in.las", TempPath("x.png")});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("libpng"), std::string::npos) << run.err;
}

#endif

}  // namespace
}  // namespace morlix_test
