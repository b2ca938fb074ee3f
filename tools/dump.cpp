// morlix dump: points as text, one line per point.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cli_common.h"
#include "commands.h"
#include "extra_bytes.h"
#include "input_file.h"
#include "morlix.h"
#include "number_text.h"
#include "option_values.h"
#include "point_filter.h"

namespace morlix_cli {
namespace {

// The field names are typed here by hand: they have to match AvailableFields, the default list
// DefaultFieldNames, and the earlier names the table in CurrentFieldName.
constexpr const char kDumpHelp[] =
    "Usage: morlix dump [options] [FILTER...] FILE\n"
    "\n"
    "Prints the points of a LAS or MRX file as text: a line naming the fields,\n"
    "then one line per point, the fields separated by commas (CSV). x, y and z\n"
    "are the real coordinates (scaled and offset, with the decimals of the\n"
    "scale factor); X, Y and Z the stored integers. '-' reads standard input.\n"
    "With filters, only the points that pass them are printed.\n"
    "\n"
    "Fields: x y z X Y Z intensity return_number number_of_returns\n"
    "classification synthetic keypoint withheld overlap scanner_channel\n"
    "scan_direction edge_of_flight_line scan_angle user_data point_source_id\n"
    "gps_time red green blue nir, and each extra-bytes attribute by its name\n"
    "(the earlier names point_source_ID, scan_direction_flag, synthetic_flag,\n"
    "keypoint_flag, withheld_flag and overlap_flag are understood too).\n"
    "The default is x,y,z,intensity,return_number,number_of_returns,\n"
    "classification, then gps_time, red,green,blue and nir where the point\n"
    "format has them, then the extra-bytes attributes.\n"
    "\n"
    "Options:\n"
    "      --fields LIST      the fields to print, separated by commas\n"
    "  -n, --limit N          print at most N points (of those that pass)\n"
    "      --separator TEXT   between fields instead of ','\n"
    "      --no-header        leave out the line naming the fields\n"
    "  -h, --help             show this help\n"
    "\n";

// Formats 0 and 2 are the ones without a time. AvailableFields and DefaultFieldNames both ask
// these three helpers, which keeps a default column from naming a field the format lacks.
bool HasGpsTime(int format) { return format == 1 || format >= 3; }
// Formats 4 and 9 carry waveform data but no colour, so a plain range test would not do.
bool HasRgb(int format) { return format == 2 || format == 3 || format == 5 || format == 7 || format == 8 || format == 10; }
// Both formats also pass HasRgb; near infrared is the fourth entry of the same rgb array.
bool HasNir(int format) { return format == 8 || format == 10; }

using FieldPrinter = std::function<std::string(const morlix_point_struct&)>;

// One column: the printer is given the point on each call and keeps no state between points, so a
// single Field serves the whole file.
struct Field {
  std::string name;
  FieldPrinter print;
};

std::string Integer(long long value) { return std::to_string(value); }

// Every field the file's points have, by name.
std::vector<Field> AvailableFields(const morlix_header_struct& h, const std::vector<ExtraAttribute>& attributes) {
  const int format = h.point_data_format;
  // From format 6 on, returns, class and scan angle are read from the extended_ members, whose
  // ranges are wider than those of the older ones.
  const bool extended = format >= 6;
  // Builds a printer for one axis. The inner lambda copies scale, offset and decimals because it
  // outlives this call. With scale 0.01, offset 100 and 2 decimals, a stored 12345 prints as
  // 223.45.
  auto coordinate = [](double scale, double offset, int decimals) {
    return [=](int32_t stored) {
      char text[64];
      std::snprintf(text, sizeof(text), "%.*f", decimals, stored * scale + offset);
      return std::string(text);
    };
  };
  const int dx = ScaleDecimals(h.x_scale_factor), dy = ScaleDecimals(h.y_scale_factor),
            dz = ScaleDecimals(h.z_scale_factor);
  // A negative result from ScaleDecimals selects 6 decimals, here and for the other two axes.
  const auto x = coordinate(h.x_scale_factor, h.x_offset, dx < 0 ? 6 : dx);
  const auto y = coordinate(h.y_scale_factor, h.y_offset, dy < 0 ? 6 : dy);
  const auto z = coordinate(h.z_scale_factor, h.z_offset, dz < 0 ? 6 : dz);
  // The names are the keys FindField searches for, and it takes the first match, so these entries
  // must stay ahead of the attributes added below. The overlap entry reads bit 3 of the extended
  // flags: a value of 8 gives 1, a value of 7 gives 0.
  std::vector<Field> fields = {
      {"x", [=](const morlix_point_struct& p) { return x(p.X); }},
      {"y", [=](const morlix_point_struct& p) { return y(p.Y); }},
      {"z", [=](const morlix_point_struct& p) { return z(p.Z); }},
      {"X", [](const morlix_point_struct& p) { return Integer(p.X); }},
      {"Y", [](const morlix_point_struct& p) { return Integer(p.Y); }},
      {"Z", [](const morlix_point_struct& p) { return Integer(p.Z); }},
      {"intensity", [](const morlix_point_struct& p) { return Integer(p.intensity); }},
      {"return_number",
       [=](const morlix_point_struct& p) { return Integer(extended ? p.extended_return_number : p.return_number); }},
      {"number_of_returns",
       [=](const morlix_point_struct& p) {
         return Integer(extended ? p.extended_number_of_returns : p.number_of_returns);
       }},
      {"classification",
       [=](const morlix_point_struct& p) { return Integer(extended ? p.extended_classification : p.classification); }},
      {"synthetic", [](const morlix_point_struct& p) { return Integer(p.synthetic_flag); }},
      {"keypoint", [](const morlix_point_struct& p) { return Integer(p.keypoint_flag); }},
      {"withheld", [](const morlix_point_struct& p) { return Integer(p.withheld_flag); }},
      {"overlap", [](const morlix_point_struct& p) { return Integer((p.extended_classification_flags >> 3) & 1); }},
      {"scanner_channel", [](const morlix_point_struct& p) { return Integer(p.extended_scanner_channel); }},
      {"scan_direction", [](const morlix_point_struct& p) { return Integer(p.scan_direction_flag); }},
      {"edge_of_flight_line", [](const morlix_point_struct& p) { return Integer(p.edge_of_flight_line); }},
      {"scan_angle",
       [=](const morlix_point_struct& p) {
         // The extended angle counts steps of 0.006 degrees, so 5000 prints as 30 degrees; the
         // older rank is already in whole degrees.
         return extended ? FormatDouble(p.extended_scan_angle * 0.006) : Integer(p.scan_angle_rank);
       }},
      {"user_data", [](const morlix_point_struct& p) { return Integer(p.user_data); }},
      {"point_source_id", [](const morlix_point_struct& p) { return Integer(p.point_source_ID); }},
  };
  if (HasGpsTime(format)) fields.push_back({"gps_time", [](const morlix_point_struct& p) { return FormatDouble(p.gps_time); }});
  if (HasRgb(format)) {
    for (int i = 0; i < 3; ++i) {
      const char* names[] = {"red", "green", "blue"};
      // The index is captured by value, since the printer runs long after the loop variable is
      // gone.
      fields.push_back({names[i], [i](const morlix_point_struct& p) { return Integer(p.rgb[i]); }});
    }
  }
  if (HasNir(format)) fields.push_back({"nir", [](const morlix_point_struct& p) { return Integer(p.rgb[3]); }});
  for (const ExtraAttribute& a : attributes) {
    // DefaultFieldNames applies the same test. If the two differed, a default column could be
    // missing from this list and the dump would end in a usage error.
    if (!a.IsNumber() || a.name.empty()) continue;
    fields.push_back({a.name, [a](const morlix_point_struct& p) {
                        // The attribute has to fit inside the bytes this point carries: start 4
                        // and size 4 need at least 8. Otherwise the cell is left empty, which
                        // keeps the later columns in place.
                        if (p.extra_bytes == nullptr || static_cast<size_t>(p.num_extra_bytes) < a.start + a.size) {
                          return std::string();
                        }
                        return FormatDouble(a.Value(p.extra_bytes));
                      }});
  }
  return fields;
}

// The order of this list is the order of the columns when no --fields is given.
std::vector<std::string> DefaultFieldNames(const morlix_header_struct& h, const std::vector<ExtraAttribute>& attributes) {
  std::vector<std::string> names = {"x", "y", "z", "intensity", "return_number", "number_of_returns", "classification"};
  const int format = h.point_data_format;
  if (HasGpsTime(format)) names.push_back("gps_time");
  if (HasRgb(format)) names.insert(names.end(), {"red", "green", "blue"});
  if (HasNir(format)) names.push_back("nir");
  for (const ExtraAttribute& a : attributes) {
    if (a.IsNumber() && !a.name.empty()) names.push_back(a.name);
  }
  return names;
}

// Earlier names of fields (the Python package's before it took these), still
// understood when no field or attribute carries them.
std::string CurrentFieldName(const std::string& name) {
  // Each pair is the earlier name, then the current one. Matching is exact, including case.
  static const char* const kEarlier[][2] = {
      {"point_source_ID", "point_source_id"}, {"scan_direction_flag", "scan_direction"},
      {"synthetic_flag", "synthetic"},        {"keypoint_flag", "keypoint"},
      {"withheld_flag", "withheld"},          {"overlap_flag", "overlap"},
  };
  for (const auto& names : kEarlier) {
    if (name == names[0]) return names[1];
  }
  return name;
}

// Searches for the name as given, then for its current form, so an attribute really called
// overlap_flag is found before the overlap field. The result points into |available|, which must
// outlive it and stay unchanged; null means neither name exists.
const Field* FindField(const std::vector<Field>& available, const std::string& wanted) {
  // The point's own fields come first: an attribute named like one of
  // them does not hide it.
  for (const std::string& name : {wanted, CurrentFieldName(wanted)}) {
    for (const Field& field : available) {
      if (field.name == name) return &field;
    }
  }
  return nullptr;
}

struct DumpOptions {
  std::string fields;  // empty: the default
  // The largest value stands for no limit.
  uint64_t limit = UINT64_MAX;
  std::string separator = ",";
  bool header = true;
  PointFilter filter;
};

// Opens the file, resolves the column names once, then reads, filters and prints point by point.
// Memory use therefore does not grow with the number of points printed.
int Dump(const std::string& name, const DumpOptions& options) {
  Input input;
  Handle reader;
  std::string error;
  morlix_BOOL compressed = 0;
  // LAS 1.4 points stored in compatibility mode are shown as the LAS 1.4
  // points they are: their stored returns and classes are cut to fit the
  // older format.
  if (!reader.ok() || morlix_request_compatibility_mode(reader.get(), 1) != 0 || !input.Open(name, &error) ||
      !input.OpenReader(&reader, &compressed, &error)) {
    // An empty |error| means the failing step left no message there, so the reader's own text is
    // shown.
    PrintError("dump", error.empty() ? reader.error() : error);
    return kExitBadInput;
  }
  // Both pointers are fetched once; each morlix_read_point below refills the struct behind
  // |point|, which the filter and printers then read.
  morlix_header_struct* header = nullptr;
  morlix_point_struct* point = nullptr;
  morlix_get_header_pointer(reader.get(), &header);
  morlix_get_point_pointer(reader.get(), &point);
  // A negative count becomes 0 before the cast, which would otherwise turn it into a huge size.
  const size_t extra = point->num_extra_bytes > 0 ? static_cast<size_t>(point->num_extra_bytes) : 0;
  const std::vector<ExtraAttribute> attributes = ReadExtraAttributes(*header, extra);
  const std::vector<Field> available = AvailableFields(*header, attributes);
  const std::vector<std::string> names =
      options.fields.empty() ? DefaultFieldNames(*header, attributes) : SplitCommas(options.fields);
  std::vector<const Field*> chosen;
  // Every name is resolved before anything is printed, so an unknown one leaves standard output
  // empty. A name listed twice gives two columns.
  for (const std::string& wanted : names) {
    const Field* found = FindField(available, wanted);
    if (found == nullptr) {
      return UsageError("dump", input.display_name() + ": its points have no field '" + wanted + "'");
    }
    chosen.push_back(found);
  }
  if (options.header) {
    // The separator goes in as an argument, not as part of the format, so a percent sign in it
    // prints as itself.
    for (size_t i = 0; i < chosen.size(); ++i) std::printf("%s%s", i ? options.separator.c_str() : "", chosen[i]->name.c_str());
    std::printf("\n");
  }
  const int64_t total = DeclaredPointCount(*header);
  uint64_t printed = 0;
  // The limit counts printed points, not those read. With limit 2 and a filter passing the first
  // and third points, reading stops after three; limit 0 reads none.
  for (int64_t i = 0; i < total && printed < options.limit; ++i) {
    if (morlix_read_point(reader.get()) != 0) {
      // Lines already printed stay in the output; the exit code tells the caller that they are
      // incomplete.
      PrintError("dump", input.ExplainReadFailure(&reader, total));
      return kExitBadInput;
    }
    if (!options.filter.Passes(FieldsOfPoint(*header, *point))) continue;
    ++printed;
    std::string line;
    for (size_t f = 0; f < chosen.size(); ++f) {
      if (f) line += options.separator;
      line += chosen[f]->print(*point);
    }
    line += '\n';
    // A short write, as when the disk is full, ends the dump instead of reading on for nothing.
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) return kExitBadInput;
  }
  return kExitOk;
}

}  // namespace

int RunDump(const std::vector<std::string>& arguments) {
  const std::vector<OptionSpec> specs = {{"help", 'h', false},
                                         {"fields", 0, true},
                                         {"limit", 'n', true},
                                         {"separator", 0, true},
                                         {"no-header", 0, false}};
  DumpOptions options;
  ParsedArgs parsed;
  int exit_code = kExitOk;
  // On false the run ends here with the exit code the parser left, so a request for help need not
  // count as an error.
  if (!ParseFilteringArgs("dump", arguments, specs, kDumpHelp, &options.filter, &parsed, &exit_code)) {
    return exit_code;
  }
  if (parsed.positionals.size() != 1) return UsageError("dump", "give one input file");
  options.fields = parsed.Value("fields");
  // Dump takes an empty list as a request for the defaults, so an explicitly empty --fields has to
  // be caught here.
  if (parsed.Has("fields") && options.fields.empty()) return UsageError("dump", "--fields needs a list of fields");
  if (parsed.Has("limit") && !ParseUnsigned(parsed.Value("limit"), 0, UINT64_MAX, &options.limit)) {
    return UsageError("dump", "the limit must be a number, not '" + parsed.Value("limit") + "'");
  }
  // Testing Has rather than the value lets an empty separator through, while leaving the option
  // out keeps the comma.
  if (parsed.Has("separator")) options.separator = parsed.Value("separator");
  options.header = !parsed.Has("no-header");
  return Dump(parsed.positionals[0], options);
}

}  // namespace morlix_cli
