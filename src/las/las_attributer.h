// Extra-bytes attributes: the 192-byte descriptors of the "LASF_Spec" /
// record 4 VLR, with the byte offset and size of every attribute.
#ifndef MORLIX_LAS_LAS_ATTRIBUTER_H_
#define MORLIX_LAS_LAS_ATTRIBUTER_H_

#include "types.h"

namespace morlix {

// One descriptor, kept in memory exactly as on disk (little-endian host).
struct LASattribute {
  U16 reserved;
  U8 data_type;
  U8 options;
  char name[32];
  U8 unused[4];
  U8 no_data[24];
  U8 min[24];
  U8 max[24];
  F64 scale[3];
  F64 offset[3];
  char description[32];

  // A fresh descriptor: all zero, scales 1, the type, name and description.
  static LASattribute make(U8 data_type, const char* name, const char* description);
  void set_scale(F64 value);
  void set_offset(F64 value);
  // Bytes of the attribute in the extra bytes.
  I32 size() const;
};
static_assert(sizeof(LASattribute) == 192, "the descriptor is 192 bytes on disk");
constexpr U32 kDescriptorSize = sizeof(LASattribute);

class LASattributer {
 public:
  BOOL owns_descriptors = 1;
  I32 descriptor_count = 0;
  LASattribute* descriptors = nullptr;  // malloc'ed
  I32* starts = nullptr;
  I32* sizes = nullptr;

  LASattributer() = default;
  ~LASattributer();
  LASattributer(const LASattributer&) = delete;
  LASattributer& operator=(const LASattributer&) = delete;

  // Replaces the whole set by a copy of |count| descriptors.
  bool load_descriptors(I32 count, const LASattribute* array);
  // Loads the descriptors of a VLR payload of |length| bytes (length / 192).
  bool load_from_payload(const U8* payload, U32 length);
  // Appends one attribute; its index, or -1 when refused.
  I32 add_descriptor(const LASattribute& descriptor);
  bool remove_descriptor(I32 index);
  // Bytes covered by all attributes.
  I32 total_size() const;
  // Index of the first descriptor named |name|, or -1.
  I32 find_by_name(const char* name) const;

 private:
  void release();
  bool resize(I32 count);
};

}  // namespace morlix

#endif  // MORLIX_LAS_LAS_ATTRIBUTER_H_
