// The extra-bytes attributes a file declares (the "LASF_Spec" record 4
// VLR): name, type, place in the point's extra bytes, scale and offset.
#ifndef MORLIX_TOOLS_EXTRA_BYTES_H_
#define MORLIX_TOOLS_EXTRA_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "morlix.h"

namespace morlix_cli {

struct ExtraAttribute {
  std::string name;
  std::string description;
  uint8_t data_type = 0;  // 0 for undocumented bytes, 1-10 for U8 ... F64
  size_t start = 0;       // offset in the point's extra bytes
  size_t size = 0;        // bytes
  bool has_scale = false;
  bool has_offset = false;
  double scale = 1;
  double offset = 0;
  bool has_no_data = false;
  double no_data = 0;
  bool inside = true;  // within the extra bytes a point has

  // "U8" ... "F64", or "N bytes" for undocumented ones.
  std::string TypeName() const;
  // True for types 1-10 (one number) that a point holds.
  bool IsNumber() const { return data_type >= 1 && data_type <= 10 && inside; }
  // The attribute's number in |extra| (scaled and offset as declared);
  // only for IsNumber().
  double Value(const unsigned char* extra) const;
};

// The attributes of the header's extra-bytes VLR, in order; empty when
// there is none. Attributes beyond |extra_bytes| bytes per point and
// those of array types are listed but are not numbers.
std::vector<ExtraAttribute> ReadExtraAttributes(const morlix_header_struct& header, size_t extra_bytes);

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_EXTRA_BYTES_H_
