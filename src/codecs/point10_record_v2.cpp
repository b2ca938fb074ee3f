#include "codecs/point10_record_v2.h"

#include <type_traits>

namespace morlix {

namespace {

using point10_record_v2::Shape;

// Stands for an item the point does not have: takes any coder's arguments
// and holds nothing.
struct NoItem {
  template <typename... Args>
  explicit NoItem(Args&&... /*args*/) {}
};

template <bool kHas, typename Coder>
using ItemOrNone = typename std::conditional<kHas, Coder, NoItem>::type;

// Where each optional item lies among the point's items.
template <bool kTime, bool kColour>
struct ItemIndices {
  static constexpr U32 kTimeIndex = 1;
  static constexpr U32 kColourIndex = 1 + (kTime ? 1 : 0);
  static constexpr U32 kBytesIndex = kColourIndex + (kColour ? 1 : 0);
};

// The item coders are members, not pointers to their base: each call goes
// straight to the coder, and the compiler sees which it is.
template <bool kTime, bool kColour, bool kBytes>
class Point10RecordReader final : public LASreadPointCompressed {
  using Indices = ItemIndices<kTime, kColour>;

 public:
  Point10RecordReader(ArithmeticDecoder* dec, U32 extra_bytes)
      : point_(dec), time_(dec), colour_(dec), bytes_(dec, extra_bytes) {}

  void init(U8* const* items, U32& context) override {
    point_.init(items[0], context);
    if constexpr (kTime) time_.init(items[Indices::kTimeIndex], context);
    if constexpr (kColour) colour_.init(items[Indices::kColourIndex], context);
    if constexpr (kBytes) bytes_.init(items[Indices::kBytesIndex], context);
  }

  void read(U8* const* items, U32& context) override {
    point_.read(items[0], context);
    if constexpr (kTime) time_.read(items[Indices::kTimeIndex], context);
    if constexpr (kColour) colour_.read(items[Indices::kColourIndex], context);
    if constexpr (kBytes) bytes_.read(items[Indices::kBytesIndex], context);
  }

  LASreadItemCompressed* item(U32 index) override {
    if (index == 0) return &point_;
    if constexpr (kTime) {
      if (index == Indices::kTimeIndex) return &time_;
    }
    if constexpr (kColour) {
      if (index == Indices::kColourIndex) return &colour_;
    }
    if constexpr (kBytes) {
      if (index == Indices::kBytesIndex) return &bytes_;
    }
    return nullptr;
  }

 private:
  LASreadItemCompressed_POINT10_v2 point_;
  ItemOrNone<kTime, LASreadItemCompressed_GPSTIME11_v2> time_;
  ItemOrNone<kColour, LASreadItemCompressed_RGB12_v2> colour_;
  ItemOrNone<kBytes, LASreadItemCompressed_BYTE_v2> bytes_;
};

template <bool kTime, bool kColour, bool kBytes>
class Point10RecordWriter final : public LASwritePointCompressed {
  using Indices = ItemIndices<kTime, kColour>;

 public:
  Point10RecordWriter(ArithmeticEncoder* enc, U32 extra_bytes)
      : point_(enc), time_(enc), colour_(enc), bytes_(enc, extra_bytes) {}

  void init(const U8* const* items, U32& context) override {
    point_.init(items[0], context);
    if constexpr (kTime) time_.init(items[Indices::kTimeIndex], context);
    if constexpr (kColour) colour_.init(items[Indices::kColourIndex], context);
    if constexpr (kBytes) bytes_.init(items[Indices::kBytesIndex], context);
  }

  bool write(const U8* const* items, U32& context) override {
    bool written = point_.write(items[0], context);
    if constexpr (kTime) written = time_.write(items[Indices::kTimeIndex], context) && written;
    if constexpr (kColour) written = colour_.write(items[Indices::kColourIndex], context) && written;
    if constexpr (kBytes) written = bytes_.write(items[Indices::kBytesIndex], context) && written;
    return written;
  }

  LASwriteItemCompressed* item(U32 index) override {
    if (index == 0) return &point_;
    if constexpr (kTime) {
      if (index == Indices::kTimeIndex) return &time_;
    }
    if constexpr (kColour) {
      if (index == Indices::kColourIndex) return &colour_;
    }
    if constexpr (kBytes) {
      if (index == Indices::kBytesIndex) return &bytes_;
    }
    return nullptr;
  }

 private:
  LASwriteItemCompressed_POINT10_v2 point_;
  ItemOrNone<kTime, LASwriteItemCompressed_GPSTIME11_v2> time_;
  ItemOrNone<kColour, LASwriteItemCompressed_RGB12_v2> colour_;
  ItemOrNone<kBytes, LASwriteItemCompressed_BYTE_v2> bytes_;
};

bool IsItem(const LASitem& item, LASitem::Type type, U16 size) {
  return item.type == type && item.size == size && item.version == 2;
}

template <template <bool, bool, bool> class Record, bool kTime, bool kColour, typename Base, typename Coder>
Base* NewRecordWithBytes(Coder* coder, U32 extra_bytes) {
  if (extra_bytes != 0) return new Record<kTime, kColour, true>(coder, extra_bytes);
  return new Record<kTime, kColour, false>(coder, 0);
}

// The record coder of the shape's items.
template <template <bool, bool, bool> class Record, typename Base, typename Coder>
Base* NewRecord(const Shape& shape, Coder* coder) {
  const U32 n = shape.extra_bytes;
  if (shape.time && shape.colour) return NewRecordWithBytes<Record, true, true, Base>(coder, n);
  if (shape.time) return NewRecordWithBytes<Record, true, false, Base>(coder, n);
  if (shape.colour) return NewRecordWithBytes<Record, false, true, Base>(coder, n);
  return NewRecordWithBytes<Record, false, false, Base>(coder, n);
}

}  // namespace

namespace point10_record_v2 {

bool Matches(U32 num_items, const LASitem* items, Shape* shape) {
  *shape = Shape();
  U32 i = 0;
  if (num_items == 0 || !IsItem(items[i++], LASitem::POINT10, point10_v2::kItemSize)) return false;
  if (i < num_items && IsItem(items[i], LASitem::GPSTIME11, gpstime11_v2::kItemSize)) {
    shape->time = true;
    i++;
  }
  if (i < num_items && IsItem(items[i], LASitem::RGB12, 6)) {
    shape->colour = true;
    i++;
  }
  if (i < num_items && items[i].type == LASitem::BYTE && items[i].version == 2 && items[i].size != 0) {
    shape->extra_bytes = items[i].size;
    i++;
  }
  return i == num_items;
}

}  // namespace point10_record_v2

LASreadPointCompressed* NewPoint10RecordReader(U32 num_items, const LASitem* items, ArithmeticDecoder* dec) {
  Shape shape;
  if (!point10_record_v2::Matches(num_items, items, &shape)) return nullptr;
  return NewRecord<Point10RecordReader, LASreadPointCompressed>(shape, dec);
}

LASwritePointCompressed* NewPoint10RecordWriter(U32 num_items, const LASitem* items, ArithmeticEncoder* enc) {
  Shape shape;
  if (!point10_record_v2::Matches(num_items, items, &shape)) return nullptr;
  return NewRecord<Point10RecordWriter, LASwritePointCompressed>(shape, enc);
}

}  // namespace morlix
