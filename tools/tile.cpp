// morlix tile: one or more files cut into a grid of square tiles.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli_common.h"
#include "commands.h"
#include "number_text.h"
#include "option_values.h"
#include "point_filter.h"
#include "point_record.h"
#include "record_stream.h"
#include "spill_file.h"

namespace fs = std::filesystem;

namespace morlix_cli {
namespace {

// Sorts the points of all inputs into per-tile lists first and writes the tile files afterwards,
// one at a time. Tiling::Run opens the inputs, sends each through Distribute, and then checks the
// output names before the first tile is written. Distribute hands records to AddTo, which collects
// them in memory and calls SpillAll to move everything waiting to a shared temporary file when the
// memory limit is reached. WriteTile joins a tile's spilled blocks and its remaining records
// again. The map of tiles is the state that links these steps, so it must be complete before any
// name is checked or file written.
constexpr const char kTileHelp[] =
    "Usage: morlix tile --size S [options] [FILTER...] IN... OUTDIR\n"
    "\n"
    "Cuts the points of every IN into square tiles of S by S whose corners are\n"
    "multiples of S, one complete file per tile that holds points, in OUTDIR\n"
    "(made when missing). A tile is named after its lower-left corner,\n"
    "X_Y.las or X_Y.mrx (compressed) as --suffix says; the default is the\n"
    "suffix of the first input. The inputs must share the point format, the\n"
    "record length, the extra-bytes attributes, the scale factors and the\n"
    "offsets; each tile takes the header, VLRs and EVLRs of the first input,\n"
    "its counts and bounds those of its points, which keep their order. With\n"
    "--buffer B a tile also holds the points within B of its edges (they then\n"
    "lie in several tiles). Memory is bounded by --memory: beyond it points\n"
    "wait in a temporary file in $TMPDIR.\n"
    "Existing tiles are replaced only with --force.\n"
    "\n"
    "Options:\n"
    "      --size S            the side of a tile, in the files' units\n"
    "      --buffer B          add the points within B of each tile's edges\n"
    "      --buffer-withheld   flag the points added by --buffer withheld\n"
    "      --suffix las|mrx    the kind of tile files\n"
    "      --prefix TEXT       put TEXT before the name of every tile\n"
    "      --memory SIZE       the memory for points waiting to be written, as\n"
    "                          64K, 100M or 2G (default 256M)\n"
    "  -f, --force             replace existing tiles\n"
    "  -q, --quiet             show no warnings\n"
    "  -v, --verbose           say how many tiles and points were written\n"
    "  -h, --help              show this help\n"
    "\n";

struct TileOptions {
  double size = 0;
  double buffer = 0;
  bool buffer_withheld = false;
  std::string suffix;
  std::string prefix;
  uint64_t memory = uint64_t{256} << 20;
  bool force = false, quiet = false;
  PointFilter filter;
};

using TileKey = std::pair<int64_t, int64_t>;

// The points of one tile: those written to the spill file, in blocks, and
// those still in memory.
struct TilePoints {
  // A block holds whole records only, since it is one tile's waiting list at the time of a spill.
  // WriteTile relies on this when it steps through the block by record size.
  struct Block {
    uint64_t offset;
    uint64_t bytes;
  };
  // Blocks are listed in the order they were spilled, and all of them hold earlier points than the
  // waiting list does.
  std::vector<Block> spilled;
  std::vector<uint8_t> waiting;
  bool has_own_point = false;  // not only buffer points
};

class Tiling {
 public:
  Tiling(const TileOptions& options, std::vector<std::string> inputs, std::string outdir)
      : options_(options), inputs_(std::move(inputs)), outdir_(std::move(outdir)) {}
  bool Run(size_t* tiles, int64_t* points);

 private:
  bool Fail(const std::string& message) { return PrintFailure("tile", message); }
  bool OpenInputs();
  bool Distribute(RecordReader* reader);
  bool AddTo(const TileKey& key, const uint8_t* record, bool own, std::string* error);
  bool SpillAll(std::string* error);
  std::string TileName(const TileKey& key) const;
  bool CheckNames();
  bool WriteTile(const TileKey& key, TilePoints* points, int64_t* written);

  const TileOptions& options_;
  std::vector<std::string> inputs_;
  std::string outdir_;
  std::vector<std::unique_ptr<RecordReader>> readers_;
  // Being an ordered map, it has the tiles checked and written by ascending x index, then y index.
  std::map<TileKey, TilePoints> tiles_;
  size_t record_size_ = 0;
  // The sum of the capacities, not the sizes, of all waiting lists, so it includes room that the
  // vectors have reserved but not filled.
  uint64_t waiting_bytes_ = 0;
  SpillFile spill_;
  bool spill_open_ = false;
  // Scratch space for one record, reused for the buffer copies of each point.
  std::vector<uint8_t> marked_;
};

bool Tiling::OpenInputs() {
  std::string error;
  if (!OpenSimilarInputs("tile", inputs_, options_.quiet, true, &readers_, &error)) return Fail(error);
  // The first input's record length is used for the records of every input, which is why they have
  // to be alike.
  record_size_ = readers_[0]->record_size();
  marked_.resize(record_size_);
  return true;
}

bool Tiling::SpillAll(std::string* error) {
  // The temporary file is created at the first spill, so a run that stays within the memory limit
  // makes none.
  if (!spill_open_ && !spill_.Create(error)) return false;
  spill_open_ = true;
  for (auto& entry : tiles_) {
    TilePoints& tile = entry.second;
    if (tile.waiting.empty()) continue;
    uint64_t offset = 0;
    if (!spill_.Append(tile.waiting.data(), tile.waiting.size(), &offset, error)) return false;
    tile.spilled.push_back({offset, tile.waiting.size()});
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity, and
    // the reset of the count to 0 below would then be wrong.
    std::vector<uint8_t>().swap(tile.waiting);
  }
  waiting_bytes_ = 0;
  return true;
}

bool Tiling::AddTo(const TileKey& key, const uint8_t* record, bool own, std::string* error) {
  // Creates the tile on its first point, even when that is only a buffer point.
  TilePoints& tile = tiles_[key];
  tile.has_own_point = tile.has_own_point || own;
  const size_t before = tile.waiting.capacity();
  tile.waiting.insert(tile.waiting.end(), record, record + record_size_);
  // Charges only growth: if the capacity goes from 60 to 120 bytes, 60 are added, and an insert
  // that fits adds nothing.
  waiting_bytes_ += tile.waiting.capacity() - before;
  // The limit is tested after the insert, so the total can pass it by one growth before all tiles
  // are spilled.
  return waiting_bytes_ < options_.memory || SpillAll(error);
}

bool Tiling::Distribute(RecordReader* reader) {
  const double s = options_.size, b = options_.buffer;
  std::string error;
  if (!reader->Resume(&error)) return Fail(error);
  const RecordLayout layout(reader->header());
  const auto distribute = [&](const uint8_t* record, const FilterFields& p, int64_t) {
    TileKey own;
    int64_t i0 = 0, i1 = 0, j0 = 0, j1 = 0;
    // The indices of x - b, x + b and their y counterparts are checked as well, because the loops
    // below run over them. They are worked out only with a buffer; without one they stay 0 and
    // unused.
    if (!GridIndex(p.x, s, &own.first) || !GridIndex(p.y, s, &own.second) ||
        (b > 0 && (!GridIndex(p.x - b, s, &i0) || !GridIndex(p.x + b, s, &i1) || !GridIndex(p.y - b, s, &j0) ||
                   !GridIndex(p.y + b, s, &j1)))) {
      // Only sets the text; it is printed once, by the Fail after ForEachRecord.
      error = reader->display_name() + ": the point at " + FormatDouble(p.x) + " " + FormatDouble(p.y) +
              " is too far from 0 for tiles of --size " + FormatDouble(s);
      return false;
    }
    // The point's own tile gets the record as it was read, before the copy that may be flagged
    // withheld is made.
    if (!AddTo(own, record, true, &error)) return false;
    if (b <= 0) return true;
    std::copy_n(record, record_size_, marked_.data());
    if (options_.buffer_withheld) layout.SetWithheld(marked_.data());
    // The tiles whose edges lie within b: x in [i s - b, (i + 1) s + b).
    --i0, ++i1, --j0, ++j1;
    // The range was widened by one on each side so that rounding in x - b or x + b cannot lose a
    // tile; the exact tests decide. With s = 100, b = 10 and x = 205 the indices 1 to 2 become 0
    // to 3, and only tiles 1 (90 to 210) and 2 (190 to 310) pass. The upper limit is exclusive: x
    // = 210 is no longer in tile 1.
    for (int64_t i = i0; i <= i1; ++i) {
      if (!(i * s - b <= p.x && p.x < (i + 1) * s + b)) continue;
      for (int64_t j = j0; j <= j1; ++j) {
        // The own tile also meets the edge tests and is skipped, or it would hold the point twice.
        if (!(j * s - b <= p.y && p.y < (j + 1) * s + b) || TileKey{i, j} == own) continue;
        if (!AddTo({i, j}, marked_.data(), false, &error)) return false;
      }
    }
    return true;
  };
  if (!ForEachRecord(reader, options_.filter, true, &error, distribute)) return Fail(error);
  // The first input stays open: every tile takes its header and EVLRs.
  if (reader != readers_.front().get()) reader->Suspend();
  return true;
}

std::string Tiling::TileName(const TileKey& key) const {
  // The key counts tiles, so the corner is the key times the size: key (3, -2) with size 100 has
  // its corner at 300, -200.
  const double x = static_cast<double>(key.first) * options_.size;
  const double y = static_cast<double>(key.second) * options_.size;
  const std::string name =
      options_.prefix + FormatScaled(x, options_.size) + "_" + FormatScaled(y, options_.size) + options_.suffix;
  return (fs::path(outdir_) / name).string();
}

// Nothing is written while one tile would be refused.
bool Tiling::CheckNames() {
  for (const auto& entry : tiles_) {
    std::error_code code;
    const std::string name = TileName(entry.first);
    // Tiles that hold buffer points alone are never written, so a file that bears their name is no
    // obstacle.
    if (!entry.second.has_own_point || !fs::exists(name, code)) continue;
    for (const std::string& input : inputs_) {
      // Compares the files themselves rather than the spelling of their paths, so another path or
      // a link to an input is noticed too. It comes before the --force test because --force must
      // not allow an input to be replaced.
      if (fs::equivalent(name, input, code)) return Fail("output '" + name + "' is the input file '" + input + "'");
    }
    if (!options_.force) return Fail(name + " already exists (use --force to replace it)");
  }
  return true;
}

bool Tiling::WriteTile(const TileKey& key, TilePoints* tile, int64_t* written) {
  RecordWriter writer;
  std::string error;
  const std::string name = TileName(key);
  if (!writer.Open(name, inputs_, options_.force, readers_[0]->header(), &error) ||
      !writer.KeepEvlrsOf(readers_[0]->input(), "tile", true, &error)) {
    return Fail(error);
  }
  // The read buffer is 64 KiB, or one record if that is longer, so that a whole record always
  // fits.
  const size_t buffer = std::max<size_t>(record_size_, 1 << 16);
  // Spilled blocks go before the waiting records, because they were collected earlier; this keeps
  // the points in input order.
  for (const TilePoints::Block& block : tile->spilled) {
    SpillReader reader(&spill_, block.offset, block.bytes, buffer);
    for (uint64_t done = 0; done < block.bytes; done += record_size_) {
      const uint8_t* record = reader.Next(record_size_, &error);
      if (record == nullptr || !writer.Add(record, &error)) return Fail(error);
    }
  }
  for (size_t at = 0; at < tile->waiting.size(); at += record_size_) {
    if (!writer.Add(tile->waiting.data() + at, &error)) return Fail(error);
  }
  // Frees this tile's records before the next tile is begun, so memory use falls as the writing
  // goes on.
  std::vector<uint8_t>().swap(tile->waiting);
  if (!writer.Finish(&error)) return Fail(error);
  *written += writer.written();
  return true;
}

bool Tiling::Run(size_t* tiles, int64_t* points) {
  if (!OpenInputs()) return false;
  // The inputs are read in the order given, which is also the order of their points within a tile.
  for (const auto& reader : readers_) {
    if (!Distribute(reader.get())) return false;
  }
  std::error_code code;
  fs::create_directories(outdir_, code);
  // The result of create_directories is not looked at; what counts is that a directory is there
  // now, whether new or old. A plain file of that name fails here.
  if (!fs::is_directory(outdir_, code)) return Fail("cannot make the directory " + outdir_);
  if (!CheckNames()) return false;
  for (auto& entry : tiles_) {
    if (!entry.second.has_own_point) continue;
    if (!WriteTile(entry.first, &entry.second, points)) return false;
    ++*tiles;
  }
  return true;
}

}  // namespace

int RunTile(const std::vector<std::string>& arguments) {
  const std::vector<OptionSpec> specs = {
      {"help", 'h', false},   {"force", 'f', false},  {"quiet", 'q', false},          {"verbose", 'v', false},
      {"size", 0, true},      {"buffer", 0, true},    {"buffer-withheld", 0, false},  {"suffix", 0, true},
      {"prefix", 0, true},    {"memory", 0, true}};
  TileOptions options;
  ParsedArgs parsed;
  int exit_code = kExitOk;
  if (!ParseFilteringArgs("tile", arguments, specs, kTileHelp, &options.filter, &parsed, &exit_code)) {
    return exit_code;
  }
  if (!parsed.Has("size") || !ParseLength(parsed.Value("size"), false, &options.size)) {
    return UsageError("tile", "give the side of the tiles with --size S, a positive number");
  }
  if (parsed.Has("buffer") && !ParseLength(parsed.Value("buffer"), true, &options.buffer)) {
    return UsageError("tile", "--buffer needs a distance of 0 or more, not '" + parsed.Value("buffer") + "'");
  }
  // With a buffer no wider than a tile, a point can only reach its own tile and the eight around
  // it.
  if (options.buffer > options.size) return UsageError("tile", "--buffer cannot be wider than a tile");
  if (parsed.Has("memory") && !ParseMemory(parsed.Value("memory"), &options.memory)) {
    return UsageError("tile", "--memory needs a size of at least 64K, as 64K, 100M or 2G");
  }
  std::vector<std::string> inputs = parsed.positionals;
  if (inputs.size() < 2) return UsageError("tile", "give the inputs and the output directory: IN... OUTDIR");
  // A copy rather than a reference, since pop_back destroys the element it comes from.
  const std::string outdir = inputs.back();
  inputs.pop_back();
  // Without --suffix the first input's extension decides: .mrx gives mrx, anything else las.
  const std::string suffix = parsed.Has("suffix") ? parsed.Value("suffix") : HasExtension(inputs[0], ".mrx") ? "mrx" : "las";
  if (suffix != "las" && suffix != "mrx") return UsageError("tile", "--suffix is las or mrx");
  options.suffix = "." + suffix;
  options.prefix = parsed.Value("prefix");
  // A slash would make part of the prefix a directory, and Run creates only the output directory
  // itself.
  if (options.prefix.find('/') != std::string::npos) return UsageError("tile", "--prefix cannot hold a '/'");
  options.buffer_withheld = parsed.Has("buffer-withheld");
  options.force = parsed.Has("force");
  options.quiet = parsed.Has("quiet");
  Tiling tiling(options, inputs, outdir);
  size_t tiles = 0;
  int64_t points = 0;
  if (!tiling.Run(&tiles, &points)) return kExitBadInput;
  if (parsed.Has("verbose") && !options.quiet) {
    // The count is of records written, so a point that lies in three tiles because of --buffer
    // counts three times.
    PrintError("tile", std::to_string(tiles) + " tiles, " + std::to_string(points) + " points in " + outdir);
  }
  return kExitOk;
}

}  // namespace morlix_cli
