#include "points/item_places.h"

#include <cstring>

#include "codecs/item_copy.h"
#include "codecs/point14_fields.h"
#include "morlix.h"

namespace morlix {

namespace {

constexpr U32 kPlaceAlignment = alignof(morlix_point_struct);

U32 AlignedUp(U32 size) { return (size + kPlaceAlignment - 1) / kPlaceAlignment * kPlaceAlignment; }

// The byte of the point record that holds extended_point_type, and its bits.
struct PointTypeBits {
  size_t byte = 0;
  U8 mask = 0;
};

PointTypeBits FindPointTypeBits() {
  morlix_point_struct marked{};
  marked.extended_point_type = 3;
  const U8* bytes = reinterpret_cast<const U8*>(&marked);
  for (size_t i = 0; i < point14::kFieldsSize; i++) {
    if (bytes[i] != 0) return {i, bytes[i]};
  }
  return {};
}

const PointTypeBits kPointTypeBits = FindPointTypeBits();

}  // namespace

ItemPlaces::ItemPlaces(U32 num_items, const LASitem* items) {
  for (U32 i = 0; i < num_items; i++) is_record_ = is_record_ && items[i].type != LASitem::POINT14;
  for (U32 i = 0; i < num_items; i++) {
    const bool point14 = items[i].type == LASitem::POINT14;
    // The LAS 1.4 core is read and written as the fields of a point record
    // that it owns (X to gps_time), not the whole record: its coders and raw
    // form touch nothing after them, and a chunk of format 6 staged as
    // whole records would take 2.4 times the memory.
    const U32 room = point14 ? static_cast<U32>(point14::kFieldsSize) : items[i].size;
    places_.push_back({stride_, room, point14});
    // The coders copy the other items byte by byte: they need no alignment.
    stride_ += is_record_ ? room : AlignedUp(room);
  }
  if (is_record_) record_copy_ = ChoosePlainPointCopy(items, num_items);
}

void ItemPlaces::places(U8* staged, U8** out) const {
  for (const Place& place : places_) *out++ = staged + place.offset;
}

void ItemPlaces::gather(const U8* const* items, U8* staged) const {
  for (const Place& place : places_) {
    const U8* item = *items++;
    if (place.copy_size != 0) CopyItemBytes(staged + place.offset, item, place.copy_size);
  }
}

void ItemPlaces::scatter_items(const U8* staged, U8* const* items) const {
  for (const Place& place : places_) {
    U8* item = *items++;
    if (place.copy_size == 0) continue;
    if (!place.point14) {
      CopyItemBytes(item, staged + place.offset, place.copy_size);
      continue;
    }
    U8& type_byte = item[kPointTypeBits.byte];
    const U8 kept = type_byte & kPointTypeBits.mask;
    std::memcpy(item, staged + place.offset, place.copy_size);
    type_byte = static_cast<U8>((type_byte & ~kPointTypeBits.mask) | kept);
  }
}

}  // namespace morlix
