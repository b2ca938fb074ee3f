// morlix organise: the points of a file as an organised MRX file, its chunks
// the nodes of an octree with levels of detail (docs/organised-files.md).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli_common.h"
#include "commands.h"
#include "octree_builder.h"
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
    "is an EVLR); the EVLRs of IN are not kept. The subtrees below the root are\n"
    "built on threads of their own (the file is the same on any number).\n"
    "Memory is bounded by --memory, and as much again while the subtrees are\n"
    "built: beyond it the points wait in temporary files in $TMPDIR.\n"
    "\n"
    "Options:\n"
    "      --limit N      the most points of a node without children (default 50000)\n"
    "      --memory SIZE  the memory for points waiting, as 64K, 100M or 2G\n"
    "                     (default 1G)\n"
    "  -T, --threads N    build and code on N threads (default: every core)\n"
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

// The nodes go to the library's writer as they are built.
class WriterSink : public NodeSink {
 public:
  WriterSink(Handle* writer, size_t record_size, std::string name)
      : writer_(writer), record_size_(record_size), name_(std::move(name)) {}
  bool Points(const uint8_t* records, size_t count, std::string* error) override {
    morlix_I64 written = 0;
    const auto bytes = static_cast<morlix_I64>(count * record_size_);
    if (morlix_write_point_records(writer_->get(), static_cast<morlix_I64>(count), records, bytes, 1, &written) == 0) {
      return true;
    }
    *error = name_ + ": " + writer_->error();
    return false;
  }
  bool End(const NodeTask& task, std::string* error) override {
    if (morlix_end_node(writer_->get(), task.level, task.x, task.y, task.z) == 0) return true;
    *error = name_ + ": " + writer_->error();
    return false;
  }

 private:
  Handle* writer_;
  size_t record_size_;
  std::string name_;
};

// A subtree built on a thread of its own: its nodes wait, in the order
// built, in a store of its own until the file takes them.
class SubtreeJob : public NodeSink {
 public:
  struct Built {
    NodeTask key;
    PointStore::SetId points;
  };

  SubtreeJob(const OctreeShape& shape, uint64_t memory) : store_(shape.record_size, memory), builder_(shape, &store_, this) {}
  void Start(const NodeTask& task) {
    result_ = std::async(std::launch::async, [this, task] { return builder_.BuildSubtree(task, &error_); });
  }
  bool Points(const uint8_t* records, size_t count, std::string* error) override {
    if (!open_) open_set_ = store_.NewSet();
    open_ = true;
    return store_.Add(open_set_, records, count, error);
  }
  bool End(const NodeTask& task, std::string*) override {
    built_.push_back({task, open_set_});
    open_ = false;
    return true;
  }
  // Waits for the subtree, then hands its nodes to |sink|.
  bool WriteTo(NodeSink* sink, std::string* error) {
    if (!result_.get()) {
      *error = error_;
      return false;
    }
    for (const Built& node : built_) {
      const bool read = store_.ForEach(
          node.points, [&](const uint8_t* records, size_t count) { return sink->Points(records, count, error); },
          error);
      if (!read || !error->empty() || !sink->End(node.key, error)) return false;
      store_.Release(node.points);
    }
    return true;
  }
  void Wait() {
    if (result_.valid()) result_.wait();
  }
  const OctreeBuilder& builder() const { return builder_; }

 private:
  PointStore store_;
  OctreeBuilder builder_;
  std::vector<Built> built_;
  PointStore::SetId open_set_;
  bool open_ = false;
  std::string error_;
  std::future<bool> result_;
};

class Organiser {
 public:
  Organiser(const OrganiseOptions& options, std::string in, std::string out)
      : options_(options), in_(std::move(in)), out_(std::move(out)) {}
  bool Run();

 private:
  bool Fail(const std::string& message) { return PrintFailure("organise", message); }
  bool ReadInput();
  void ChooseRootCube();
  bool OpenOutput();
  bool Build();
  bool BuildSubtrees(const std::vector<NodeTask>& subtrees, WriterSink* sink);
  void Count(const OctreeBuilder& builder);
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
  OctreeShape shape_ = {};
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
  output_.WriterOpened();
  return true;
}

void Organiser::Count(const OctreeBuilder& builder) {
  nodes_ += builder.nodes();
  deepest_ = std::max(deepest_, builder.deepest());
}

// The root is built first; its children's subtrees are built each on a
// thread of its own and reach the file in order, so that the file is the
// one a single thread writes.
bool Organiser::Build() {
  if (points_ == 0) return true;
  shape_ = {layout_.get(), record_size_, {organisation_.cube_min_x, organisation_.cube_min_y, organisation_.cube_min_z},
            1 / organisation_.cube_size, options_.limit};
  WriterSink sink(&writer_, record_size_, out_);
  OctreeBuilder builder(shape_, store_.get(), &sink);
  std::vector<NodeTask> subtrees;
  std::string error;
  if (!builder.BuildNode({0, 0, 0, 0, store_.get(), root_}, &subtrees, &error)) return Fail(error);
  Count(builder);
  std::reverse(subtrees.begin(), subtrees.end());
  const unsigned threads = options_.threads != 0 ? options_.threads : std::thread::hardware_concurrency();
  if (threads > 1 && subtrees.size() > 1) return BuildSubtrees(subtrees, &sink);
  for (const NodeTask& subtree : subtrees) {
    OctreeBuilder below(shape_, store_.get(), &sink);
    if (!below.BuildSubtree(subtree, &error)) return Fail(error);
    Count(below);
  }
  return true;
}

bool Organiser::BuildSubtrees(const std::vector<NodeTask>& subtrees, WriterSink* sink) {
  std::vector<std::unique_ptr<SubtreeJob>> jobs;
  for (const NodeTask& subtree : subtrees) {
    jobs.push_back(std::make_unique<SubtreeJob>(shape_, options_.memory / subtrees.size()));
    jobs.back()->Start(subtree);
  }
  bool ok = true;
  std::string error;
  for (auto& job : jobs) {
    ok = ok && job->WriteTo(sink, &error);
    if (ok) Count(job->builder());
  }
  // Once every job has ended, the points they read can go.
  for (auto& job : jobs) job->Wait();
  for (const NodeTask& subtree : subtrees) store_->Release(subtree.points);
  return ok || Fail(error);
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
