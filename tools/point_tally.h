// What the points of a file add up to, recomputed from the points: count,
// returns by number, classes, and the range of every field; and where the
// header says otherwise.
#ifndef MORLIX_TOOLS_POINT_TALLY_H_
#define MORLIX_TOOLS_POINT_TALLY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "morlix.h"

namespace morlix_cli {

struct FieldRange {
  const char* name;
  double min = 0;
  double max = 0;
};

class PointTally {
 public:
  explicit PointTally(const morlix_header_struct& header);

  void Add(const morlix_point_struct& point);

  int64_t count() const { return count_; }
  // Points by return number 0 to 15.
  const uint64_t* by_return() const { return by_return_; }
  // Points by class 0 to 255.
  const uint64_t* by_class() const { return by_class_; }
  // x, y, z in real coordinates, then the other fields the format has;
  // empty while no point was added.
  std::vector<FieldRange> Ranges() const;

  // Each way the header's counts and bounds disagree with the points, for
  // a tally of all the points the header declares.
  std::vector<std::string> Disagreements() const;

 private:
  enum Slot { kX, kY, kZ, kIntensity, kScanAngle, kUserData, kPointSource, kGpsTime, kRed, kGreen, kBlue, kNir, kSlots };
  void Widen(Slot slot, double value);
  bool Present(Slot slot) const;

  const morlix_header_struct& header_;
  int64_t count_ = 0;
  uint64_t by_return_[16] = {};
  uint64_t by_class_[256] = {};
  double min_[kSlots] = {};
  double max_[kSlots] = {};
};

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_POINT_TALLY_H_
