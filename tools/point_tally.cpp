/*
 * Accumulates counts and field ranges point by point, then reports the ranges or checks them
 * against the header. Add feeds each value through Widen into per-slot minima and maxima and
 * counts the point by return and class. Ranges and Disagreements read those totals without
 * changing them, so they can be called at any stage, though a comparison with the header means
 * something once all its points are added.
 */
#include "point_tally.h"

#include <cmath>

#include "number_text.h"

namespace morlix_cli {
namespace {

// Indexed by Slot, so the names must stay in the order of that enum.
const char* const kSlotNames[] = {"x",        "y",        "z",   "intensity", "scan_angle", "user_data",
                                  "point_source_id", "gps_time", "red", "green", "blue", "nir"};

bool Extended(const morlix_header_struct& h) { return h.point_data_format >= 6; }

}  // namespace

// Keeps a reference to the header, not a copy: the header must outlive the tally, and its scales,
// offsets and format must not change between points.
PointTally::PointTally(const morlix_header_struct& header) : header_(header) {}

// The first point sets both ends whatever its value; otherwise the initial zeros would count as
// data, and a range of 5 to 9 would come out as 0 to 9.
void PointTally::Widen(Slot slot, double value) {
  if (count_ == 0 || value < min_[slot]) min_[slot] = value;
  if (count_ == 0 || value > max_[slot]) max_[slot] = value;
}

void PointTally::Add(const morlix_point_struct& p) {
  const morlix_header_struct& h = header_;
  const bool extended = Extended(h);
  Widen(kX, p.X * h.x_scale_factor + h.x_offset);
  Widen(kY, p.Y * h.y_scale_factor + h.y_offset);
  Widen(kZ, p.Z * h.z_scale_factor + h.z_offset);
  Widen(kIntensity, p.intensity);
  // The extended angle is in steps of 0.006 degrees, so 2500 becomes 15 degrees; the older rank is
  // in whole degrees already.
  Widen(kScanAngle, extended ? p.extended_scan_angle * 0.006 : p.scan_angle_rank);
  Widen(kUserData, p.user_data);
  Widen(kPointSource, p.point_source_ID);
  Widen(kGpsTime, p.gps_time);
  // Relies on kRed to kNir being consecutive and in the order of rgb, whose fourth value is near
  // infrared. Fields the format lacks are widened too, and Ranges leaves them out.
  for (int i = 0; i < 4; ++i) Widen(static_cast<Slot>(kRed + i), p.rgb[i]);
  ++by_return_[extended ? p.extended_return_number : p.return_number];
  ++by_class_[extended ? p.extended_classification : p.classification];
  // Raised last, because Widen takes a count of 0 to mean that this is the first point.
  ++count_;
}

// Format 9, for example, has GPS time but neither colour nor near infrared.
bool PointTally::Present(Slot slot) const {
  const int f = header_.point_data_format;
  if (slot == kGpsTime) return f == 1 || f >= 3;
  if (slot >= kRed && slot <= kBlue) return f == 2 || f == 3 || f == 5 || f == 7 || f == 8 || f == 10;
  if (slot == kNir) return f == 8 || f == 10;
  return true;
}

std::vector<FieldRange> PointTally::Ranges() const {
  std::vector<FieldRange> ranges;
  if (count_ == 0) return ranges;
  for (int slot = 0; slot < kSlots; ++slot) {
    if (Present(static_cast<Slot>(slot))) ranges.push_back({kSlotNames[slot], min_[slot], max_[slot]});
  }
  return ranges;
}

std::vector<std::string> PointTally::Disagreements() const {
  const morlix_header_struct& h = header_;
  std::vector<std::string> found;
  auto compare = [&](const std::string& what, uint64_t stored, uint64_t counted) {
    if (stored != counted) {
      found.push_back("the header counts " + std::to_string(stored) + " " + what + ", the points " +
                      std::to_string(counted));
    }
  };
  const bool las14 = h.version_major == 1 && h.version_minor >= 4;
  // The header's arrays start at return 1 while by_return_ is indexed by the number itself, hence
  // i + 1. A LAS 1.4 file in formats 0 to 5 is checked against both the five legacy counts and the
  // fifteen extended ones.
  if (!Extended(h)) {
    for (int i = 0; i < 5; ++i) {
      compare("points of return " + std::to_string(i + 1), h.number_of_points_by_return[i], by_return_[i + 1]);
    }
  }
  if (las14) {
    for (int i = 0; i < 15; ++i) {
      compare("points of return " + std::to_string(i + 1) + " (extended count)",
              h.extended_number_of_points_by_return[i], by_return_[i + 1]);
    }
  }
  // Return numbers the by-return counts have no place for: 0 always, 6 and
  // 7 of the legacy formats in a header before LAS 1.4.
  const int counted_up_to = las14 ? 15 : 5;
  for (int number = 0; number < 16; ++number) {
    if (by_return_[number] == 0 || (number >= 1 && number <= counted_up_to)) continue;
    found.push_back(std::to_string(by_return_[number]) + (by_return_[number] == 1 ? " point has" : " points have") +
                    " return number " + std::to_string(number) + ", which no by-return count holds");
  }
  // Without points the minima and maxima are still their initial zeros, so comparing bounds would
  // report differences that mean nothing.
  if (count_ == 0) return found;
  const struct {
    const char* axis;
    double stored_min, stored_max, scale;
    Slot slot;
  } axes[] = {{"x", h.min_x, h.max_x, h.x_scale_factor, kX},
              {"y", h.min_y, h.max_y, h.y_scale_factor, kY},
              {"z", h.min_z, h.max_z, h.z_scale_factor, kZ}};
  for (const auto& a : axes) {
    // Bounds stored without rounding them to the scale may be off by less
    // than a unit.
    const double slack = std::fabs(a.scale) * (1 - 1e-9);
    // With a scale of 0.01, a stored bound 0.004 away is accepted and one 0.02 away is reported.
    if (std::fabs(a.stored_min - min_[a.slot]) >= slack) {
      found.push_back("the header's min " + std::string(a.axis) + " is " + FormatScaled(a.stored_min, a.scale) +
                      ", the points' " + FormatScaled(min_[a.slot], a.scale));
    }
    if (std::fabs(a.stored_max - max_[a.slot]) >= slack) {
      found.push_back("the header's max " + std::string(a.axis) + " is " + FormatScaled(a.stored_max, a.scale) +
                      ", the points' " + FormatScaled(max_[a.slot], a.scale));
    }
  }
  return found;
}

}  // namespace morlix_cli
