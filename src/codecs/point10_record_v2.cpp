/*
 * Codes a whole point by running its item coders one after another on a single arithmetic coder. A
 * runtime item list is first checked and turned into a shape, and the shape then picks one of the
 * template instantiations, so that which items a point has is settled once per stream and not per
 * point. Reader and writer share the same item walk, which keeps their order identical; as all
 * items go through one coder, a different order on either side would misread the stream. The
 * models live in the item coders, so init must run before the points that follow it.
 */
#include "codecs/point10_record_v2.h"

#include <type_traits>

#include "codecs/absent_item.h"

namespace morlix {

namespace {

using point10_record_v2::Shape;

// The coders of a point's items, as members rather than pointers to their
// base: each call goes straight to the coder, and the compiler sees which
// it is. Reader and writer differ only in the coders' types.
template <bool kTime, bool kColour, bool kBytes, typename Base, typename Point, typename Time, typename Colour,
          typename Bytes>
class RecordItems {
 public:
  template <typename Coder>
  RecordItems(Coder* coder, U32 extra_bytes)
      : point_(coder), time_(coder), colour_(coder), bytes_(coder, extra_bytes) {}

  // Calls |step|(coder, place) for each item in item order, |places|
  // holding one place per item.
  template <typename Places, typename Step>
  void each(Places places, Step step) {
    // The index advances only for items the point has, so places are packed without gaps: with
    // colour but no time, colour takes place 1, not 2.
    U32 index = 0;
    step(point_, places[index++]);
    if constexpr (kTime) step(time_, places[index++]);
    if constexpr (kColour) step(colour_, places[index++]);
    if constexpr (kBytes) step(bytes_, places[index++]);
  }

  // The coder of the item at |index|, or null past the last item.
  Base* at(U32 index) {
    // The pointers lead to members of this object, so they last only as long as it does and must
    // not be deleted.
    Base* present[4] = {&point_, nullptr, nullptr, nullptr};
    U32 count = 1;
    if constexpr (kTime) present[count++] = &time_;
    if constexpr (kColour) present[count++] = &colour_;
    if constexpr (kBytes) present[count++] = &bytes_;
    return index < count ? present[index] : nullptr;
  }

 private:
  Point point_;
  ItemOrNone<kTime, Time> time_;
  ItemOrNone<kColour, Colour> colour_;
  ItemOrNone<kBytes, Bytes> bytes_;
};

template <bool kTime, bool kColour, bool kBytes>
class Point10RecordReader final : public LASreadPointCompressed {
 public:
  Point10RecordReader(ArithmeticDecoder* dec, U32 extra_bytes) : items_(dec, extra_bytes) {}

  void init(U8* const* items, U32& context) override {
    items_.each(items, [&context](auto& coder, U8* place) { coder.init(place, context); });
  }

  void read(U8* const* items, U32& context) override {
    items_.each(items, [&context](auto& coder, U8* place) { coder.read(place, context); });
  }

  LASreadItemCompressed* item(U32 index) override { return items_.at(index); }

 private:
  RecordItems<kTime, kColour, kBytes, LASreadItemCompressed, LASreadItemCompressed_POINT10_v2,
              LASreadItemCompressed_GPSTIME11_v2, LASreadItemCompressed_RGB12_v2, LASreadItemCompressed_BYTE_v2>
      items_;
};

template <bool kTime, bool kColour, bool kBytes>
class Point10RecordWriter final : public LASwritePointCompressed {
 public:
  Point10RecordWriter(ArithmeticEncoder* enc, U32 extra_bytes) : items_(enc, extra_bytes) {}

  void init(const U8* const* items, U32& context) override {
    items_.each(items, [&context](auto& coder, const U8* place) { coder.init(place, context); });
  }

  bool write(const U8* const* items, U32& context) override {
    bool written = true;
    // The coder is called before the && so that it runs even after an earlier item failed; with
    // the operands swapped, one failure would skip the remaining items.
    items_.each(items, [&](auto& coder, const U8* place) { written = coder.write(place, context) && written; });
    return written;
  }

  LASwriteItemCompressed* item(U32 index) override { return items_.at(index); }

 private:
  RecordItems<kTime, kColour, kBytes, LASwriteItemCompressed, LASwriteItemCompressed_POINT10_v2,
              LASwriteItemCompressed_GPSTIME11_v2, LASwriteItemCompressed_RGB12_v2, LASwriteItemCompressed_BYTE_v2>
      items_;
};

bool IsItem(const LASitem& item, LASitem::Type type, U16 size) {
  return item.type == type && item.size == size && item.version == 2;
}

template <template <bool, bool, bool> class Record, bool kTime, bool kColour, typename Base, typename Coder>
Base* NewRecordWithBytes(Coder* coder, U32 extra_bytes) {
  // Zero stands for no BYTE item, so a byte coder is never built with a size of 0.
  if (extra_bytes != 0) return new Record<kTime, kColour, true>(coder, extra_bytes);
  return new Record<kTime, kColour, false>(coder, 0);
}

// The record coder of the shape's items.
template <template <bool, bool, bool> class Record, typename Base, typename Coder>
Base* NewRecord(const Shape& shape, Coder* coder) {
  // Turns the runtime flags into template arguments: four cases here, each split in two by the
  // extra bytes, give eight instantiations per record type.
  const U32 n = shape.extra_bytes;
  if (shape.time && shape.colour) return NewRecordWithBytes<Record, true, true, Base>(coder, n);
  if (shape.time) return NewRecordWithBytes<Record, true, false, Base>(coder, n);
  if (shape.colour) return NewRecordWithBytes<Record, false, true, Base>(coder, n);
  return NewRecordWithBytes<Record, false, false, Base>(coder, n);
}

}  // namespace

namespace point10_record_v2 {

// Walks the list once, stepping past each optional item found in its turn. For POINT10, RGB12,
// GPSTIME11 the time test fails at index 1, colour moves on to 2, and the leftover time item makes
// 2 differ from 3, so the result is false. The shape may then be partly filled and counts only on
// true.
bool Matches(U32 num_items, const LASitem* items, Shape* shape) {
  *shape = Shape();
  U32 i = 0;
  // The count is tested first, so an empty list is never read.
  if (num_items == 0 || !IsItem(items[i++], LASitem::POINT10, point10_v2::kItemSize)) return false;
  if (i < num_items && IsItem(items[i], LASitem::GPSTIME11, gpstime11_v2::kItemSize)) {
    shape->time = true;
    i++;
  }
  if (i < num_items && IsItem(items[i], LASitem::RGB12, 6)) {
    shape->colour = true;
    i++;
  }
  // The size of this item varies, so it is taken from the item instead of being compared with a
  // constant; a size of 0 stays unconsumed and fails the match.
  if (i < num_items && items[i].type == LASitem::BYTE && items[i].version == 2 && items[i].size != 0) {
    shape->extra_bytes = items[i].size;
    i++;
  }
  return i == num_items;
}

}  // namespace point10_record_v2

LASreadPointCompressed* NewPoint10RecordReader(U32 num_items, const LASitem* items, ArithmeticDecoder* dec) {
  Shape shape;
  // The shape is used only after a match; the record is then made with new, and no pointer to it
  // is kept here.
  if (!point10_record_v2::Matches(num_items, items, &shape)) return nullptr;
  return NewRecord<Point10RecordReader, LASreadPointCompressed>(shape, dec);
}

LASwritePointCompressed* NewPoint10RecordWriter(U32 num_items, const LASitem* items, ArithmeticEncoder* enc) {
  Shape shape;
  if (!point10_record_v2::Matches(num_items, items, &shape)) return nullptr;
  return NewRecord<Point10RecordWriter, LASwritePointCompressed>(shape, enc);
}

}  // namespace morlix
