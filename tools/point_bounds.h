// The bounds of points read and of their GPS times, and their counts by
// return.
#ifndef MORLIX_TOOLS_POINT_BOUNDS_H_
#define MORLIX_TOOLS_POINT_BOUNDS_H_

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "morlix.h"
#include "point_record.h"

namespace morlix_cli {

// The bounds of points and of their GPS times, kept on the integer
// coordinates: a coordinate grows or shrinks with its integer.
class PointBounds {
 public:
  PointBounds() = default;
  PointBounds(const morlix_header_struct& h, const RecordLayout* layout)
      : scale_{h.x_scale_factor, h.y_scale_factor, h.z_scale_factor},
        offset_{h.x_offset, h.y_offset, h.z_offset},
        layout_(layout),
        return_bits_(h.point_data_format >= 6 ? 0x0Fu : 0x07u) {}
  void Add(const uint8_t* records, size_t count, size_t record_size) {
    for (size_t n = 0; n < count; ++n) {
      const uint8_t* record = records + n * record_size;
      for (int axis = 0; axis < 3; ++axis) {
        int32_t integer;
        std::memcpy(&integer, record + 4 * axis, 4);
        low_[axis] = std::min(low_[axis], integer);
        high_[axis] = std::max(high_[axis], integer);
      }
      ++by_return_[record[14] & return_bits_];
    }
    if (layout_->HasGpsTime()) {
      for (size_t n = 0; n < count; ++n) {
        const double time = layout_->GpsTime(records + n * record_size);
        gps_min_ = points_ + n == 0 ? time : std::min(gps_min_, time);
        gps_max_ = points_ + n == 0 ? time : std::max(gps_max_, time);
      }
    }
    points_ += static_cast<int64_t>(count);
  }
  void Add(const PointBounds& other) {
    if (other.points_ == 0) return;
    for (int axis = 0; axis < 3; ++axis) {
      low_[axis] = std::min(low_[axis], other.low_[axis]);
      high_[axis] = std::max(high_[axis], other.high_[axis]);
    }
    for (size_t n = 0; n < 16; ++n) by_return_[n] += other.by_return_[n];
    gps_min_ = points_ == 0 ? other.gps_min_ : std::min(gps_min_, other.gps_min_);
    gps_max_ = points_ == 0 ? other.gps_max_ : std::max(gps_max_, other.gps_max_);
    points_ += other.points_;
  }
  int64_t points() const { return points_; }
  // The least and greatest coordinate on |axis| (0 and 0 without points).
  double Low(int axis) const { return points_ == 0 ? 0 : std::min(At(axis, low_[axis]), At(axis, high_[axis])); }
  double High(int axis) const { return points_ == 0 ? 0 : std::max(At(axis, low_[axis]), At(axis, high_[axis])); }
  // The least and greatest integer coordinate on |axis| (without points,
  // the greatest is below the least).
  int32_t LowInteger(int axis) const { return low_[axis]; }
  int32_t HighInteger(int axis) const { return high_[axis]; }
  // The points whose return number is |number| (0 to 15).
  uint64_t by_return(unsigned number) const { return by_return_[number]; }
  double gps_min() const { return gps_min_; }
  double gps_max() const { return gps_max_; }
  // Whether every point lies above |low| and at most |extent| beyond it.
  bool Within(const double low[3], double extent) const {
    for (int axis = 0; axis < 3; ++axis) {
      if (!(Low(axis) >= low[axis] && High(axis) - low[axis] <= extent)) return false;
    }
    return true;
  }

 private:
  double At(int axis, int32_t integer) const { return integer * scale_[axis] + offset_[axis]; }

  double scale_[3] = {1, 1, 1}, offset_[3] = {0, 0, 0};
  const RecordLayout* layout_ = nullptr;
  unsigned return_bits_ = 0x07u;  // the return number's in the byte after the intensity
  uint64_t by_return_[16] = {};
  int32_t low_[3] = {INT32_MAX, INT32_MAX, INT32_MAX}, high_[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
  double gps_min_ = 0, gps_max_ = 0;
  int64_t points_ = 0;
};

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_POINT_BOUNDS_H_
