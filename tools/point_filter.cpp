/*
 * Decides which points a command keeps, from filter options shared by several commands.
 * ParseFilteringArgs first lets PointFilter::Take remove the filter options from the arguments,
 * then hands the rest to ParseArgs, which knows only the command's own options. Points reach
 * Passes as FilterFields, built either from a raw record or from the library's point structure, so
 * both sources meet the same tests.
 */
#include "point_filter.h"

#include <cstdio>

#include "cli_common.h"
#include "option_values.h"

namespace morlix_cli {

const char kFilterHelp[] =
    "Filters (a point passes when it passes every filter given):\n"
    "      --bbox MINX MINY MAXX MAXY  x in [MINX, MAXX) and y in [MINY, MAXY)\n"
    "      --class LIST                classification in LIST (as 2,6)\n"
    "      --return WHICH              first, last, single (of one return) or a\n"
    "                                  return number; several separated by commas\n"
    "      --z MIN MAX                 z in [MIN, MAX]\n"
    "      --intensity MIN MAX         intensity in [MIN, MAX]\n"
    "      --drop-withheld             leave out points flagged withheld\n";

FilterFields FieldsOfRecord(const RecordLayout& layout, const uint8_t* record) {
  FilterFields f;
  f.x = layout.x(record);
  f.y = layout.y(record);
  f.z = layout.z(record);
  f.intensity = layout.Intensity(record);
  f.return_number = layout.ReturnNumber(record);
  f.number_of_returns = layout.NumberOfReturns(record);
  f.classification = layout.Classification(record);
  f.withheld = layout.Withheld(record);
  return f;
}

FilterFields FieldsOfPoint(const morlix_header_struct& h, const morlix_point_struct& p) {
  // Formats from 6 on keep returns and classification in the extended fields, which have room for
  // larger values.
  const bool extended = h.point_data_format >= 6;
  FilterFields f;
  // The stored integer is scaled, then shifted: 12345 with scale 0.01 and offset 1000 gives
  // 1123.45.
  f.x = p.X * h.x_scale_factor + h.x_offset;
  f.y = p.Y * h.y_scale_factor + h.y_offset;
  f.z = p.Z * h.z_scale_factor + h.z_offset;
  f.intensity = p.intensity;
  f.return_number = extended ? p.extended_return_number : p.return_number;
  f.number_of_returns = extended ? p.extended_number_of_returns : p.number_of_returns;
  f.classification = extended ? p.extended_classification : p.classification;
  f.withheld = p.withheld_flag != 0;
  return f;
}

namespace {

struct FilterOption {
  const char* name;
  // How many words follow the name on the command line.
  size_t values;
};

// Each name here needs its own branch in TakeOne, which treats a name it does not test for as
// --return.
const FilterOption kFilterOptions[] = {{"--bbox", 4}, {"--z", 2},      {"--intensity", 2},
                                       {"--class", 1}, {"--return", 1}, {"--drop-withheld", 0}};

bool ParseRange(const std::string& name, const std::vector<std::string>& values, double* range, std::string* error) {
  for (size_t i = 0; i < 2; ++i) {
    if (!ParseNumber(values[i], &range[i])) {
      *error = name + ": '" + values[i] + "' is not a number";
      return false;
    }
  }
  // Equal ends are allowed, since both belong to the range.
  if (range[0] > range[1]) {
    *error = name + " needs MIN <= MAX";
    return false;
  }
  return true;
}

}  // namespace

bool PointFilter::Take(std::vector<std::string>* args, std::string* error) {
  // No increment here: after an erase, the next unread argument already stands at i.
  for (size_t i = 0; i < args->size();) {
    const std::string arg = (*args)[i];
    // Everything from "--" on stays in the list for ParseArgs.
    if (arg == "--") return true;
    const size_t equals = arg.find('=');
    // Without an equals sign, find gives npos and the name is the whole argument.
    const std::string name = arg.substr(0, equals);
    const FilterOption* option = nullptr;
    for (const FilterOption& known : kFilterOptions) {
      if (name == known.name) option = &known;
    }
    if (option == nullptr) {
      ++i;
      continue;
    }
    std::vector<std::string> values;
    size_t used = 1;
    if (equals != std::string::npos) {
      // The form with an equals sign carries a single value, so --class=2,6 is accepted but --z=1
      // is not.
      if (option->values != 1) {
        *error = "option '" + name + "' takes " + (option->values == 0 ? "no value" : "its values as separate words");
        return false;
      }
      values.push_back(arg.substr(equals + 1));
    } else {
      // i is below the size, so the unsigned subtraction cannot wrap. The words are taken as
      // values whatever they begin with, so -5 can be a coordinate.
      if (args->size() - i - 1 < option->values) {
        *error = "option '" + name + "' needs " + std::to_string(option->values) + " value" +
                 (option->values > 1 ? "s" : "");
        return false;
      }
      values.assign(args->begin() + static_cast<long>(i) + 1,
                    args->begin() + static_cast<long>(i + 1 + option->values));
      used += option->values;
    }
    if (!TakeOne(name, values, error)) return false;
    // Removes the name and its separate values: five words for --bbox, one for --class=2.
    args->erase(args->begin() + static_cast<long>(i), args->begin() + static_cast<long>(i + used));
  }
  return true;
}

bool PointFilter::TakeOne(const std::string& name, const std::vector<std::string>& values, std::string* error) {
  if (name == "--bbox") {
    for (size_t i = 0; i < 4; ++i) {
      if (!ParseNumber(values[i], &box_[i])) {
        *error = "'" + values[i] + "' is not a coordinate";
        return false;
      }
    }
    // Equal sides are refused, because a rectangle without its upper edges would then hold no
    // point.
    if (box_[0] >= box_[2] || box_[1] >= box_[3]) {
      *error = "the rectangle needs MINX < MAXX and MINY < MAXY";
      return false;
    }
    has_box_ = true;
    return true;
  }
  // The assignment is also the result, so a range that fails to parse leaves its filter off.
  if (name == "--z") return has_z_ = ParseRange(name, values, z_, error);
  if (name == "--intensity") return has_intensity_ = ParseRange(name, values, intensity_, error);
  if (name == "--drop-withheld") return drop_withheld_ = true;
  if (name == "--class") {
    // One flag for each class from 0 to 255. Starting afresh makes a repeated --class replace the
    // earlier list, whereas repeated --return options add up.
    classes_.assign(256, false);
    for (const std::string& part : SplitCommas(values[0])) {
      uint64_t number = 0;
      if (!ParseUnsigned(part, 0, 255, &number)) {
        *error = "--class: '" + part + "' is not a class from 0 to 255";
        return false;
      }
      classes_[number] = true;
    }
    return true;
  }
  for (const std::string& part : SplitCommas(values[0])) {  // --return
    uint64_t number = 0;
    if (part == "first") {
      returns_.push_back(kFirst);
    } else if (part == "last") {
      returns_.push_back(kLast);
    } else if (part == "single") {
      returns_.push_back(kSingle);
    } else if (ParseUnsigned(part, 1, 15, &number)) {
      // Plain numbers share the list with kFirst, kLast and kSingle, so those constants must stay
      // outside 1 to 15.
      returns_.push_back(static_cast<int>(number));
    } else {
      *error = "--return: '" + part + "' is not first, last, single or a return number from 1 to 15";
      return false;
    }
  }
  return true;
}

// A point with return 1 of 1 matches first, last and single alike; return 2 of 3 matches only the
// number 2.
bool PointFilter::ReturnMatches(int wanted, const FilterFields& p) const {
  switch (wanted) {
    case kFirst: return p.return_number == 1;
    case kLast: return p.return_number == p.number_of_returns;
    case kSingle: return p.number_of_returns == 1;
    default: return p.return_number == static_cast<unsigned>(wanted);
  }
}

bool PointFilter::Passes(const FilterFields& p) const {
  // The upper edges are left out, so adjoining rectangles do not both take a point on their common
  // edge. Testing for inside and negating also rejects a NaN coordinate.
  if (has_box_ && !(box_[0] <= p.x && p.x < box_[2] && box_[1] <= p.y && p.y < box_[3])) return false;
  if (has_z_ && !(z_[0] <= p.z && p.z <= z_[1])) return false;
  if (has_intensity_ && !(intensity_[0] <= p.intensity && p.intensity <= intensity_[1])) return false;
  if (drop_withheld_ && p.withheld) return false;
  // An empty list means no --class was given; otherwise the classification is the index and must
  // be below 256.
  if (!classes_.empty() && !classes_[p.classification]) return false;
  if (returns_.empty()) return true;
  // The wanted returns are alternatives, and one match is enough, unlike the filters above, which
  // must all hold.
  for (int wanted : returns_) {
    if (ReturnMatches(wanted, p)) return true;
  }
  return false;
}

// False tells the caller to stop with the exit code set here, which after printing help is
// kExitOk. On true the exit code is left untouched. The arguments are a copy, so removing filters
// does not alter the caller's list.
bool ParseFilteringArgs(const std::string& command, std::vector<std::string> args, const std::vector<OptionSpec>& specs,
                        const char* help, PointFilter* filter, ParsedArgs* parsed, int* exit_code) {
  std::string error;
  // The order matters: Take has to remove the filter options before ParseArgs sees the list, and
  // its failure skips ParseArgs.
  if (!filter->Take(&args, &error) || !ParseArgs(args, specs, parsed, &error)) {
    *exit_code = UsageError(command, error);
    return false;
  }
  if (parsed->Has("help")) {
    std::fputs(help, stdout);
    std::fputs(kFilterHelp, stdout);
    *exit_code = kExitOk;
    return false;
  }
  return true;
}

}  // namespace morlix_cli
