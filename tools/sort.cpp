// morlix sort: the points of a file in a spatial order, or by GPS time.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <string>
#include <vector>

#include "cli_common.h"
#include "commands.h"
#include "index_probe.h"
#include "index_sink.h"
#include "option_values.h"
#include "point_filter.h"
#include "point_record.h"
#include "record_stream.h"
#include "spill_file.h"

namespace morlix_cli {
namespace {

constexpr const char kSortHelp[] =
    "Usage: morlix sort [options] [FILTER...] IN OUT\n"
    "\n"
    "Writes the points of IN to OUT (compressed when OUT ends in .mrx, else as\n"
    "plain LAS) in a spatial order: along a Hilbert curve over square cells,\n"
    "the points of one cell in the order of IN. The cells are --cell S wide or,\n"
    "by default, sized from the density to hold about one point each. With\n"
    "--gps-time the points are ordered by GPS time instead (equal times keep\n"
    "their order). Memory is bounded by --memory: beyond it sorted runs wait in\n"
    "a temporary file in $TMPDIR and are merged. Unless --quiet, a report\n"
    "follows on standard error: the file sizes (the compressed sizes when both\n"
    "files are MRX) and the intervals of the spatial index of IN and OUT, the\n"
    "stretches a rectangle query reads: a spatial order needs fewer.\n"
    "\n"
    "Options:\n"
    "      --cell S       the side of the cells of the spatial order\n"
    "      --gps-time     order by GPS time\n"
    "      --memory SIZE  the memory for points being sorted, as 64K, 100M or 2G\n"
    "                     (default 256M)\n"
    "  -f, --force        replace an existing OUT\n"
    "  -q, --quiet        show neither warnings nor the report\n"
    "  -h, --help         show this help\n"
    "\n";

constexpr double kPointsPerCell = 1;  // finer cells compress better and index no worse
// A larger value saves passes over the spill file but leaves each run a smaller read buffer, since
// Merge shares half the memory limit among the runs and its output.
constexpr size_t kFanIn = 64;  // runs merged at once

struct SortOptions {
  double cell = 0;  // 0: from the density
  bool gps_time = false;
  uint64_t memory = uint64_t{256} << 20;
  bool force = false, quiet = false;
  PointFilter filter;
};

// The place of cell (x, y) along the Hilbert curve over a 2^bits grid.
uint64_t HilbertIndex(uint32_t x, uint32_t y, unsigned bits) {
  // With |bits| 0 the loop is skipped and the result is 0. On a 2 by 2 grid the cells (0,0),
  // (0,1), (1,1), (1,0) get 0, 1, 2, 3, each next to the one before.
  const uint64_t n = uint64_t{1} << bits;
  uint64_t cx = x, cy = y, d = 0;
  for (uint64_t s = n / 2; s > 0; s /= 2) {
    const uint64_t rx = (cx & s) ? 1 : 0;
    const uint64_t ry = (cy & s) ? 1 : 0;
    // The quadrant's rank along the curve, 0 to 3, times the s * s cells of a quadrant. On a 4 by
    // 4 grid cell (3,0) adds 4 * 3, is turned onto (3,0) again and adds 1 * 3: 15, the last place.
    d += s * s * ((3 * rx) ^ ry);
    if (ry == 0) {  // turn the quadrant so the curve runs on through it
      if (rx == 1) {
        // Mirroring within n also flips the higher bits, which does no harm: the later rounds test
        // only bits below |s|.
        cx = n - 1 - cx;
        cy = n - 1 - cy;
      }
      std::swap(cx, cy);
    }
  }
  return d;
}

// A GPS time as an unsigned key in the order of the times.
uint64_t TimeKey(double time) {
  // Positive doubles, read as integers, rise with their value and need only the top bit set to
  // come after the negative ones. Negative ones rise with their magnitude, so all bits are
  // inverted: -1.0 becomes 0x400FFFFFFFFFFFFF, and -2.0 the smaller 0x3FFFFFFFFFFFFFFF.
  uint64_t bits = 0;
  std::memcpy(&bits, &time, 8);
  return (bits >> 63) ? ~bits : bits | (uint64_t{1} << 63);
}

// Turns a record into the 64-bit number it is sorted by. The grid is fixed at construction, so
// that all records of a sort are measured against the same cells.
class SortKey {
 public:
  SortKey(const morlix_header_struct& h, const SortOptions& options) : layout_(h), gps_time_(options.gps_time) {
    min_x_ = h.min_x;
    min_y_ = h.min_y;
    const double width = std::max(h.max_x - h.min_x, 0.0), height = std::max(h.max_y - h.min_y, 0.0);
    const int64_t count = std::max<int64_t>(DeclaredPointCount(h), 1);
    // The side of a square that holds kPointsPerCell points on average: 10000 points over 1000 by
    // 1000 units give sqrt(100) = 10.
    cell_ = options.cell > 0 ? options.cell : std::sqrt(width * height * kPointsPerCell / static_cast<double>(count));
    // A box without width or height gives 0. Its longer side then becomes the cell, or 1 for a
    // single place, which leaves one cell and so the order of the input.
    if (!(cell_ > 0)) cell_ = std::max(std::max(width, height), 1.0);
    const double cells = std::max(width, height) / cell_;
    // The smallest power of two that covers the longer side: for 100 cells 64 is too few and 128
    // enough, hence 7 bits. The limit of 16 keeps the Hilbert index below 2^32.
    bits_ = 0;
    while (bits_ < 16 && std::ldexp(1.0, static_cast<int>(bits_)) < cells) ++bits_;
  }
  uint64_t Of(const uint8_t* record) const {
    if (gps_time_) return TimeKey(layout_.GpsTime(record));
    return HilbertIndex(CellOf(layout_.x(record) - min_x_), CellOf(layout_.y(record) - min_y_), bits_);
  }
  double cell() const { return cell_; }

 private:
  uint32_t CellOf(double distance) const {
    const double cell = std::floor(distance / cell_);
    // A point on the maximum edge can fall one past the grid: with 8 cells the last is 7, and a
    // distance of 8 * cell_ is pulled back to it. Clamping comes before the cast because
    // converting a double outside the range of uint32_t is undefined.
    const double last = std::ldexp(1.0, static_cast<int>(bits_)) - 1;
    return static_cast<uint32_t>(std::clamp(cell, 0.0, last));  // points outside the bounds go to the edge
  }

  RecordLayout layout_;
  bool gps_time_;
  double min_x_, min_y_, cell_;
  unsigned bits_ = 0;
};

struct SortedRun {
  uint64_t offset;
  uint64_t bytes;
};

// One sort from opening to report. ReadRuns leaves either all entries sorted in buffer_ or sorted
// runs in spill_; Run writes the former directly and merges the latter until one merge can feed
// the writer. runs_ stays in the order of the input throughout, which keeps equal keys in order
// across runs.
class Sorting {
 public:
  Sorting(const SortOptions& options, std::string in, std::string out)
      : options_(options), in_(std::move(in)), out_(std::move(out)) {}
  bool Run();

 private:
  bool Fail(const std::string& message) { return PrintFailure("sort", message); }
  size_t entry_size() const { return 8 + record_size_; }
  bool ReadRuns();
  bool SortBuffer();
  bool SpillBuffer();
  // Merges |runs| into the writer (|to_writer|) or into one new run.
  bool Merge(const std::vector<SortedRun>& runs, bool to_writer, SortedRun* merged);
  bool WriteEntry(const uint8_t* entry, bool to_writer, std::string* error);
  void Report(uint64_t in_intervals, uint64_t out_intervals, bool intervals_known);

  const SortOptions& options_;
  std::string in_, out_;
  RecordReader reader_;
  RecordWriter writer_;
  IndexProbe in_index_, out_index_;
  size_t record_size_ = 0;
  std::vector<uint8_t> buffer_;  // entries: the key, then the record
  size_t entries_ = 0;
  std::vector<SortedRun> runs_;
  SpillFile spill_;
  // The temporary file is made at the first spill, so a sort that fits in memory creates none.
  bool spill_open_ = false;
  std::vector<uint8_t> merge_out_;
  bool index_ok_ = true;
};

bool Sorting::SortBuffer() {
  // Sorting 4-byte places avoids moving whole entries about; each entry is then copied once into a
  // second buffer. Both buffers exist at that moment, which is why ReadRuns plans with half the
  // memory.
  std::vector<uint32_t> order(entries_);
  for (size_t i = 0; i < entries_; ++i) order[i] = static_cast<uint32_t>(i);
  auto key = [&](uint32_t i) {
    uint64_t k;
    std::memcpy(&k, buffer_.data() + i * entry_size(), 8);
    return k;
  };
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
  std::vector<uint8_t> sorted(entries_ * entry_size());
  for (size_t i = 0; i < entries_; ++i) {
    std::memcpy(sorted.data() + i * entry_size(), buffer_.data() + order[i] * entry_size(), entry_size());
  }
  buffer_.swap(sorted);
  return true;
}

bool Sorting::SpillBuffer() {
  std::string error;
  SortBuffer();
  if (!spill_open_ && !spill_.Create(&error)) return Fail(error);
  spill_open_ = true;
  uint64_t offset = 0;
  if (!spill_.Append(buffer_.data(), entries_ * entry_size(), &offset, &error)) return Fail(error);
  runs_.push_back({offset, entries_ * entry_size()});
  entries_ = 0;
  return true;
}

bool Sorting::ReadRuns() {
  const SortKey key(reader_.header(), options_);
  // The sort's own index of places takes 4 bytes per entry beside it.
  const size_t capacity = std::max<size_t>(1, options_.memory / 2 / (entry_size() + 4));
  // With 34-byte records an entry takes 42 bytes, and 256M allows 134217728 / 46 = 2917776 of
  // them. While being sorted each costs 42 + 42 + 4 = 88 bytes, within the 92 set aside for it.
  buffer_.resize(std::min<size_t>(capacity, static_cast<size_t>(std::max<int64_t>(reader_.total(), 1))) * entry_size());
  std::string error;
  const auto add = [&](const uint8_t* record, const FilterFields&, int64_t) {
    // The header may declare too few points, so a full buffer first grows and is spilled only at
    // |capacity|.
    if ((entries_ + 1) * entry_size() > buffer_.size()) {
      if (entries_ < capacity) {
        buffer_.resize(std::min(capacity, entries_ * 2 + 1) * entry_size());
      } else if (!SpillBuffer()) {
        return false;
      }
    }
    const uint64_t k = key.Of(record);
    uint8_t* entry = buffer_.data() + entries_ * entry_size();
    std::memcpy(entry, &k, 8);
    std::memcpy(entry + 8, record, record_size_);
    ++entries_;
    return true;
  };
  RecordSelection selection(reader_.header(), options_.filter, false);
  const auto add_block = [&](const uint8_t* records, int64_t count) {
    // The index of IN takes every point, also those the filters leave out.
    std::string ignored;  // without an index the report leaves its intervals out
    if (index_ok_ && !in_index_.Add(records, count, &ignored)) index_ok_ = false;
    return selection.Each(records, count, add);
  };
  // SpillBuffer prints its own failure, so when |add| stops the reading and |error| is empty
  // nothing more is printed.
  if (!ForEachBlock(&reader_, &error, add_block)) return error.empty() ? false : Fail(error);
  // Once a run is spilled the remaining entries must follow, since the merge reads only runs.
  if (!runs_.empty() && entries_ > 0 && !SpillBuffer()) return false;
  if (runs_.empty()) SortBuffer();
  return true;
}

bool Sorting::WriteEntry(const uint8_t* entry, bool to_writer, std::string* error) {
  // An intermediate run keeps the key in front of the record for the next merge to compare; the
  // output gets the record alone, 8 bytes into the entry.
  if (!to_writer) {
    merge_out_.insert(merge_out_.end(), entry, entry + entry_size());
    return true;
  }
  if (index_ok_ && !out_index_.Add(entry + 8, 1, error)) index_ok_ = false;
  return writer_.Add(entry + 8, error);
}

bool Sorting::Merge(const std::vector<SortedRun>& runs, bool to_writer, SortedRun* merged) {
  std::string error;
  // Half the memory is divided among the read buffers and merge_out_: 64 runs at 256M get
  // 268435456 / 130 = 2064888 bytes each. One entry is the least, because SpillReader::Next cannot
  // return more than its buffer holds.
  const size_t buffer = std::max<size_t>(entry_size(), options_.memory / (2 * (runs.size() + 1)));
  std::vector<SpillReader> readers;
  for (const SortedRun& run : runs) readers.emplace_back(&spill_, run.offset, run.bytes, buffer);
  // (key, run, entry): equal keys come from the earlier run, the earlier points.
  using Head = std::pair<std::pair<uint64_t, size_t>, const uint8_t*>;
  // std::greater puts the smallest key on top. A run has at most one entry in the heap, so the
  // pointers never decide a comparison.
  std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heads;
  auto advance = [&](size_t r) {
    const uint8_t* entry = readers[r].Next(entry_size(), &error);
    if (entry == nullptr) return error.empty();
    uint64_t k;
    std::memcpy(&k, entry, 8);
    heads.push({{k, r}, entry});
    return true;
  };
  for (size_t r = 0; r < readers.size(); ++r) {
    if (!advance(r)) return Fail(error);
  }
  // The new run starts at the end of the file. The runs it is made from stay where they are, so
  // each intermediate pass lengthens the file by the bytes it copies.
  uint64_t first = spill_.size();
  while (!heads.empty()) {
    const Head head = heads.top();
    heads.pop();
    // The entry lies in the read buffer of its run, which the next advance of that run may shift
    // or refill, so it must be written first.
    if (!WriteEntry(head.second, to_writer, &error)) return Fail(error);
    if (!to_writer && merge_out_.size() >= buffer) {
      uint64_t offset = 0;
      if (!spill_.Append(merge_out_.data(), merge_out_.size(), &offset, &error)) return Fail(error);
      merge_out_.clear();
    }
    if (!advance(head.first.second)) return Fail(error);
  }
  if (to_writer) return true;
  uint64_t offset = 0;
  if (!merge_out_.empty() && !spill_.Append(merge_out_.data(), merge_out_.size(), &offset, &error)) return Fail(error);
  merge_out_.clear();
  *merged = {first, spill_.size() - first};
  return true;
}

void Sorting::Report(uint64_t in_intervals, uint64_t out_intervals, bool intervals_known) {
  if (options_.quiet) return;
  // Standard output has no size to ask for and counts as 0, which leaves the sizes out of the
  // line.
  const uint64_t before = FileSize(reader_.input()->path()), after = out_ == kStdio ? 0 : FileSize(out_);
  auto change = [](uint64_t a, uint64_t b) {
    if (a == 0) return std::string();
    char text[32];
    std::snprintf(text, sizeof(text), " (%+.1f%%)", 100.0 * (static_cast<double>(b) - static_cast<double>(a)) / static_cast<double>(a));
    return std::string(text);
  };
  const bool compressed = reader_.compressed() && HasExtension(out_, ".mrx");
  std::string line = reader_.display_name() + " -> " + writer_.display_name() + ": " + std::to_string(writer_.written()) + " points";
  if (after > 0) {
    line += std::string(compressed ? "; compressed size " : "; file size ") + std::to_string(before) + " -> " +
            std::to_string(after) + " bytes" + change(before, after);
  }
  if (intervals_known) {
    line += "; index intervals " + std::to_string(in_intervals) + " -> " + std::to_string(out_intervals) +
            change(in_intervals, out_intervals);
  }
  PrintError("sort", line);
}

bool Sorting::Run() {
  std::string error;
  if (!reader_.Open("sort", in_, options_.quiet, &error)) return Fail(error);
  if (options_.gps_time && !RecordLayout(reader_.header()).HasGpsTime()) {
    return Fail(reader_.display_name() + ": its points have no GPS time");
  }
  // The cells of the spatial order, like those of the index, divide the
  // header's bounding box: an absurd one gives no order at all.
  const std::string box_problem = IndexBoxProblem(reader_.header());
  if (!options_.gps_time && !box_problem.empty()) {
    return Fail(reader_.display_name() + ": " + box_problem + ": its points cannot be put in a spatial order" +
                " (--gps-time orders them by time)");
  }
  record_size_ = reader_.record_size();
  index_ok_ = !options_.quiet && in_index_.Start(reader_.header(), &error) && out_index_.Start(reader_.header(), &error);
  // Only a sort by GPS time gets here with such a box, and its order does not depend on the box,
  // so a warning is enough.
  if (!options_.quiet && !box_problem.empty()) {
    PrintError("sort", reader_.display_name() + ": warning: no index intervals to report: " + box_problem);
  }
  if (!ReadRuns()) return false;
  // OUT is opened only after the whole input is read, so an input that cannot be read fails before
  // this.
  if (!writer_.Open(out_, {in_}, options_.force, reader_.header(), &error) ||
      !writer_.KeepEvlrsOf(reader_.input(), "sort", options_.quiet, &error)) {
    return Fail(error);
  }
  if (runs_.empty()) {
    for (size_t i = 0; i < entries_; ++i) {
      if (!WriteEntry(buffer_.data() + i * entry_size(), true, &error)) return Fail(error);
    }
  } else {
    // Swapping with an empty vector gives the memory back, which clear() would not, before Merge
    // allocates its buffers.
    std::vector<uint8_t>().swap(buffer_);
    // Each pass merges neighbouring runs, so the new list is still in the order of the input: 130
    // runs form groups of 64, 64 and 2, and the 3 runs they give go into the last merge.
    while (runs_.size() > kFanIn) {
      std::vector<SortedRun> next;
      for (size_t at = 0; at < runs_.size(); at += kFanIn) {
        const std::vector<SortedRun> group(runs_.begin() + static_cast<long>(at),
                                     runs_.begin() + static_cast<long>(std::min(runs_.size(), at + kFanIn)));
        SortedRun merged{};
        if (!Merge(group, false, &merged)) return false;
        next.push_back(merged);
      }
      runs_.swap(next);
    }
    if (!Merge(runs_, true, nullptr)) return false;
  }
  if (!writer_.Finish(&error)) return Fail(error);
  uint64_t in_intervals = 0, out_intervals = 0;
  const bool known = index_ok_ && in_index_.Finish(&in_intervals, &error) && out_index_.Finish(&out_intervals, &error);
  Report(in_intervals, out_intervals, known);
  return true;
}

}  // namespace

int RunSort(const std::vector<std::string>& arguments) {
  const std::vector<OptionSpec> specs = {{"help", 'h', false}, {"force", 'f', false}, {"quiet", 'q', false},
                                         {"cell", 0, true},    {"gps-time", 0, false}, {"memory", 0, true}};
  SortOptions options;
  ParsedArgs parsed;
  int exit_code = kExitOk;
  if (!ParseFilteringArgs("sort", arguments, specs, kSortHelp, &options.filter, &parsed, &exit_code)) {
    return exit_code;
  }
  // Without --cell the 0 of SortOptions stays, which SortKey takes as a request to size the cells
  // from the density.
  if (parsed.Has("cell")) {
    const std::string text = parsed.Value("cell");
    if (!ParseLength(text, false, &options.cell)) {
      return UsageError("sort", "the cell size must be a positive number, not '" + text + "'");
    }
  }
  options.gps_time = parsed.Has("gps-time");
  if (options.gps_time && parsed.Has("cell")) return UsageError("sort", "--cell and --gps-time exclude each other");
  if (parsed.Has("memory") && !ParseMemory(parsed.Value("memory"), &options.memory)) {
    return UsageError("sort", "--memory needs a size of at least 64K, as 64K, 100M or 2G");
  }
  if (parsed.positionals.size() != 2) return UsageError("sort", "give one input and one output: IN OUT");
  const std::string& out = parsed.positionals[1];
  if (OutputIsTerminal(out)) return UsageError("sort", kTerminalRefusal);
  options.force = parsed.Has("force");
  options.quiet = parsed.Has("quiet");
  Sorting sorting(options, parsed.positionals[0], out);
  return sorting.Run() ? kExitOk : kExitBadInput;
}

}  // namespace morlix_cli
