// morlix quicklook: a top-down picture of a file's points, as PNG.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cli_common.h"
#include "commands.h"
#include "png_file.h"
#include "point_filter.h"
#include "point_record.h"
#include "record_stream.h"

namespace morlix_cli {
namespace {

// The numbers and colours quoted in this text are written again in the code: the row limit in
// Rasterize, the width range in RunQuicklook, the class colours in ClassColor and the elevation
// ramp in ElevationColor. A change to one has to be made in the other.
constexpr const char kQuicklookHelp[] =
    "Usage: morlix quicklook [options] [FILTER...] IN OUT.png\n"
    "\n"
    "Draws the points of IN seen from above into a PNG picture of --width\n"
    "pixels (default 1024), as high as the bounding box of the header asks\n"
    "(at most 16384 rows and 2^25 pixels), north up; a box taller than that\n"
    "gets --width pixels along its height instead, and points all at one\n"
    "place one pixel. Each pixel shows its\n"
    "highest point; pixels without a point take the highest of their\n"
    "neighbours up to about two point spacings away, and are transparent\n"
    "beyond. Colours:\n"
    "  elevation       low blue through green, yellow and brown to white high,\n"
    "                  over the 2nd to 98th percentile of the heights, shaded\n"
    "                  as by a light from the north-west (the default)\n"
    "  intensity       grey, over the 2nd to 98th percentile of intensities\n"
    "  classification  0-1 grey, 2 ground brown, 3 low vegetation light green,\n"
    "                  4 medium vegetation green, 5 high vegetation dark green,\n"
    "                  6 building red, 7 low noise magenta, 9 water blue,\n"
    "                  10 rail dark brown, 11 road dark grey, 17 bridge violet,\n"
    "                  18 high noise pink, any other class light blue\n"
    "  rgb             the points' own colours (16-bit colours scaled down)\n"
    "\n"
    "Options:\n"
    "      --color WHAT   elevation, intensity, classification or rgb\n"
    "      --width W      pixels across, 16 to 16384\n"
    "      --no-shading   elevation colours without hill shading\n"
    "  -f, --force        replace an existing OUT\n"
    "  -q, --quiet        show no warnings\n"
    "  -h, --help         show this help\n"
    "\n";

// 2^25 is 33554432 pixels, which is 128 MiB for the RGBA picture alone; the Pixel grid takes more,
// and FillGaps holds two grids at a time. It is a double because the product compared with it is
// computed in double.
constexpr double kMostPixels = 1 << 25;

enum class Coloring { kElevation, kIntensity, kClassification, kRgb };

struct QuicklookOptions {
  Coloring coloring = Coloring::kElevation;
  uint32_t width = 1024;
  bool shading = true;
  bool force = false, quiet = false;
  PointFilter filter;
};

// The highest point of each pixel and what is drawn of it.
struct Pixel {
  double z = 0;
  // Elevation and intensity pictures store the intensity in the first element, class pictures the
  // class; only rgb uses all three.
  uint16_t value[3] = {0, 0, 0};  // intensity, class, or red, green, blue
  bool filled = false;
};

struct Rgb {
  uint8_t r, g, b;
};

// Any class without a case of its own, such as 8 or 12, gets the light blue of the default.
Rgb ClassColor(unsigned c) {
  switch (c) {
    case 0: case 1: return {160, 160, 160};
    case 2: return {165, 113, 78};
    case 3: return {150, 230, 140};
    case 4: return {60, 170, 60};
    case 5: return {20, 100, 30};
    case 6: return {215, 50, 40};
    case 7: return {230, 0, 230};
    case 9: return {40, 100, 230};
    case 10: return {100, 60, 30};
    case 11: return {80, 80, 80};
    case 17: return {150, 110, 220};
    case 18: return {255, 110, 180};
    default: return {170, 210, 240};
  }
}

// Low blue, green, yellow, brown, white high, for |t| in [0, 1].
Rgb ElevationColor(double t) {
  static const Rgb kStops[] = {{40, 80, 200}, {60, 170, 80}, {230, 220, 90}, {150, 90, 50}, {250, 250, 250}};
  // Scaled to 0..4, the whole part picks a pair of stops and the fraction mixes them. For t = 0.6
  // that is 2.4: stop 2 (230, 220, 90) goes 0.4 of the way to stop 3 (150, 90, 50), giving (198,
  // 168, 74).
  t = std::clamp(t, 0.0, 1.0) * 4;
  // At t = 1 the scaled value is 4; held at 3, the last pair is used with a fraction of 1, and the
  // read of stop i + 1 stays inside the table.
  const int i = std::min(3, static_cast<int>(t));
  const double f = t - i;
  auto mix = [&](uint8_t a, uint8_t b) { return static_cast<uint8_t>(std::lround(a + (b - a) * f)); };
  return {mix(kStops[i].r, kStops[i + 1].r), mix(kStops[i].g, kStops[i + 1].g), mix(kStops[i].b, kStops[i + 1].b)};
}

// Run drives one picture: Rasterize sizes and fills the grid, FillGaps widens it, Paint turns it
// into RGBA. The grid is stored row by row with row 0 at the north edge, and each step relies on
// the width, height and pixel size that Rasterize set.
class Quicklook {
 public:
  Quicklook(const QuicklookOptions& options, std::string in, std::string out)
      : options_(options), in_(std::move(in)), out_(std::move(out)) {}
  bool Run();

 private:
  bool Fail(const std::string& message) { return PrintFailure("quicklook", message); }
  bool Rasterize();
  void FillGaps();
  // The values at the |low| and |high| fractions of the filled pixels.
  std::pair<double, double> Percentiles(int channel) const;
  double Shade(uint32_t col, uint32_t row) const;
  Picture Paint() const;

  // A reference, so the options have to outlive this object.
  const QuicklookOptions& options_;
  std::string in_, out_;
  RecordReader reader_;
  uint32_t width_ = 0, height_ = 0;
  double pixel_ = 1;  // the side of a pixel in the file's units
  std::vector<Pixel> pixels_;
  // Counts each time a point takes a pixel, not the filled pixels: heights 5, 7 and 6 arriving at
  // one pixel in that order add 2. FillGaps estimates the point spacing from it.
  int64_t drawn_ = 0;
  bool wide_colors_ = false;  // 16-bit RGB
};

// The pixel of a distance counted in pixels, points outside the box (and
// a distance that is no number) at the nearest edge.
double PixelAlong(double pixels, uint32_t count) {
  // With a count of 100, a point on the far edge gives 100 and is held at 99, while -0.5 gives 0.
  // A NaN fails the comparison and also gives 0. The limit is applied while the value is still a
  // double, so the caller's cast to an integer is within range.
  const double place = std::floor(pixels);
  return place >= 0 ? std::min(place, count - 1.0) : 0.0;
}

bool Quicklook::Rasterize() {
  const morlix_header_struct& h = reader_.header();
  const double w = h.max_x - h.min_x, ht = h.max_y - h.min_y;
  // The comparisons are written negated so that a NaN extent fails them as a negative one does.
  if (!(w >= 0) || !(ht >= 0) || !std::isfinite(w) || !std::isfinite(ht)) {
    return Fail(reader_.display_name() + ": the header's bounding box has no width or height to draw");
  }
  width_ = options_.width;
  pixel_ = w / width_;
  // A box without width makes the pixel size 0, so the division is skipped and 0 rows sends it to
  // the branches below. A box without height still gets one row.
  const double rows = w > 0 ? std::max(std::ceil(ht / pixel_), 1.0) : 0;
  if (w > 0 && rows <= 16384) {
    height_ = static_cast<uint32_t>(rows);
  } else if (ht > 0) {
    // Too tall (or without width) for --width pixels across: they go along
    // the height instead, so that a narrow strip gets a picture too.
    height_ = options_.width;
    // A box 1 wide and 100 high at width 1024 would need 102400 rows. Laid along the height
    // instead, a pixel is 100 / 1024 units, and the width of 10.24 pixels becomes 11 columns.
    pixel_ = ht / height_;
    width_ = static_cast<uint32_t>(std::clamp(std::ceil(w / pixel_), 1.0, static_cast<double>(options_.width)));
  } else {
    width_ = height_ = 1;  // all points at one place: one pixel shows them
    pixel_ = 1;
  }
  // A damaged header must not ask for gigabytes of pixels.
  if (static_cast<double>(width_) * height_ > kMostPixels) {
    // The row limit alone keeps the default width of 1024 within 2^24 pixels, so this concerns
    // wider pictures: 4096 by 16384 is 2^26.
    return Fail(reader_.display_name() + ": the picture would be " + std::to_string(width_) + " by " +
                std::to_string(height_) + " pixels; ask for a smaller --width");
  }
  pixels_.assign(static_cast<size_t>(width_) * height_, Pixel());
  const RecordLayout layout(h);
  std::string error;
  // The visitor returns true for hidden points too, because false would end the reading; only the
  // reader itself can make the loop fail.
  const auto draw = [&](const uint8_t* record, const FilterFields& p, int64_t) {
    const double col = PixelAlong((p.x - h.min_x) / pixel_, width_);
    // Rows count down from the largest y, which puts north at the top.
    const double row = PixelAlong((h.max_y - p.y) / pixel_, height_);
    Pixel& pixel = pixels_[static_cast<size_t>(row) * width_ + static_cast<size_t>(col)];
    // At equal heights the point read first stays.
    if (pixel.filled && pixel.z >= p.z) return true;
    pixel.filled = true;
    pixel.z = p.z;
    pixel.value[0] = static_cast<uint16_t>(options_.coloring == Coloring::kClassification ? p.classification : p.intensity);
    // Runs for rgb only, where it overwrites the intensity just stored in the first element.
    for (int c = 0; options_.coloring == Coloring::kRgb && c < 3; ++c) {
      pixel.value[c] = layout.Rgb(record, c);
      // One channel above 255 marks the whole file as 16-bit, even if a higher point later covers
      // the one that showed it.
      wide_colors_ = wide_colors_ || pixel.value[c] > 255;
    }
    ++drawn_;
    return true;
  };
  // The fields are asked for even with an empty filter, since the visitor needs the coordinates.
  return ForEachRecord(&reader_, options_.filter, true, &error, draw) || Fail(error);
}

// Points sparser than pixels leave gaps: each pass gives an empty pixel
// the highest of its filled neighbours, for about two point spacings.
void Quicklook::FillGaps() {
  const morlix_header_struct& h = reader_.header();
  // A side shorter than a pixel counts as one pixel, so points along a line still give a usable
  // area.
  const double area = std::max(h.max_x - h.min_x, pixel_) * std::max(h.max_y - h.min_y, pixel_);
  const double spacing = std::sqrt(area / static_cast<double>(std::max<int64_t>(drawn_, 1)));
  // A box of 100 by 100 units with 10000 drawn points has a spacing of 1; at 0.5 units per pixel
  // that makes 4 passes. The limit of 32 bounds the time spent on very sparse files.
  const int passes = std::clamp(static_cast<int>(std::ceil(2 * spacing / pixel_)), 1, 32);
  for (int pass = 0; pass < passes; ++pass) {
    // Neighbours are read from the old grid and results written to the copy. Written in place, a
    // pixel filled in this pass would feed the next one along, and values would smear to the right
    // and down instead of growing one pixel each way.
    std::vector<Pixel> next = pixels_;
    bool changed = false;
    for (uint32_t row = 0; row < height_; ++row) {
      for (uint32_t col = 0; col < width_; ++col) {
        Pixel& target = next[static_cast<size_t>(row) * width_ + col];
        if (target.filled) continue;
        for (int dr = -1; dr <= 1; ++dr) {
          for (int dc = -1; dc <= 1; ++dc) {
            // Signed 64-bit, so that the neighbour before row or column 0 is -1 rather than a huge
            // unsigned number.
            const int64_t r = static_cast<int64_t>(row) + dr, c = static_cast<int64_t>(col) + dc;
            if (r < 0 || c < 0 || r >= height_ || c >= width_) continue;
            const Pixel& source = pixels_[static_cast<size_t>(r) * width_ + static_cast<size_t>(c)];
            // The first filled neighbour is taken as it is, later ones only when higher. The whole
            // Pixel is copied, so colour and height stay those of one point.
            if (source.filled && (!target.filled || source.z > target.z)) target = source;
          }
        }
        changed = changed || target.filled;
      }
    }
    pixels_.swap(next);
    // Nothing grew: the grid is either full or has no point at all, and further passes would do
    // the same.
    if (!changed) return;
  }
}

// A negative channel means the heights, otherwise it indexes Pixel::value. Run calls FillGaps
// first, so the pixels filled there count as well.
std::pair<double, double> Quicklook::Percentiles(int channel) const {
  std::vector<double> values;
  for (const Pixel& p : pixels_) {
    if (p.filled) values.push_back(channel < 0 ? p.z : p.value[channel]);
  }
  if (values.empty()) return {0, 1};
  // Of 1000 values these are the ranks 20 and 979; with fewer than 50 values they are the smallest
  // and the largest.
  const size_t low = values.size() / 50, high = values.size() - 1 - values.size() / 50;
  std::nth_element(values.begin(), values.begin() + static_cast<long>(low), values.end());
  const double a = values[low];
  std::nth_element(values.begin(), values.begin() + static_cast<long>(high), values.end());
  const double b = values[high];
  // Equal ends are moved 1 apart, because Paint divides by their difference.
  return {a, b > a ? b : a + 1};
}

// Lambert shading by a light from the north-west, 45 degrees high.
double Quicklook::Shade(uint32_t col, uint32_t row) const {
  // Beyond the border the nearest edge pixel is used, and an empty neighbour takes the height of
  // the pixel being shaded, so the rim of the data does not look like a cliff down to 0.
  auto z = [&](int64_t c, int64_t r) {
    c = std::clamp<int64_t>(c, 0, width_ - 1);
    r = std::clamp<int64_t>(r, 0, height_ - 1);
    const Pixel& p = pixels_[static_cast<size_t>(r) * width_ + static_cast<size_t>(c)];
    return p.filled ? p.z : pixels_[static_cast<size_t>(row) * width_ + col].z;
  };
  const double dzdx = (z(col + 1, row) - z(static_cast<int64_t>(col) - 1, row)) / (2 * pixel_);
  const double dzdy = (z(col, static_cast<int64_t>(row) - 1) - z(col, row + 1)) / (2 * pixel_);  // north is up
  const double nx = -dzdx, ny = -dzdy, nz = 1, length = std::sqrt(nx * nx + ny * ny + nz * nz);
  // The squares 0.25, 0.25 and 0.5 add up to 1, so only the surface normal needs dividing by its
  // length.
  const double lx = -0.5, ly = 0.5, lz = std::sqrt(0.5);  // from the north-west
  const double lambert = std::max(0.0, (nx * lx + ny * ly + nz * lz) / length);
  // Flat ground gives a lambert of 0.707 and a shade of about 0.81; slopes turned away from the
  // light keep 0.35 of their colour, and one facing it squarely keeps all of it.
  return 0.35 + 0.65 * lambert;
}

Picture Quicklook::Paint() const {
  Picture picture;
  picture.width = width_;
  picture.height = height_;
  // All zeros is transparent, so the pixels skipped below need no writing.
  picture.rgba.assign(static_cast<size_t>(width_) * height_ * 4, 0);
  const std::pair<double, double> range =
      Percentiles(options_.coloring == Coloring::kElevation ? -1 : 0);
  for (uint32_t row = 0; row < height_; ++row) {
    for (uint32_t col = 0; col < width_; ++col) {
      const Pixel& p = pixels_[static_cast<size_t>(row) * width_ + col];
      if (!p.filled) continue;
      Rgb color{0, 0, 0};
      // The values outside the percentiles give a t below 0 or above 1, which the elevation and
      // intensity colours clamp; the other two colourings do not use t.
      const double t = ((options_.coloring == Coloring::kElevation ? p.z : p.value[0]) - range.first) /
                       (range.second - range.first);
      switch (options_.coloring) {
        case Coloring::kElevation: {
          color = ElevationColor(t);
          const double shade = options_.shading ? Shade(col, row) : 1;
          color = {static_cast<uint8_t>(color.r * shade), static_cast<uint8_t>(color.g * shade),
                   static_cast<uint8_t>(color.b * shade)};
          break;
        }
        case Coloring::kIntensity: {
          const uint8_t grey = static_cast<uint8_t>(std::lround(std::clamp(t, 0.0, 1.0) * 255));
          color = {grey, grey, grey};
          break;
        }
        case Coloring::kClassification: color = ClassColor(p.value[0]); break;
        case Coloring::kRgb: {
          // One shift for the whole picture keeps dark points of a 16-bit file dark: 65535 becomes
          // 255 and 200 becomes 0.
          const int shift = wide_colors_ ? 8 : 0;
          color = {static_cast<uint8_t>(p.value[0] >> shift), static_cast<uint8_t>(p.value[1] >> shift),
                   static_cast<uint8_t>(p.value[2] >> shift)};
          break;
        }
      }
      uint8_t* out = picture.rgba.data() + (static_cast<size_t>(row) * width_ + col) * 4;
      out[0] = color.r;
      out[1] = color.g;
      out[2] = color.b;
      out[3] = 255;
    }
  }
  return picture;
}

bool Quicklook::Run() {
  std::string error;
  if (!reader_.Open("quicklook", in_, options_.quiet, &error)) return Fail(error);
  // Has to come before Rasterize, which reads colours from each record it draws.
  if (options_.coloring == Coloring::kRgb && !RecordLayout(reader_.header()).HasRgb()) {
    return Fail(reader_.display_name() + ": its points have no colours (point format " +
                std::to_string(reader_.header().point_data_format) + ")");
  }
  if (!Rasterize()) return false;
  FillGaps();
  // The output is prepared only after the input was read to its end, so a damaged input fails
  // before any output is touched.
  PendingOutput output;
  const bool prepared = out_ == kStdio ? output.PrepareForStdout(&error) : output.Prepare(out_, in_, options_.force, &error);
  // Each step runs only if the one before succeeded, and Commit comes last, so a failed PNG is not
  // committed.
  if (!prepared || !WritePng(Paint(), output.temporary_path(), &error) || !output.Commit(&error)) return Fail(error);
  return true;
}

// Names must match exactly, capitals included; on false the caller's value is unchanged.
bool ParseColoring(const std::string& text, Coloring* coloring) {
  const struct {
    const char* name;
    Coloring coloring;
  } kNames[] = {{"elevation", Coloring::kElevation},
                {"intensity", Coloring::kIntensity},
                {"classification", Coloring::kClassification},
                {"rgb", Coloring::kRgb}};
  for (const auto& known : kNames) {
    if (text == known.name) {
      *coloring = known.coloring;
      return true;
    }
  }
  return false;
}

}  // namespace

int RunQuicklook(const std::vector<std::string>& arguments) {
  const std::vector<OptionSpec> specs = {{"help", 'h', false}, {"force", 'f', false},     {"quiet", 'q', false},
                                         {"color", 0, true},   {"width", 0, true},        {"no-shading", 0, false}};
  QuicklookOptions options;
  ParsedArgs parsed;
  int exit_code = kExitOk;
  if (!ParseFilteringArgs("quicklook", arguments, specs, kQuicklookHelp, &options.filter, &parsed, &exit_code)) {
    return exit_code;
  }
  if (parsed.Has("color") && !ParseColoring(parsed.Value("color"), &options.coloring)) {
    return UsageError("quicklook", "--color is elevation, intensity, classification or rgb");
  }
  // Starts from the default, so that leaving out --width passes it through unchanged; the range
  // check makes the narrowing below lossless.
  uint64_t width = options.width;
  if (parsed.Has("width") && !ParseUnsigned(parsed.Value("width"), 16, 16384, &width)) {
    return UsageError("quicklook", "--width needs a number of pixels from 16 to 16384");
  }
  options.width = static_cast<uint32_t>(width);
  if (parsed.positionals.size() != 2) return UsageError("quicklook", "give one input and one output: IN OUT.png");
  const std::string& out = parsed.positionals[1];
  // Refused here, before a possibly long read of the input.
  if (OutputIsTerminal(out)) return UsageError("quicklook", kTerminalRefusal);
  options.shading = !parsed.Has("no-shading");
  options.force = parsed.Has("force");
  options.quiet = parsed.Has("quiet");
  Quicklook quicklook(options, parsed.positionals[0], out);
  return quicklook.Run() ? kExitOk : kExitBadInput;
}

}  // namespace morlix_cli
