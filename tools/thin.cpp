// morlix thin: one point per grid cell, or every n-th point.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli_common.h"
#include "commands.h"
#include "number_text.h"
#include "option_values.h"
#include "point_filter.h"
#include "point_record.h"
#include "record_stream.h"

namespace morlix_cli {
namespace {

// Picks points out of one input and copies their records unchanged to one output in input order.
// RunThin checks the options and hands them to a Thinning, whose Run goes over the reader once
// with --every and twice with --cell. In the two-pass case the first pass remembers only the best
// point's index for each occupied square, and the second copies the records at those indices. Both
// passes must use the same reader and filter, with a rewind between them, for the indices to mean
// the same points.
constexpr const char kThinHelp[] =
    "Usage: morlix thin (--cell S [--keep WHICH] | --every N) [options] [FILTER...] IN OUT\n"
    "\n"
    "Writes a thinned copy of IN to OUT, compressed when OUT ends in .mrx, else\n"
    "as plain LAS, the points in the order of IN. With --cell, IN is divided\n"
    "into squares of S by S (the squares' corners are multiples of S) and one\n"
    "point is kept in each square that holds any: the lowest (the default), the\n"
    "highest or the one nearest the square's centre; of equal points the first\n"
    "is kept. Memory grows with the squares that hold points. With --every,\n"
    "the first point and every N-th after it are kept. Filters choose the\n"
    "points that take part; the others are left out.\n"
    "\n"
    "Options:\n"
    "      --cell S       the side of the squares, in the file's units\n"
    "      --keep WHICH   lowest, highest or central\n"
    "      --every N      keep one point in N\n"
    "  -f, --force        replace an existing OUT\n"
    "  -q, --quiet        show no warnings\n"
    "  -v, --verbose      say how many points were kept\n"
    "  -h, --help         show this help\n"
    "\n";

enum class Keep { kLowest, kHighest, kCentral };

// Once RunThin has checked the options, exactly one of cell and every is above 0, and Run takes
// cell > 0 as the sign of which mode is wanted.
struct ThinOptions {
  double cell = 0;  // 0 with --every
  Keep keep = Keep::kLowest;
  uint64_t every = 0;
  bool force = false, quiet = false;
  PointFilter filter;
};

struct Cell {
  int64_t i, j;
  bool operator==(const Cell& other) const { return i == other.i && j == other.j; }
};

struct CellHash {
  size_t operator()(const Cell& c) const {
    // The multiplication keeps i and j from being interchangeable: a bare i ^ j would give squares
    // (1, 2) and (2, 1) the same value, 3. The casts to unsigned make negative indices and
    // overflow wrap in a defined way.
    return std::hash<uint64_t>()(static_cast<uint64_t>(c.i) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(c.j));
  }
};

struct Choice {
  double score;  // lower is better
  int64_t point;
};

class Thinning {
 public:
  Thinning(const ThinOptions& options, std::string in, std::string out)
      : options_(options), in_(std::move(in)), out_(std::move(out)) {}
  bool Run(int64_t* kept);

 private:
  bool Fail(const std::string& message) { return PrintFailure("thin", message); }
  // Calls |visit| with each point of IN that passes the filters, its
  // fields (when |reads_fields|) and its place among all points.
  template <typename Visit>
  bool EachPoint(bool reads_fields, Visit&& visit);
  double Score(const FilterFields& point, const Cell& cell) const;
  bool ChooseInCells(std::vector<int64_t>* chosen);

  // Held by reference, so the options must outlive this object.
  const ThinOptions& options_;
  std::string in_, out_;
  RecordReader reader_;
  RecordWriter writer_;
};

template <typename Visit>
bool Thinning::EachPoint(bool reads_fields, Visit&& visit) {
  std::string error;  // stays empty when |visit| stops, which says why itself
  // There are two kinds of failure: a reading error fills the local text and is printed here,
  // while a stop by the visitor leaves it empty and passes on false without a second message.
  return ForEachRecord(&reader_, options_.filter, reads_fields, &error, visit) || (!error.empty() && Fail(error));
}

double Thinning::Score(const FilterFields& p, const Cell& cell) const {
  // Each choice is turned into a number to minimise, so that ChooseInCells needs a single
  // comparison. For heights 5 and 7, lowest compares 5 with 7 and picks 5; highest compares -5
  // with -7 and picks 7.
  switch (options_.keep) {
    case Keep::kLowest: return p.z;
    case Keep::kHighest: return -p.z;
    case Keep::kCentral:
    default: {
      // Square i runs from i * cell to (i + 1) * cell, hence the half: with a cell of 10 and i = 2
      // the centre is 25, and x = 23 gives dx = -2. The distance stays squared because a root
      // would not change which point is nearest.
      const double dx = p.x - (static_cast<double>(cell.i) + 0.5) * options_.cell;
      const double dy = p.y - (static_cast<double>(cell.j) + 0.5) * options_.cell;
      return dx * dx + dy * dy;
    }
  }
}

// The places of the points kept, in ascending order.
bool Thinning::ChooseInCells(std::vector<int64_t>* chosen) {
  std::unordered_map<Cell, Choice, CellHash> best;
  const bool ok = EachPoint(true, [&](const uint8_t*, const FilterFields& p, int64_t index) {
    Cell cell{0, 0};
    // A coordinate that cannot be given a grid index ends the whole run, rather than dropping the
    // point or putting it in a wrong square.
    if (!GridIndex(p.x, options_.cell, &cell.i) || !GridIndex(p.y, options_.cell, &cell.j)) {
      return Fail(reader_.display_name() + ": the point at " + FormatDouble(p.x) + " " + FormatDouble(p.y) +
                  " is too far from 0 for squares of --cell " + FormatDouble(options_.cell));
    }
    const double score = Score(p, cell);
    auto found = best.find(cell);
    if (found == best.end()) {
      best.emplace(cell, Choice{score, index});
    } else if (score < found->second.score) {
      found->second = Choice{score, index};
    }
    return true;
  });
  if (!ok) return false;
  chosen->reserve(best.size());
  for (const auto& entry : best) chosen->push_back(entry.second.point);
  // The hash map yields squares in no useful order. Run walks this list with one forward cursor,
  // so without the sort it would miss points.
  std::sort(chosen->begin(), chosen->end());
  return true;
}

bool Thinning::Run(int64_t* kept) {
  std::string error;
  if (!reader_.Open("thin", in_, options_.quiet, &error)) return Fail(error);
  std::vector<int64_t> chosen;
  // ChooseInCells prints its own failures and leaves this error empty, whereas Rewind fills it;
  // the emptiness test below keeps a failure from being reported twice. The output is opened only
  // after this step, so a failed first pass never touches it.
  if (options_.cell > 0 && (!ChooseInCells(&chosen) || !reader_.Rewind(&error))) {
    return error.empty() ? false : Fail(error);
  }
  if (!writer_.Open(out_, {in_}, options_.force, reader_.header(), &error)) return Fail(error);
  if (!writer_.KeepEvlrsOf(reader_.input(), "thin", options_.quiet, &error)) return Fail(error);
  size_t next = 0;
  uint64_t passed = 0;
  // Fields are not asked for here, since the index or the running count alone decides what is
  // kept.
  const bool ok = EachPoint(false, [&](const uint8_t* record, const FilterFields&, int64_t index) {
    bool keep = false;
    if (options_.cell > 0) {
      // Both the indices and the list ascend, so one comparison per point is enough. With {4, 9}
      // the cursor waits at 4, moves on when point 4 comes by, then waits for 9.
      keep = next < chosen.size() && chosen[next] == index;
      if (keep) ++next;
    } else {
      // Counts only points that passed the filter, from 0: with N = 3 the 1st, 4th and 7th of them
      // are kept.
      keep = passed++ % options_.every == 0;
    }
    return !keep || writer_.Add(record, &error) || Fail(error);
  });
  if (!ok) return false;
  if (!writer_.Finish(&error)) return Fail(error);
  *kept = writer_.written();
  return true;
}

// Leaves *keep as it was when the text is none of the three words.
bool ParseKeep(const std::string& text, Keep* keep) {
  if (text == "lowest") *keep = Keep::kLowest;
  else if (text == "highest") *keep = Keep::kHighest;
  else if (text == "central") *keep = Keep::kCentral;
  else return false;
  return true;
}

}  // namespace

int RunThin(const std::vector<std::string>& arguments) {
  const std::vector<OptionSpec> specs = {{"help", 'h', false}, {"force", 'f', false}, {"quiet", 'q', false},
                                         {"verbose", 'v', false}, {"cell", 0, true}, {"keep", 0, true},
                                         {"every", 0, true}};
  ThinOptions options;
  ParsedArgs parsed;
  int exit_code = kExitOk;
  if (!ParseFilteringArgs("thin", arguments, specs, kThinHelp, &options.filter, &parsed, &exit_code)) {
    return exit_code;
  }
  // The two are equal when both options are given or neither is, so one test refuses both cases.
  if (parsed.Has("cell") == parsed.Has("every")) return UsageError("thin", "give either --cell S or --every N");
  if (parsed.Has("cell")) {
    const std::string text = parsed.Value("cell");
    if (!ParseLength(text, false, &options.cell)) {
      return UsageError("thin", "the cell size must be a positive number, not '" + text + "'");
    }
  }
  if (parsed.Has("keep") && (!parsed.Has("cell") || !ParseKeep(parsed.Value("keep"), &options.keep))) {
    return UsageError("thin", "--keep goes with --cell and is lowest, highest or central");
  }
  // The lower limit of 1 also protects the remainder in Run from a division by 0.
  if (parsed.Has("every") && !ParseUnsigned(parsed.Value("every"), 1, UINT64_MAX, &options.every)) {
    return UsageError("thin", "--every needs a count of at least 1, not '" + parsed.Value("every") + "'");
  }
  if (parsed.positionals.size() != 2) return UsageError("thin", "give one input and one output: IN OUT");
  const std::string& out = parsed.positionals[1];
  if (OutputIsTerminal(out)) return UsageError("thin", kTerminalRefusal);
  options.force = parsed.Has("force");
  options.quiet = parsed.Has("quiet");
  Thinning thinning(options, parsed.positionals[0], out);
  int64_t kept = 0;
  // Run has already printed the reason for a failure, so only the exit code is left to give.
  if (!thinning.Run(&kept)) return kExitBadInput;
  if (parsed.Has("verbose") && !options.quiet) {
    PrintError("thin", parsed.positionals[0] + " -> " + out + ": " + std::to_string(kept) + " points kept");
  }
  return kExitOk;
}

}  // namespace morlix_cli
