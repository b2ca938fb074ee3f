/*
 * Picks, once at setup, a load and store pair compiled for one sequence of item sizes, so that
 * moving a point needs no decision per item. ChoosePlainPointCopy checks the core, splits off a
 * final item of extra bytes and reduces the items between to a list of sizes. TakeFormats tries
 * that list against the known layouts, and the first match fills in both function pointers. Load
 * and Store then walk the record and the places in step, so places must follow item order.
 */
#include "points/plain_point_copy.h"

#include <cstring>
#include <vector>

#include "codecs/item_copy.h"
#include "codecs/point14_record.h"

namespace morlix {

namespace {

// The core (20 bytes, or the 30 of the LAS 1.4 core) and then the items of
// |kSizes| bytes each, then |extra| bytes with |kExtra|.
template <bool kCore14, bool kExtra, U32... kSizes>
struct PlainItems {
  static constexpr U32 kCoreSize = kCore14 ? 30 : 20;

  static void Load(U8* const* places, const U8* record, U32 extra) {
    if constexpr (kCore14) {
      LoadPoint14Record(record, places[0]);
    } else {
      std::memcpy(places[0], record, kCoreSize);
    }
    record += kCoreSize;
    // The comma fold below runs left to right, so record and place advance together, one item at a
    // time, and end at the extra bytes.
    U8* const* place = places + 1;
    ((std::memcpy(*place++, record, kSizes), record += kSizes), ...);
    if constexpr (kExtra) CopyItemBytes(*place, record, extra);
  }

  static void Store(const U8* const* places, U8* record, U32 extra) {
    if constexpr (kCore14) {
      StorePoint14Record(places[0], record);
    } else {
      std::memcpy(record, places[0], kCoreSize);
    }
    record += kCoreSize;
    const U8* const* place = places + 1;
    ((std::memcpy(record, *place++, kSizes), record += kSizes), ...);
    if constexpr (kExtra) CopyItemBytes(record, *place, extra);
  }

  static bool Matches(bool core14, const std::vector<U32>& sizes) {
    // The closing 0 keeps the array from being empty when there are no sizes; the length test
    // below means it is never compared.
    static constexpr U32 kList[] = {kSizes..., 0};
    if (core14 != kCore14 || sizes.size() != sizeof...(kSizes)) return false;
    for (size_t i = 0; i < sizes.size(); i++) {
      if (sizes[i] != kList[i]) return false;
    }
    return true;
  }
};

// The size an item has when its raw form is a copy of its bytes; 0 for
// the cores and the extra bytes.
U32 CopiedItemSize(LASitem::Type type) {
  switch (type) {
    case LASitem::GPSTIME11:
    case LASitem::RGBNIR14:
      return 8;
    case LASitem::RGB12:
    case LASitem::RGB14:
      return 6;
    case LASitem::WAVEPACKET13:
    case LASitem::WAVEPACKET14:
      return 29;
    default:
      return 0;
  }
}

// Leaves |copy| untouched on a mismatch, so the || chain in TakeFormats can go on to the next
// layout.
template <class Items>
bool Take(bool core14, const std::vector<U32>& sizes, PlainPointCopy* copy) {
  if (!Items::Matches(core14, sizes)) return false;
  copy->load = &Items::Load;
  copy->store = &Items::Store;
  return true;
}

// The layouts of point formats 0 to 5 and 6 to 10.
template <bool kCore14, bool kExtra>
bool TakeFormats(const std::vector<U32>& sizes, PlainPointCopy* copy) {
  // Only sizes count: with the 30-byte core, GPSTIME11 and RGBNIR14 would both match the layout
  // {8}.
  return Take<PlainItems<kCore14, kExtra>>(kCore14, sizes, copy) ||
         Take<PlainItems<kCore14, kExtra, 8>>(kCore14, sizes, copy) ||
         Take<PlainItems<kCore14, kExtra, 6>>(kCore14, sizes, copy) ||
         Take<PlainItems<kCore14, kExtra, 8, 6>>(kCore14, sizes, copy) ||
         Take<PlainItems<kCore14, kExtra, 8, 29>>(kCore14, sizes, copy) ||
         Take<PlainItems<kCore14, kExtra, 8, 6, 29>>(kCore14, sizes, copy) ||
         Take<PlainItems<kCore14, kExtra, 29>>(kCore14, sizes, copy);
}

}  // namespace

PlainPointCopy ChoosePlainPointCopy(const LASitem* items, U32 num_items) {
  PlainPointCopy copy;
  if (num_items == 0) return copy;
  const bool core14 = items[0].type == LASitem::POINT14;
  if (!(core14 ? items[0].size == 30 : items[0].type == LASitem::POINT10 && items[0].size == 20)) return copy;
  U32 end = num_items;
  const LASitem& last = items[num_items - 1];
  // Only the last item may be extra bytes; an earlier one gets size 0 from CopiedItemSize and is
  // refused in the loop.
  if (num_items > 1 && (last.type == LASitem::BYTE || last.type == LASitem::BYTE14)) {
    end--;
    copy.extra = last.size;
  }
  std::vector<U32> sizes;
  for (U32 i = 1; i < end; i++) {
    const U32 size = CopiedItemSize(items[i].type);
    // A fresh object, since |copy| may already carry an extra size.
    if (size == 0 || size != items[i].size) return PlainPointCopy();
    sizes.push_back(size);
  }
  // POINT14, RGB14 and 4 extra bytes give sizes {6} and extra 4: Load reads 30 + 6 + 4 = 40 bytes.
  const bool extra = copy.extra != 0;
  const bool taken = core14 ? (extra ? TakeFormats<true, true>(sizes, &copy) : TakeFormats<true, false>(sizes, &copy))
                            : (extra ? TakeFormats<false, true>(sizes, &copy) : TakeFormats<false, false>(sizes, &copy));
  return taken ? copy : PlainPointCopy();
}

}  // namespace morlix
