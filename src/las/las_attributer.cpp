/*
 * Keeps the list of extra per-point attributes and where each one lies within a point's extra
 * bytes. Three parallel arrays hold the descriptors, their byte sizes and their start offsets;
 * attributes are packed without gaps, so each start is the previous start plus the previous size.
 * Loading, adding and removing keep the arrays in step, and total_size() depends on that.
 */
#include "las/las_attributer.h"

#include <cstdlib>
#include <cstring>

namespace morlix {

namespace {
// Bytes of one value of data types 1 to 10.
constexpr I32 kBaseSizes[10] = {1, 1, 2, 2, 4, 4, 8, 8, 4, 8};
}  // namespace

LASattribute LASattribute::make(U8 type, const char* name_text, const char* description_text) {
  LASattribute d;
  std::memset(&d, 0, sizeof(d));
  d.scale[0] = d.scale[1] = d.scale[2] = 1.0;
  d.data_type = type;
  // At most 32 characters each, without a terminator when all 32 are used.
  if (name_text) memcpy(d.name, name_text, strnlen(name_text, sizeof(d.name)));
  if (description_text) memcpy(d.description, description_text, strnlen(description_text, sizeof(d.description)));
  return d;
}

// Sets the option bit along with the value, since make() leaves a scale of 1.0 with the bit clear.
// For data type 0 the options byte is the size, so this would change size().
void LASattribute::set_scale(F64 value) {
  options |= 0x08;
  scale[0] = value;
}

void LASattribute::set_offset(F64 value) {
  options |= 0x10;
  offset[0] = value;
}

// Types above 10 repeat the ten base types with two values, then three. Type 14 gives t = 13, so
// (13 / 10 + 1) * kBaseSizes[3] = 2 * 2 = 4 bytes.
I32 LASattribute::size() const {
  if (data_type == 0) return options;
  const I32 t = data_type - 1;
  return (t / 10 + 1) * kBaseSizes[t % 10];
}

LASattributer::~LASattributer() { release(); }

void LASattributer::release() {
  if (owns_descriptors) {
    free(descriptors);
    free(starts);
    free(sizes);
  }
  descriptors = nullptr;
  starts = nullptr;
  sizes = nullptr;
  descriptor_count = 0;
}

// Reallocates the three arrays to |count| entries; on failure nothing changes.
bool LASattributer::resize(I32 count) {
  const size_t n = static_cast<size_t>(count);
  void* d = realloc(descriptors, n * sizeof(LASattribute));
  if (!d) return false;
  descriptors = static_cast<LASattribute*>(d);
  void* s = realloc(starts, n * sizeof(I32));
  if (!s) return false;
  starts = static_cast<I32*>(s);
  void* z = realloc(sizes, n * sizeof(I32));
  if (!z) return false;
  sizes = static_cast<I32*>(z);
  return true;
}

// Replaces the whole list, leaving it empty on failure. The old arrays are released first, so
// array must not point into them.
bool LASattributer::load_descriptors(I32 count, const LASattribute* array) {
  release();
  if (count <= 0) return true;
  if (!resize(count)) {
    release();
    return false;
  }
  std::memcpy(descriptors, array, static_cast<size_t>(count) * sizeof(LASattribute));
  descriptor_count = count;
  for (I32 i = 0; i < count; i++) {
    sizes[i] = descriptors[i].size();
    starts[i] = i == 0 ? 0 : starts[i - 1] + sizes[i - 1];
  }
  return true;
}

// Bytes after the last whole descriptor are ignored. A payload too short for one, or a null one,
// clears the list and counts as success.
bool LASattributer::load_from_payload(const U8* payload, U32 length) {
  const I32 count = static_cast<I32>(length / sizeof(LASattribute));
  if (count == 0 || payload == nullptr) return load_descriptors(0, nullptr);
  // The payload may be unaligned; copy it through a properly typed buffer.
  LASattribute* copy = static_cast<LASattribute*>(malloc(static_cast<size_t>(count) * sizeof(LASattribute)));
  if (!copy) return false;
  std::memcpy(copy, payload, static_cast<size_t>(count) * sizeof(LASattribute));
  const bool loaded = load_descriptors(count, copy);
  free(copy);
  return loaded;
}

I32 LASattributer::add_descriptor(const LASattribute& descriptor) {
  const I32 size = descriptor.size();
  if (size == 0) return -1;
  const I32 n = descriptor_count;
  if (!resize(n + 1)) return -1;
  descriptors[n] = descriptor;
  starts[n] = n == 0 ? 0 : starts[n - 1] + sizes[n - 1];
  sizes[n] = size;
  descriptor_count = n + 1;
  return n;
}

bool LASattributer::remove_descriptor(I32 index) {
  if (index < 0 || index >= descriptor_count) return false;
  // Closes the gap and rebuilds the starts behind it. Sizes 2, 4, 8 start at 0, 2, 6; removing
  // index 1 leaves sizes 2, 8 at 0, 2.
  for (I32 i = index; i + 1 < descriptor_count; i++) {
    descriptors[i] = descriptors[i + 1];
    sizes[i] = sizes[i + 1];
    starts[i] = i == 0 ? 0 : starts[i - 1] + sizes[i - 1];
  }
  descriptor_count--;
  if (descriptor_count == 0) {
    release();
  } else {
    resize(descriptor_count);  // shrinking cannot lose data even if it fails
  }
  return true;
}

I32 LASattributer::total_size() const {
  if (descriptor_count == 0) return 0;
  return starts[descriptor_count - 1] + sizes[descriptor_count - 1];
}

// Returns the first match or -1. The length test rejects longer names, which strncmp would
// otherwise match on their first 32 characters.
I32 LASattributer::find_by_name(const char* name) const {
  for (I32 i = 0; i < descriptor_count; i++) {
    // A name field of 32 characters has no terminator.
    if (strlen(name) <= sizeof(descriptors[i].name) &&
        strncmp(descriptors[i].name, name, sizeof(descriptors[i].name)) == 0) {
      return i;
    }
  }
  return -1;
}

}  // namespace morlix
