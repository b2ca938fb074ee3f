#include "points/item_places.h"

#include <algorithm>
#include <cstring>

#include "codecs/item_copy.h"
#include "codecs/point14_fields.h"
#include "codecs/point14_record.h"
#include "morlix.h"

namespace morlix {

namespace {

constexpr U32 kPlaceAlignment = alignof(morlix_point_struct);

constexpr U32 AlignedUp(U32 size) { return (size + kPlaceAlignment - 1) / kPlaceAlignment * kPlaceAlignment; }

// The byte of the point record that holds extended_point_type, and its bits.
struct PointTypeBits {
  size_t byte = 0;
  U8 mask = 0;
};

// Finds the field by setting it in a zeroed struct and looking for the first byte that changed.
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

// Copies the fields the LAS 1.4 core owns into the caller's point, whose
// extended_point_type stays.
void ScatterPoint14Fields(const U8* staged, U8* point) {
  U8& type_byte = point[kPointTypeBits.byte];
  const U8 kept = type_byte & kPointTypeBits.mask;
  std::memcpy(point, staged, point14::kFieldsSize);
  type_byte = static_cast<U8>((type_byte & ~kPointTypeBits.mask) | kept);
}

// A staged LAS 1.4 point of a point format's items, |kSizes| bytes each
// after the core, and then |extra| bytes with |kExtra|: one routine of
// fixed-size copies, as a staged record has.
template <bool kExtra, U32... kSizes>
struct StagedPoint14 {
  static void Scatter(U8* const* items, const U8* staged, U32 extra) {
    ScatterPoint14Fields(staged, items[0]);
    staged += AlignedUp(static_cast<U32>(point14::kFieldsSize));
    U8* const* item = items + 1;
    ((std::memcpy(*item++, staged, kSizes), staged += AlignedUp(kSizes)), ...);
    if constexpr (kExtra) CopyItemBytes(*item, staged, extra);
  }

  static void Gather(const U8* const* items, U8* staged, U32 extra) {
    std::memcpy(staged, items[0], point14::kFieldsSize);
    staged += AlignedUp(static_cast<U32>(point14::kFieldsSize));
    const U8* const* item = items + 1;
    ((std::memcpy(staged, *item++, kSizes), staged += AlignedUp(kSizes)), ...);
    if constexpr (kExtra) CopyItemBytes(staged, *item, extra);
  }

  // The record the reader's point holds after Scatter: its LAS 1.4 core
  // made from the fields, as a point of the reader's type.
  static void Record(const U8* staged, U8* record, U32 extra) {
    morlix_point_struct point;
    std::memcpy(&point, staged, point14::kFieldsSize);
    point.extended_point_type = 1;
    StorePoint14Record(reinterpret_cast<const U8*>(&point), record);
    staged += AlignedUp(static_cast<U32>(point14::kFieldsSize));
    record += 30;
    ((std::memcpy(record, staged, kSizes), staged += AlignedUp(kSizes), record += kSizes), ...);
    if constexpr (kExtra) CopyItemBytes(record, staged, extra);
  }

  static bool Matches(const std::vector<U32>& sizes) {
    static constexpr U32 kList[] = {kSizes..., 0};
    return sizes.size() == sizeof...(kSizes) && std::equal(sizes.begin(), sizes.end(), kList);
  }
};

struct StagedRoutines {
  ScatterPoint scatter = nullptr;
  GatherPoint gather = nullptr;
  void (*record)(const U8* staged, U8* record, U32 extra) = nullptr;
};

template <class Staged>
bool Take(const std::vector<U32>& sizes, StagedRoutines* routines) {
  if (!Staged::Matches(sizes)) return false;
  routines->scatter = &Staged::Scatter;
  routines->gather = &Staged::Gather;
  routines->record = &Staged::Record;
  return true;
}

template <bool kExtra>
StagedRoutines ChooseStagedPoint14(const std::vector<U32>& sizes) {
  StagedRoutines routines;
  Take<StagedPoint14<kExtra>>(sizes, &routines) || Take<StagedPoint14<kExtra, 6>>(sizes, &routines) ||
      Take<StagedPoint14<kExtra, 8>>(sizes, &routines) || Take<StagedPoint14<kExtra, 29>>(sizes, &routines) ||
      Take<StagedPoint14<kExtra, 8, 29>>(sizes, &routines);
  return routines;
}

// The routines for LAS 1.4 points of |items| (the core, the colour and
// waveform items of formats 6-10, at most one item of extra bytes last);
// none for any other items.
StagedRoutines ChooseStagedPoint14(const LASitem* items, U32 num_items, U32* extra) {
  if (num_items == 0 || items[0].type != LASitem::POINT14) return {};
  U32 end = num_items;
  *extra = 0;
  if (num_items > 1 && items[num_items - 1].type == LASitem::BYTE14) *extra = items[--end].size;
  std::vector<U32> sizes;
  for (U32 i = 1; i < end; i++) {
    const LASitem& item = items[i];
    const U32 size = item.type == LASitem::RGB14 ? 6 : item.type == LASitem::RGBNIR14 ? 8
                     : item.type == LASitem::WAVEPACKET14 ? 29 : 0;
    if (size == 0 || item.size != size) return {};
    sizes.push_back(size);
  }
  return *extra != 0 ? ChooseStagedPoint14<true>(sizes) : ChooseStagedPoint14<false>(sizes);
}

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
  if (is_record_) {
    const PlainPointCopy copy = ChoosePlainPointCopy(items, num_items);
    scatter_point_ = copy.load;
    gather_point_ = copy.store;
    extra_ = copy.extra;
  } else {
    const StagedRoutines routines = ChooseStagedPoint14(items, num_items, &extra_);
    scatter_point_ = routines.scatter;
    gather_point_ = routines.gather;
    make_record_ = routines.record;
  }
  for (U32 i = 0; i < num_items; i++) record_size_ += items[i].size;
}

void ItemPlaces::records_of(const U8* staged, U32 count, U8* records) const {
  if (is_record_) {
    std::memcpy(records, staged, size_t{count} * stride_);
    return;
  }
  for (U32 i = 0; i < count; i++, staged += stride_, records += record_size_) make_record_(staged, records, extra_);
}

void ItemPlaces::places(U8* staged, U8** out) const {
  for (const Place& place : places_) *out++ = staged + place.offset;
}

void ItemPlaces::gather_items(const U8* const* items, U8* staged) const {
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
    ScatterPoint14Fields(staged + place.offset, item);
  }
}

}  // namespace morlix
