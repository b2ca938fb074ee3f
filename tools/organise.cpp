// morlix organise: the points of a file as an organised MRX file, its chunks
// the nodes of an octree with levels of detail (docs/organised-files.md).
#include <algorithm>
#include <array>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "cli_common.h"
#include "commands.h"
#include "octree_builder.h"
#include "option_values.h"
#include "point_bounds.h"
#include "point_record.h"
#include "point_store.h"
#include "record_stream.h"
#include "region_build.h"
#include "subtree_worker.h"

namespace morlix_cli {
namespace {

constexpr const char kOrganiseHelp[] =
    "Usage: morlix organise [options] IN OUT.mrx\n"
    "\n"
    "Writes the points of IN to OUT as an organised MRX file: its chunks are\n"
    "the nodes of an octree over the points. The root node holds an even\n"
    "sample of the points, one per cell of a 128 x 128 x 128 grid over the\n"
    "root cube; each node's eight children halve its cube and sample the points\n"
    "it did not take on a grid of half the spacing; a node of at most --limit\n"
    "points holds all of them. Any reader decodes every point of OUT; 'extract\n"
    "--bbox ... --level L' reads only the nodes a query needs, 'info' shows the\n"
    "levels and 'verify' checks the hierarchy. OUT is LAS 1.4 (the hierarchy\n"
    "is an EVLR); the EVLRs of IN are not kept. The tree is built as the\n"
    "points are read, by the regions of the root cube on threads of their own\n"
    "(the file is the same on any number); where the header's bounds miss\n"
    "points, or a sample near the root fills (a small --limit), IN is read\n"
    "again. The points waiting take at most --memory, or 4K a node\n"
    "when the tree has more nodes than --memory holds of those; beyond it they\n"
    "wait in a temporary file in $TMPDIR. On more than one thread, the points\n"
    "passed between the threads take up to 330M besides.\n"
    "\n"
    "Options:\n"
    "      --limit N      the most points of a node without children (default 50000)\n"
    "      --memory SIZE  the memory for points waiting, as 64K, 100M or 2G\n"
    "                     (default 1G)\n"
    "  -T, --threads N    code on N threads; on one, build the tree on it too,\n"
    "                     on more, on about N threads of its own (default:\n"
    "                     every core)\n"
    "  -f, --force        replace an existing OUT\n"
    "  -q, --quiet        show neither warnings nor the report\n"
    "  -h, --help         show this help\n"
    "\n";

constexpr double kUnitCube = 1.0;  // the side of the root cube of points that all coincide

struct OrganiseOptions {
  uint64_t limit = 50000;
  uint64_t memory = uint64_t{1} << 30;
  bool force = false, quiet = false;
  uint32_t threads = 0;
};

// The root cube: its lowest corner and side.
struct Cube {
  double min[3];
  double size;
  double extent;  // the largest extent of the bounds it was made from (0 for points that coincide)
  bool operator==(const Cube& other) const {
    return min[0] == other.min[0] && min[1] == other.min[1] && min[2] == other.min[2] && size == other.size;
  }
};

Cube CubeOf(const double low[3], const double high[3]) {
  Cube cube = {{low[0], low[1], low[2]}, 0, 0};
  for (int axis = 0; axis < 3; ++axis) cube.extent = std::max(cube.extent, high[axis] - low[axis]);
  cube.size = cube.extent > 0 ? cube.extent : kUnitCube;
  return cube;
}

// The nodes go to the library's writer in the order of the file.
class WriterSink : public NodeSink {
 public:
  WriterSink(Handle* writer, size_t record_size, std::string name)
      : writer_(writer), record_size_(record_size), name_(std::move(name)) {}
  bool Points(const uint8_t* records, size_t count, std::string* error) override {
    morlix_I64 written = 0;
    const auto bytes = static_cast<morlix_I64>(count * record_size_);
    if (morlix_write_point_records(writer_->get(), static_cast<morlix_I64>(count), records, bytes, 0, &written) == 0) {
      return true;
    }
    *error = name_ + ": " + writer_->error();
    return false;
  }
  bool End(const NodeKey& key, std::string* error) override {
    if (morlix_end_node(writer_->get(), key.level, key.x, key.y, key.z) == 0) return true;
    *error = name_ + ": " + writer_->error();
    return false;
  }

 private:
  Handle* writer_;
  size_t record_size_;
  std::string name_;
};

class Organiser {
 public:
  Organiser(const OrganiseOptions& options, std::string in, std::string out)
      : options_(options), in_(std::move(in)), out_(std::move(out)) {}
  bool Run();

 private:
  bool Fail(const std::string& message) { return PrintFailure("organise", message); }
  bool HeaderBounds(double low[3], double high[3]) const;
  bool ReadBounds();
  Cube PointsCube() const;
  bool Organise();
  bool StartTree(const Cube& cube, std::string* error);
  void StartThreads(unsigned threads);
  void DropTree();
  bool ReadInput(const Cube* cube, bool* cube_holds);
  bool BuildOver(const Cube& cube, bool* cube_holds);
  bool BuildFrom(const uint8_t* records, size_t count, std::string* error);
  bool ReadBlockInto(bool* more, std::string* error);
  bool OpenOutput();
  bool Write();
  void Report();

  const OrganiseOptions& options_;
  std::string in_, out_;
  RecordReader reader_;
  std::unique_ptr<RecordLayout> layout_;
  size_t record_size_ = 0;
  PointBounds bounds_;
  morlix_organisation_struct organisation_ = {};
  OctreeShape shape_ = {};
  std::unique_ptr<MemoryBudget> budget_;
  // On one thread, the tree is built by |root_| over |store_|; on more,
  // by |regions_| or, where they cannot (a root that does not split, a
  // sample above the regions that fills), by the root's thread and those of
  // its children.
  std::unique_ptr<PointStore> store_;
  std::unique_ptr<SubtreeBuilder> root_;
  BlockPool blocks_;
  bool by_regions_ = true;
  std::unique_ptr<RegionBuild> regions_;
  std::unique_ptr<ChildWorkers> children_;
  std::unique_ptr<SubtreeWorker> root_worker_;
  std::unique_ptr<BlockPreparers> preparers_;
  PendingOutput output_;
  Handle writer_;
  uint64_t nodes_ = 0;
  uint32_t deepest_ = 0;
};

// The header's bounds, where they bound anything.
bool Organiser::HeaderBounds(double low[3], double high[3]) const {
  const morlix_header_struct& h = reader_.header();
  const double header_low[3] = {h.min_x, h.min_y, h.min_z}, header_high[3] = {h.max_x, h.max_y, h.max_z};
  bool all = true;
  for (int axis = 0; axis < 3; ++axis) {
    low[axis] = header_low[axis];
    high[axis] = header_high[axis];
    all = all && low[axis] <= high[axis] && std::isfinite(low[axis]) && std::isfinite(high[axis]);
  }
  return all;
}

// The cube of the header's bounds, widened to the points where a header is
// wrong, so that every point lies in the root cube.
Cube Organiser::PointsCube() const {
  double header_low[3], header_high[3], low[3], high[3];
  HeaderBounds(header_low, header_high);
  for (int axis = 0; axis < 3; ++axis) {
    low[axis] = bounds_.Low(axis);
    high[axis] = bounds_.High(axis);
    if (header_low[axis] <= header_high[axis] && std::isfinite(header_low[axis]) && std::isfinite(header_high[axis])) {
      low[axis] = std::min(low[axis], header_low[axis]);
      high[axis] = std::max(high[axis], header_high[axis]);
    }
  }
  return CubeOf(low, high);
}

// False with |error| where the system will not start a thread the tree
// needs.
bool Organiser::StartTree(const Cube& cube, std::string* error) {
  const morlix_header_struct& h = reader_.header();
  shape_ = {record_size_,
            {h.x_scale_factor, h.y_scale_factor, h.z_scale_factor},
            {h.x_offset, h.y_offset, h.z_offset},
            {cube.min[0], cube.min[1], cube.min[2]},
            1 / cube.size,
            options_.limit};
  budget_ = std::make_unique<MemoryBudget>(options_.memory);
  const unsigned threads = options_.threads != 0 ? options_.threads : std::thread::hardware_concurrency();
  if (threads <= 1) {
    store_ = std::make_unique<PointStore>(record_size_, budget_.get());
    root_ = std::make_unique<SubtreeBuilder>(shape_, NodeKey{0, 0, 0, 0}, store_.get());
    return true;
  }
  try {
    StartThreads(threads);
    return true;
  } catch (const std::system_error& failure) {
    *error = std::string("cannot start a thread: ") + failure.what();
  } catch (const std::bad_alloc&) {
    *error = "out of memory";
  }
  DropTree();
  return false;
}

void Organiser::StartThreads(unsigned threads) {
  const NodeKey root = {0, 0, 0, 0};
  const unsigned preparing = std::clamp(threads / 4, 1u, 3u);
  BlockConsumer* builders = nullptr;
  if (by_regions_ && static_cast<uint64_t>(reader_.total()) > options_.limit) {
    // The thread that reads and those that prepare the blocks come besides.
    regions_ = std::make_unique<RegionBuild>(shape_, std::max(threads - preparing - 1, 2u), budget_.get());
    builders = regions_.get();
  } else {
    children_ = std::make_unique<ChildWorkers>(shape_, root, budget_.get());
    root_worker_ = std::make_unique<SubtreeWorker>(shape_, root, budget_.get(), children_.get());
    builders = root_worker_.get();
  }
  preparers_ = std::make_unique<BlockPreparers>(preparing, shape_, PointBounds(reader_.header(), layout_.get()),
                                                &blocks_, builders);
}

void Organiser::DropTree() {
  preparers_.reset();
  regions_.reset();
  root_worker_.reset();  // each waits for its thread
  children_.reset();
  root_.reset();
  store_.reset();
  budget_.reset();
}

// Reads the next records into a block that the threads share; |more| is
// false at the end.
bool Organiser::ReadBlockInto(bool* more, std::string* error) {
  std::unique_ptr<ReadBlock> block = blocks_.Take();
  const size_t room = reader_.records_per_block();
  block->records.resize(room * record_size_);  // a block used again has it already
  int64_t count = 0;
  if (!reader_.NextInto(block->records.data(), static_cast<int64_t>(room), &count, error)) return false;
  *more = count > 0;
  if (count == 0) {
    blocks_.Share(std::move(block));  // shared with nobody, it goes back to the pool
    return true;
  }
  block->records.resize(static_cast<size_t>(count) * record_size_);
  return preparers_->Add(std::move(block), error);
}

// Hands the points read to the root.
bool Organiser::BuildFrom(const uint8_t* records, size_t count, std::string* error) {
  bounds_.Add(records, count, record_size_);
  for (size_t n = 0; n < count; ++n) {
    const uint8_t* record = records + n * record_size_;
    if (!root_->Add(record, shape_.CellOf(record), error)) return false;
  }
  return true;
}

// Reads the points for their bounds and builds the tree over |cube| (if
// any) meanwhile; |cube_holds| tells whether the points lie in it.
bool Organiser::ReadInput(const Cube* cube, bool* cube_holds) {
  std::string error;
  const int64_t total = reader_.total();
  bounds_ = PointBounds(reader_.header(), layout_.get());
  if (cube != nullptr && !StartTree(*cube, &error)) return Fail(error);
  for (bool more = true; preparers_ && more;) {
    if (!ReadBlockInto(&more, &error)) return Fail(error);
    if (regions_ && regions_->overfull()) break;  // to be read again
  }
  while (!preparers_) {
    const uint8_t* records = nullptr;
    int64_t count = 0;
    if (!reader_.Next(&records, &count, &error)) return Fail(error);
    if (count == 0) break;
    const size_t points = static_cast<size_t>(count);
    if (cube == nullptr) {
      bounds_.Add(records, points, record_size_);
    } else if (!BuildFrom(records, points, &error)) {
      return Fail(error);
    }
  }
  if (preparers_ && !preparers_->Finish(&bounds_, &error)) return Fail(error);
  if (regions_ && !regions_->Finish(&error)) return Fail(error);
  if (regions_ && regions_->overfull()) return true;
  if (bounds_.points() != total) {
    return Fail(reader_.display_name() + ": the header counts " + std::to_string(total) + " points");
  }
  *cube_holds = cube != nullptr && bounds_.Within(cube->min, cube->extent);
  return true;
}

// Reads the points and builds the tree over |cube|; where the regions
// cannot build it (a sample above them fills), reads them again for the
// threads of the root and its children.
bool Organiser::BuildOver(const Cube& cube, bool* cube_holds) {
  if (!ReadInput(&cube, cube_holds)) return false;
  if (!regions_ || !regions_->overfull()) return true;
  DropTree();
  by_regions_ = false;
  std::string error;
  if (!reader_.Rewind(&error)) return Fail(error);
  return ReadInput(&cube, cube_holds);
}

// The bounds of the points alone, for a header whose bounds bound nothing.
bool Organiser::ReadBounds() {
  bool held = false;
  if (!ReadInput(nullptr, &held)) return false;
  std::string error;
  return reader_.Rewind(&error) || Fail(error);
}

// The tree is built as the points are read, over the cube of the header's
// bounds; where a point lies outside it, the points are read again for the
// cube that holds them all.
bool Organiser::Organise() {
  double low[3], high[3];
  const bool bounded = HeaderBounds(low, high);
  if (!bounded && !ReadBounds()) return false;
  Cube cube = bounded ? CubeOf(low, high) : PointsCube();
  bool cube_holds = false;
  if (!BuildOver(cube, &cube_holds)) return false;
  const Cube points_cube = PointsCube();
  if (bounds_.points() > 0 && (!cube_holds || !(points_cube == cube))) {
    std::string error;
    DropTree();
    if (!reader_.Rewind(&error)) return Fail(error);
    cube = points_cube;
    if (!BuildOver(cube, &cube_holds)) return false;
    if (!cube_holds || !(PointsCube() == cube)) {
      return Fail(reader_.display_name() + ": the coordinates of its points bound no cube");
    }
  }
  organisation_.cube_min_x = points_cube.min[0];
  organisation_.cube_min_y = points_cube.min[1];
  organisation_.cube_min_z = points_cube.min[2];
  organisation_.cube_size = points_cube.size;
  organisation_.spacing = std::ldexp(points_cube.size, -static_cast<int>(kGridBits));
  organisation_.gps_time_min = bounds_.gps_min();
  organisation_.gps_time_max = bounds_.gps_max();
  return true;
}

// The header size of LAS 1.|minor| without user data.
uint16_t StandardHeaderSize(unsigned minor) { return minor >= 4 ? 375 : minor == 3 ? 235 : 227; }

// The counts and bounds of the points read, as the writer would tally them
// from the points written (the threads that read tallied them already; the
// thread that feeds the writer has enough to do). Without points, the
// counts are none and the bounds those of the input's header.
void SetCountsAndBounds(const PointBounds& points, morlix_header_struct* header) {
  const auto total = static_cast<uint64_t>(points.points());
  header->number_of_point_records = 0;
  std::fill(std::begin(header->number_of_points_by_return), std::end(header->number_of_points_by_return), 0u);
  header->extended_number_of_point_records = total;
  for (unsigned n = 0; n < 15; ++n) header->extended_number_of_points_by_return[n] = points.by_return(n + 1);
  if (total == 0) return;
  // The legacy counts are those of the formats that have them, while they fit.
  if (header->point_data_format <= 5 && total <= UINT32_MAX) {
    header->number_of_point_records = static_cast<uint32_t>(total);
    for (unsigned n = 0; n < 5; ++n) {
      header->number_of_points_by_return[n] = static_cast<uint32_t>(std::min<uint64_t>(points.by_return(n + 1), UINT32_MAX));
    }
  }
  const double scale[3] = {header->x_scale_factor, header->y_scale_factor, header->z_scale_factor};
  const double offset[3] = {header->x_offset, header->y_offset, header->z_offset};
  double* const low[3] = {&header->min_x, &header->min_y, &header->min_z};
  double* const high[3] = {&header->max_x, &header->max_y, &header->max_z};
  for (int axis = 0; axis < 3; ++axis) {
    *low[axis] = points.LowInteger(axis) * scale[axis] + offset[axis];
    *high[axis] = points.HighInteger(axis) * scale[axis] + offset[axis];
  }
}

bool Organiser::OpenOutput() {
  std::string error;
  if (!writer_.ok()) return Fail("cannot create a library handle");
  if (!output_.Prepare(out_, in_, options_.force, &error)) return Fail(error);
  morlix_header_struct header = reader_.header();  // the writer copies what this points to
  SetCountsAndBounds(bounds_, &header);
  header.start_of_first_extended_variable_length_record = 0;
  header.number_of_extended_variable_length_records = 0;
  header.start_of_waveform_data_packet_record = 0;
  if (header.version_minor < 4) {
    // The hierarchy is an EVLR, which only LAS 1.4 has.
    const uint16_t standard = StandardHeaderSize(header.version_minor);
    const uint16_t user_data = header.header_size > standard ? header.header_size - standard : 0;
    const uint16_t grown = static_cast<uint16_t>(StandardHeaderSize(4) + user_data);
    header.offset_to_point_data += grown - header.header_size;
    header.header_size = grown;
    header.version_minor = 4;
  }
  if (morlix_set_header(writer_.get(), &header) != 0 || morlix_set_organisation(writer_.get(), &organisation_) != 0 ||
      morlix_set_chunk_size(writer_.get(), 0xFFFFFFFFu) != 0 || morlix_set_threads(writer_.get(), options_.threads) != 0 ||
      morlix_open_writer(writer_.get(), output_.temporary_path().c_str(), 1) != 0) {
    return Fail(out_ + ": " + writer_.error());
  }
  output_.WriterOpened();
  return true;
}

// The root, then the subtrees of its children in order: the file is the
// one a single thread writes. A subtree still being built is waited for.
bool Organiser::Write() {
  if (bounds_.points() == 0) return true;
  WriterSink sink(&writer_, record_size_, out_);
  std::string error;
  if (regions_) {
    if (!regions_->WriteTo(&sink, &error)) return Fail(error);
    nodes_ = regions_->nodes();
    deepest_ = regions_->deepest();
    return true;
  }
  if (!root_worker_) {
    if (!root_->WriteTo(&sink, &error)) return Fail(error);
    nodes_ = root_->nodes();
    deepest_ = root_->deepest();
    return true;
  }
  if (!root_worker_->WriteTo(&sink, &error)) return Fail(error);
  nodes_ = root_worker_->builder().nodes() + children_->nodes();
  deepest_ = std::max(root_worker_->builder().deepest(), children_->deepest());
  return true;
}

void Organiser::Report() {
  if (options_.quiet) return;
  std::string line = reader_.display_name() + " -> " + out_ + ": " + std::to_string(bounds_.points()) + " points in " +
                     std::to_string(nodes_) + " nodes of levels 0 to " + std::to_string(deepest_) + "; file size " +
                     std::to_string(FileSize(out_)) + " bytes";
  const uint64_t spilled = store_         ? store_->spilled()
                           : regions_     ? regions_->spilled()
                           : root_worker_ ? root_worker_->spilled() + children_->spilled()
                                          : 0;
  if (spilled > 0) line += "; " + std::to_string(spilled) + " bytes waited in a temporary file";
  PrintError("organise", line);
}

// The points wait in blocks of up to 1 MB, freed as their nodes are coded
// on the thread that feeds the writer: handing each back to the system
// (and taking fresh pages for the next) cost that thread more than the
// coding threads could make up, so freed memory stays with the process.
void KeepFreedMemory() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the most it takes
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
#endif
}

bool Organiser::Run() {
  KeepFreedMemory();
  std::string error;
  if (!reader_.Open("organise", in_, options_.quiet, &error)) return Fail(error);
  const morlix_header_struct& h = reader_.header();
  if (HasWaveforms(h)) return Fail(reader_.display_name() + ": points with waveforms (point format " +
                                   std::to_string(h.point_data_format) + ") cannot be organised");
  if (h.number_of_extended_variable_length_records != 0 && h.version_minor >= 4 && !options_.quiet) {
    PrintError("organise", reader_.display_name() + ": warning: its EVLRs are not kept");
  }
  record_size_ = reader_.record_size();
  layout_ = std::make_unique<RecordLayout>(h);
  if (!Organise() || !OpenOutput() || !Write()) return false;
  if (morlix_close_writer(writer_.get()) != 0) return Fail(out_ + ": " + writer_.error());
  if (!output_.Commit(&error)) return Fail(error);
  Report();
  return true;
}

}  // namespace

int RunOrganise(const std::vector<std::string>& arguments) {
  const std::vector<OptionSpec> specs = {{"help", 'h', false}, {"force", 'f', false}, {"quiet", 'q', false},
                                         {"limit", 0, true},   {"memory", 0, true},   ThreadsOption()};
  OrganiseOptions options;
  ParsedArgs parsed;
  std::string error;
  if (!ParseArgs(arguments, specs, &parsed, &error)) return UsageError("organise", error);
  if (parsed.Has("help")) {
    std::fputs(kOrganiseHelp, stdout);
    return kExitOk;
  }
  if (parsed.Has("limit") && !ParseUnsigned(parsed.Value("limit"), 1, 0xFFFFFFFFull, &options.limit)) {
    return UsageError("organise", "--limit needs a number of points from 1 on, not '" + parsed.Value("limit") + "'");
  }
  if (parsed.Has("memory") && !ParseMemory(parsed.Value("memory"), &options.memory)) {
    return UsageError("organise", "--memory needs a size of at least 64K, as 64K, 100M or 2G");
  }
  if (!TakeThreads(parsed, &options.threads, &error)) return UsageError("organise", error);
  if (parsed.positionals.size() != 2) return UsageError("organise", "give one input and one output: IN OUT.mrx");
  const std::string& out = parsed.positionals[1];
  if (out == kStdio || !HasExtension(out, ".mrx")) {
    return UsageError("organise", "the output is compressed: name it with the extension .mrx");
  }
  options.force = parsed.Has("force");
  options.quiet = parsed.Has("quiet");
  Organiser organiser(options, parsed.positionals[0], out);
  return organiser.Run() ? kExitOk : kExitBadInput;
}

}  // namespace morlix_cli
