// The fields of a point record as an uncompressed LAS file stores it (the
// form morlix_read_point_records gives): what the filters, the grids and
// the orderings of the tool look at, read from and written into the bytes.
#ifndef MORLIX_TOOLS_POINT_RECORD_H_
#define MORLIX_TOOLS_POINT_RECORD_H_

#include <cstdint>

#include "morlix.h"

namespace morlix_cli {

// Where the fields of one point format lie in its records.
class RecordLayout {
 public:
  explicit RecordLayout(const morlix_header_struct& header);

  int32_t X(const uint8_t* record) const { return I32(record); }
  int32_t Y(const uint8_t* record) const { return I32(record + 4); }
  int32_t Z(const uint8_t* record) const { return I32(record + 8); }
  double x(const uint8_t* record) const { return X(record) * x_scale_ + x_offset_; }
  double y(const uint8_t* record) const { return Y(record) * y_scale_ + y_offset_; }
  double z(const uint8_t* record) const { return Z(record) * z_scale_ + z_offset_; }
  uint16_t Intensity(const uint8_t* record) const {
    return static_cast<uint16_t>(record[12] | (record[13] << 8));
  }
  unsigned ReturnNumber(const uint8_t* record) const;
  unsigned NumberOfReturns(const uint8_t* record) const;
  unsigned Classification(const uint8_t* record) const;
  bool Withheld(const uint8_t* record) const;
  void SetWithheld(uint8_t* record) const;
  bool HasGpsTime() const { return gps_time_at_ > 0; }
  double GpsTime(const uint8_t* record) const;
  bool HasRgb() const { return rgb_at_ > 0; }
  // Red, green or blue (|channel| 0 to 2).
  uint16_t Rgb(const uint8_t* record, int channel) const;
  static void SetXYZ(uint8_t* record, int32_t X, int32_t Y, int32_t Z);

 private:
  static int32_t I32(const uint8_t* at);

  bool extended_;  // the LAS 1.4 core of formats 6-10
  unsigned gps_time_at_ = 0;
  unsigned rgb_at_ = 0;
  double x_scale_, y_scale_, z_scale_, x_offset_, y_offset_, z_offset_;
};

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_POINT_RECORD_H_
