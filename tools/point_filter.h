// The filters that extract, dump and the reorganising commands share: a
// point passes when it passes every filter given.
#ifndef MORLIX_TOOLS_POINT_FILTER_H_
#define MORLIX_TOOLS_POINT_FILTER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cli_common.h"
#include "morlix.h"
#include "point_record.h"

namespace morlix_cli {

// The options as the help of every command that filters lists them.
extern const char kFilterHelp[];

// What the filters look at in a point.
struct FilterFields {
  double x = 0, y = 0, z = 0;  // real coordinates
  unsigned intensity = 0;
  unsigned return_number = 0;
  unsigned number_of_returns = 0;
  unsigned classification = 0;
  bool withheld = false;
};

FilterFields FieldsOfRecord(const RecordLayout& layout, const uint8_t* record);
FilterFields FieldsOfPoint(const morlix_header_struct& header, const morlix_point_struct& point);

class PointFilter {
 public:
  // Takes the filter options out of |args| (before the command parses its
  // own), so that negative numbers after --bbox or --z are not read as
  // options. False with |error| for a malformed filter.
  bool Take(std::vector<std::string>* args, std::string* error);

  bool empty() const { return !has_box_ && !has_z_ && !has_intensity_ && classes_.empty() && returns_.empty() && !drop_withheld_; }
  bool Passes(const FilterFields& point) const;

  bool has_box() const { return has_box_; }
  // The rectangle of --bbox: x in [min_x, max_x), y in [min_y, max_y).
  double min_x() const { return box_[0]; }
  double min_y() const { return box_[1]; }
  double max_x() const { return box_[2]; }
  double max_y() const { return box_[3]; }

 private:
  // A return wanted: a number, or one of the kinds below.
  enum ReturnKind : int { kFirst = -1, kLast = -2, kSingle = -3 };
  bool TakeOne(const std::string& name, const std::vector<std::string>& values, std::string* error);
  bool ReturnMatches(int wanted, const FilterFields& point) const;

  bool has_box_ = false, has_z_ = false, has_intensity_ = false, drop_withheld_ = false;
  double box_[4] = {0, 0, 0, 0};
  double z_[2] = {0, 0};
  double intensity_[2] = {0, 0};
  std::vector<bool> classes_;  // by class number, empty when any class passes
  std::vector<int> returns_;   // any of them passes
};

// The arguments of a command that filters points: the filter options into
// |filter| (PointFilter::Take), then |specs| into |parsed|. False when the
// command ends here with |*exit_code|: a usage error, or kExitOk once --help
// has printed |help| and the filters' help.
bool ParseFilteringArgs(const std::string& command, std::vector<std::string> args, const std::vector<OptionSpec>& specs,
                        const char* help, PointFilter* filter, ParsedArgs* parsed, int* exit_code);

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_POINT_FILTER_H_
