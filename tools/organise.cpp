// morlix organise: the points of a file as an organised MRX file, its chunks
// the nodes of an octree with levels of detail (docs/organised-files.md).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli_common.h"
#include "commands.h"
#include "option_values.h"
#include "point_record.h"
#include "point_store.h"
#include "record_stream.h"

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
    "is an EVLR); the EVLRs of IN are not kept. Memory is bounded by --memory:\n"
    "beyond it the points wait in a temporary file in $TMPDIR.\n"
    "\n"
    "Options:\n"
    "      --limit N      the most points of a node without children (default 50000)\n"
    "      --memory SIZE  the memory for points waiting, as 64K, 100M or 2G\n"
    "                     (default 1G)\n"
    "  -T, --threads N    code the nodes on N threads (default: every core)\n"
    "  -f, --force        replace an existing OUT\n"
    "  -q, --quiet        show neither warnings nor the report\n"
    "  -h, --help         show this help\n"
    "\n";

constexpr unsigned kGridBits = 7;      // the sample grid has 2^7 cells a side in every node
constexpr uint32_t kDeepestLevel = 20;  // a node this deep keeps all its points
constexpr double kUnitCube = 1.0;       // the side of the root cube of points that all coincide

struct OrganiseOptions {
  uint64_t limit = 50000;
  uint64_t memory = uint64_t{1} << 30;
  bool force = false, quiet = false;
  uint32_t threads = 0;
};

struct NodeTask {
  uint32_t level, x, y, z;
  PointStore::SetId points;
};

class Organiser {
 public:
  Organiser(const OrganiseOptions& options, std::string in, std::string out)
      : options_(options), in_(std::move(in)), out_(std::move(out)) {}
  bool Run();

 private:
  bool Fail(const std::string& message) {
    PrintError("organise", message);
    return false;
  }
  bool ReadInput();
  void ChooseRootCube();
  bool OpenOutput();
  bool Build();
  bool ProcessNode(const NodeTask& task, std::vector<NodeTask>* stack);
  bool WritePoints(const uint8_t* records, size_t count);
  // The cell of |record| on the grid of |cells| (a power of two) cells a
  // side over the root cube.
  std::array<uint32_t, 3> CellOf(const uint8_t* record, double cells) const;
  void Report();

  const OrganiseOptions& options_;
  std::string in_, out_;
  RecordReader reader_;
  std::unique_ptr<RecordLayout> layout_;
  std::unique_ptr<PointStore> store_;
  PointStore::SetId root_;
  size_t record_size_ = 0;
  double low_[3] = {0, 0, 0}, high_[3] = {0, 0, 0};
  double gps_min_ = 0, gps_max_ = 0;
  int64_t points_ = 0;
  morlix_organisation_struct organisation_ = {};
  PendingOutput output_;
  Handle writer_;
  uint64_t nodes_ = 0;
  uint32_t deepest_ = 0;
  std::vector<uint64_t> occupied_;
  double inverse_size_ = 1;
};

bool Organiser::ReadInput() {
  std::string error;
  const int64_t total = reader_.total();
  store_ = std::make_unique<PointStore>(record_size_, options_.memory);
  root_ = store_->NewSet();
  for (;;) {
    const uint8_t* records = nullptr;
    int64_t count = 0;
    if (!reader_.Next(&records, &count, &error)) return Fail(error);
    if (count == 0) break;
    for (int64_t n = 0; n < count; ++n) {
      const uint8_t* record = records + n * static_cast<int64_t>(record_size_);
      const double at[3] = {layout_->x(record), layout_->y(record), layout_->z(record)};
      const double time = layout_->HasGpsTime() ? layout_->GpsTime(record) : 0;
      for (int axis = 0; axis < 3; ++axis) {
        low_[axis] = points_ == 0 ? at[axis] : std::min(low_[axis], at[axis]);
        high_[axis] = points_ == 0 ? at[axis] : std::max(high_[axis], at[axis]);
      }
      gps_min_ = points_ == 0 ? time : std::min(gps_min_, time);
      gps_max_ = points_ == 0 ? time : std::max(gps_max_, time);
      ++points_;
    }
    if (!store_->Add(root_, records, static_cast<size_t>(count), &error)) return Fail(error);
  }
  if (points_ != total) return Fail(reader_.display_name() + ": the header counts " + std::to_string(total) + " points");
  return true;
}

// The header's bounds, widened to the points where a header is wrong, so
// that every point lies in the root cube.
void Organiser::ChooseRootCube() {
  const morlix_header_struct& h = reader_.header();
  const double header_low[3] = {h.min_x, h.min_y, h.min_z}, header_high[3] = {h.max_x, h.max_y, h.max_z};
  double size = 0;
  for (int axis = 0; axis < 3; ++axis) {
    if (header_low[axis] <= header_high[axis] && std::isfinite(header_low[axis]) && std::isfinite(header_high[axis])) {
      low_[axis] = std::min(low_[axis], header_low[axis]);
      high_[axis] = std::max(high_[axis], header_high[axis]);
    }
    size = std::max(size, high_[axis] - low_[axis]);
  }
  organisation_.cube_min_x = low_[0];
  organisation_.cube_min_y = low_[1];
  organisation_.cube_min_z = low_[2];
  organisation_.cube_size = size > 0 ? size : kUnitCube;
  inverse_size_ = 1 / organisation_.cube_size;
  organisation_.spacing = std::ldexp(organisation_.cube_size, -static_cast<int>(kGridBits));
  organisation_.gps_time_min = gps_min_;
  organisation_.gps_time_max = gps_max_;
}

// The header size of LAS 1.|minor| without user data.
uint16_t StandardHeaderSize(unsigned minor) { return minor >= 4 ? 375 : minor == 3 ? 235 : 227; }

bool Organiser::OpenOutput() {
  std::string error;
  if (!writer_.ok()) return Fail("cannot create a library handle");
  if (!output_.Prepare(out_, in_, options_.force, &error)) return Fail(error);
  morlix_header_struct header = reader_.header();  // the writer copies what this points to
  // The counts and bounds come from the points written (the inventory).
  header.number_of_point_records = 0;
  std::fill(std::begin(header.number_of_points_by_return), std::end(header.number_of_points_by_return), 0u);
  header.extended_number_of_point_records = 0;
  std::fill(std::begin(header.extended_number_of_points_by_return),
            std::end(header.extended_number_of_points_by_return), uint64_t{0});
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
  return true;
}

std::array<uint32_t, 3> Organiser::CellOf(const uint8_t* record, double cells) const {
  const double at[3] = {layout_->x(record), layout_->y(record), layout_->z(record)};
  const double low[3] = {organisation_.cube_min_x, organisation_.cube_min_y, organisation_.cube_min_z};
  std::array<uint32_t, 3> cell{};
  for (int axis = 0; axis < 3; ++axis) {
    // The place in the cube is reckoned alike at every level, and scaling
    // it by a power of two is exact: a point's cell at one level is its
    // cell at the level below halved, and its node's children are cells too.
    const double share = (at[axis] - low[axis]) * inverse_size_;
    const double place = std::floor(share * cells);
    cell[axis] = static_cast<uint32_t>(std::clamp(place, 0.0, cells - 1));
  }
  return cell;
}

bool Organiser::WritePoints(const uint8_t* records, size_t count) {
  morlix_I64 written = 0;
  const auto bytes = static_cast<morlix_I64>(count * record_size_);
  if (morlix_write_point_records(writer_.get(), static_cast<morlix_I64>(count), records, bytes, 1, &written) != 0) {
    return Fail(out_ + ": " + writer_.error());
  }
  return true;
}

bool Organiser::ProcessNode(const NodeTask& task, std::vector<NodeTask>* stack) {
  std::string error;
  const bool leaf = store_->Count(task.points) <= options_.limit || task.level >= kDeepestLevel;
  const double cells = std::ldexp(1.0, static_cast<int>(task.level + kGridBits));
  const uint32_t local = (1u << kGridBits) - 1;
  std::vector<uint8_t> sample;
  uint64_t sampled = 0;
  std::array<PointStore::SetId, 8> children;
  std::array<bool, 8> has_child{};
  if (!leaf) occupied_.assign((size_t{1} << (3 * kGridBits)) / 64, 0);
  bool ok = true;
  const bool read = store_->ForEach(
      task.points,
      [&](const uint8_t* records, size_t count) {
        if (leaf) return ok = WritePoints(records, count);
        for (size_t n = 0; n < count && ok; ++n) {
          const uint8_t* record = records + n * record_size_;
          const std::array<uint32_t, 3> cell = CellOf(record, cells);
          const size_t bit = (cell[0] & local) | (cell[1] & local) << kGridBits | (cell[2] & local) << 2 * kGridBits;
          if (sampled < options_.limit && (occupied_[bit / 64] >> (bit % 64) & 1) == 0) {
            occupied_[bit / 64] |= uint64_t{1} << (bit % 64);
            sample.insert(sample.end(), record, record + record_size_);
            ++sampled;
            continue;
          }
          const unsigned child = (cell[0] >> (kGridBits - 1) & 1) | (cell[1] >> (kGridBits - 1) & 1) << 1 |
                                 (cell[2] >> (kGridBits - 1) & 1) << 2;
          if (!has_child[child]) children[child] = store_->NewSet();
          has_child[child] = true;
          if (!store_->Add(children[child], record, 1, &error)) return ok = Fail(error);
        }
        return ok;
      },
      &error);
  if (!read) ok = Fail(error);
  store_->Release(task.points);
  if (!ok) return false;
  if (!leaf && !WritePoints(sample.data(), sampled)) return false;
  if (morlix_end_node(writer_.get(), task.level, task.x, task.y, task.z) != 0) return Fail(out_ + ": " + writer_.error());
  ++nodes_;
  deepest_ = std::max(deepest_, task.level);
  for (unsigned child = 8; child-- > 0;) {  // the stack gives child 0 first
    if (!has_child[child]) continue;
    stack->push_back({task.level + 1, 2 * task.x + (child & 1), 2 * task.y + (child >> 1 & 1),
                      2 * task.z + (child >> 2 & 1), children[child]});
  }
  return true;
}

bool Organiser::Build() {
  std::vector<NodeTask> stack;
  if (points_ > 0) stack.push_back({0, 0, 0, 0, root_});
  while (!stack.empty()) {
    const NodeTask task = stack.back();
    stack.pop_back();
    if (!ProcessNode(task, &stack)) return false;
  }
  return true;
}

void Organiser::Report() {
  if (options_.quiet) return;
  std::string line = reader_.display_name() + " -> " + out_ + ": " + std::to_string(points_) + " points in " +
                     std::to_string(nodes_) + " nodes of levels 0 to " + std::to_string(deepest_) + "; file size " +
                     std::to_string(FileSize(out_)) + " bytes";
  if (store_->spilled() > 0) line += "; " + std::to_string(store_->spilled()) + " bytes waited in a temporary file";
  PrintError("organise", line);
}

bool Organiser::Run() {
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
  if (!ReadInput()) return false;
  ChooseRootCube();
  if (!OpenOutput() || !Build()) return false;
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
