/*
 * Codes whole LAS 1.4 points, made of a core item with optional colour and optional extra bytes,
 * through one object that holds the item coders as members. The two factory functions at the end
 * have Matches turn the item list into a Shape, and a chain of templates turns the shape's
 * run-time values into template arguments that pick the record class. Within a record the core
 * goes first in every step, and the same context variable then passes to the colour and the extra
 * bytes. An item list that Matches refuses gives a null pointer.
 */
#include "codecs/layered_record.h"

#include <new>
#include <type_traits>

#include "codecs/absent_item.h"
#include "codecs/byte14.h"
#include "codecs/point14_v3.h"
#include "codecs/point14_v4.h"
#include "codecs/rgb14.h"

namespace morlix {

namespace {

using layered_record::Shape;

// The item coders of one version of the record.
template <bool kVersion4>
struct Coders {
  using CoreReader =
      std::conditional_t<kVersion4, LASreadItemCompressed_POINT14_v4, LASreadItemCompressed_POINT14_v3>;
  using CoreWriter =
      std::conditional_t<kVersion4, LASwriteItemCompressed_POINT14_v4, LASwriteItemCompressed_POINT14_v3>;
  using RgbReader = std::conditional_t<kVersion4, LASreadItemCompressed_RGB14_v4, LASreadItemCompressed_RGB14_v3>;
  using RgbWriter = std::conditional_t<kVersion4, LASwriteItemCompressed_RGB14_v4, LASwriteItemCompressed_RGB14_v3>;
  using NirReader =
      std::conditional_t<kVersion4, LASreadItemCompressed_RGBNIR14_v4, LASreadItemCompressed_RGBNIR14_v3>;
  using NirWriter =
      std::conditional_t<kVersion4, LASwriteItemCompressed_RGBNIR14_v4, LASwriteItemCompressed_RGBNIR14_v3>;
  using BytesReader =
      std::conditional_t<kVersion4, LASreadItemCompressed_BYTE14_v4, LASreadItemCompressed_BYTE14_v3>;
  using BytesWriter =
      std::conditional_t<kVersion4, LASwriteItemCompressed_BYTE14_v4, LASwriteItemCompressed_BYTE14_v3>;
};

// Colour: 0 none, 1 RGB14, 2 RGBNIR14.
template <U32 kColour, typename Rgb, typename Nir>
using ColourOrNone = std::conditional_t<kColour == 0, NoItem, std::conditional_t<kColour == 1, Rgb, Nir>>;

// The extra bytes follow the core and the colour.
template <U32 kColour>
constexpr U32 kBytesIndex = kColour != 0 ? 2 : 1;

// The coder of the item at |index| among a record's members; null past its
// items.
template <typename Item, U32 kColour, bool kBytes, typename Core, typename Colour, typename Bytes>
Item* ItemAt(U32 index, Core& core, Colour& colour, Bytes& bytes) {
  if (index == 0) return &core;
  // Without colour the extra bytes move up to index 1: a record of core and extra bytes gives its
  // bytes coder for 1 and null for 2, while one with colour gives the colour coder for 1.
  if constexpr (kColour != 0) {
    if (index == 1) return &colour;
  }
  if constexpr (kBytes) {
    if (index == kBytesIndex<kColour>) return &bytes;
  }
  return nullptr;
}

// The item coders are members, not pointers to their base: each call goes
// straight to the coder, and the compiler sees which it is.
template <bool kVersion4, U32 kColour, bool kBytes>
class LayeredRecordReader final : public LASreadPointCompressed {
  using C = Coders<kVersion4>;

 public:
  LayeredRecordReader(ArithmeticDecoder* dec, U32 extra_bytes, U32 selective)
      : core_(dec, selective), colour_(dec, selective), bytes_(dec, extra_bytes, selective) {}

  // Every item reads the byte counts of its layers before any loads them,
  // in item order, as the layers are stored.
  void init(U8* const* items, U32& context) override {
    core_.readLayerSizes();
    if constexpr (kColour != 0) colour_.readLayerSizes();
    if constexpr (kBytes) bytes_.readLayerSizes();
    // The core starts first because it hands the scanner channel to the other coders through the
    // context variable. After a failure the && skips the remaining coders, so the record is then
    // only partly started.
    bool loaded = core_.init(items[0], context);
    if constexpr (kColour != 0) loaded = loaded && colour_.init(items[1], context);
    if constexpr (kBytes) loaded = loaded && bytes_.init(items[kBytesIndex<kColour>], context);
    // A false from a coder's init becomes an exception here, since this init returns nothing;
    // LayeredInput::load, for one, reports exhausted memory that way.
    if (!loaded) throw std::bad_alloc();
  }

  void read(U8* const* items, U32& context) override {
    core_.read(items[0], context);
    if constexpr (kColour != 0) colour_.read(items[1], context);
    if constexpr (kBytes) bytes_.read(items[kBytesIndex<kColour>], context);
  }

  LASreadItemCompressed* item(U32 index) override {
    return ItemAt<LASreadItemCompressed, kColour, kBytes>(index, core_, colour_, bytes_);
  }

 private:
  typename C::CoreReader core_;
  ColourOrNone<kColour, typename C::RgbReader, typename C::NirReader> colour_;
  ItemOrNone<kBytes, typename C::BytesReader> bytes_;
};

template <bool kVersion4, U32 kColour, bool kBytes>
class LayeredRecordWriter final : public LASwritePointCompressed {
  using C = Coders<kVersion4>;

 public:
  // The unnamed last parameter gives the writer the same argument list as the reader, so that
  // NewRecordWithBytes can construct either.
  LayeredRecordWriter(ArithmeticEncoder* enc, U32 extra_bytes, U32 /*selective*/)
      : core_(enc), colour_(enc), bytes_(enc, extra_bytes) {}

  void init(const U8* const* items, U32& context) override {
    core_.init(items[0], context);
    if constexpr (kColour != 0) colour_.init(items[1], context);
    if constexpr (kBytes) bytes_.init(items[kBytesIndex<kColour>], context);
  }

  bool write(const U8* const* items, U32& context) override {
    bool written = core_.write(items[0], context);
    // The coder's call stands before the && so that it runs even when an earlier item was refused;
    // with the operands swapped, a refusal would leave the later items without this point.
    if constexpr (kColour != 0) written = colour_.write(items[1], context) && written;
    if constexpr (kBytes) written = bytes_.write(items[kBytesIndex<kColour>], context) && written;
    return written;
  }

  LASwriteItemCompressed* item(U32 index) override {
    return ItemAt<LASwriteItemCompressed, kColour, kBytes>(index, core_, colour_, bytes_);
  }

 private:
  typename C::CoreWriter core_;
  ColourOrNone<kColour, typename C::RgbWriter, typename C::NirWriter> colour_;
  ItemOrNone<kBytes, typename C::BytesWriter> bytes_;
};

template <template <bool, U32, bool> class Record, bool kVersion4, U32 kColour, typename Base, typename Coder>
Base* NewRecordWithBytes(Coder* coder, U32 extra_bytes, U32 selective) {
  // Only the presence of extra bytes selects the class; their number stays a run-time argument, so
  // records with 2 and with 5 extra bytes share one class.
  if (extra_bytes != 0) return new Record<kVersion4, kColour, true>(coder, extra_bytes, selective);
  return new Record<kVersion4, kColour, false>(coder, 0, selective);
}

template <template <bool, U32, bool> class Record, bool kVersion4, typename Base, typename Coder>
Base* NewRecordOfVersion(const Shape& shape, Coder* coder, U32 selective) {
  const U32 n = shape.extra_bytes;
  // The two flags become the colour argument 0, 1 or 2; nir counts only when colour is set.
  if (!shape.colour) return NewRecordWithBytes<Record, kVersion4, 0, Base>(coder, n, selective);
  if (!shape.nir) return NewRecordWithBytes<Record, kVersion4, 1, Base>(coder, n, selective);
  return NewRecordWithBytes<Record, kVersion4, 2, Base>(coder, n, selective);
}

// The record coder of the shape's items.
template <template <bool, U32, bool> class Record, typename Base, typename Coder>
Base* NewRecord(const Shape& shape, Coder* coder, U32 selective) {
  if (shape.version4) return NewRecordOfVersion<Record, true, Base>(shape, coder, selective);
  return NewRecordOfVersion<Record, false, Base>(shape, coder, selective);
}

bool IsItem(const LASitem& item, LASitem::Type type, U16 size, U16 version) {
  return item.type == type && item.size == size && item.version == version;
}

}  // namespace

namespace layered_record {

// Claims items from the front, with i at the next unclaimed one: the core, then at most one colour
// item, then at most one extra-byte item. POINT14 of 30 bytes, RGBNIR14 of 8 and BYTE14 of 4, all
// version 4, leave i at 3 with colour and nir set and extra_bytes 4. On false the shape may be
// partly filled and must not be used.
bool Matches(U32 num_items, const LASitem* items, Shape* shape) {
  *shape = Shape();
  if (num_items == 0 || items[0].type != LASitem::POINT14) return false;
  // The core's version binds the whole list: an item of another version is never claimed, so a
  // mixture of 3 and 4 is refused.
  const U16 version = items[0].version;
  if (version != 3 && version != 4) return false;
  shape->version4 = version == 4;
  U32 i = 0;
  if (!IsItem(items[i++], LASitem::POINT14, 30, version)) return false;
  if (i < num_items && (IsItem(items[i], LASitem::RGB14, 6, version) || IsItem(items[i], LASitem::RGBNIR14, 8, version))) {
    shape->colour = true;
    shape->nir = items[i].type == LASitem::RGBNIR14;
    i++;
  }
  // An extra-byte item of size 0 stays unclaimed, because extra_bytes 0 in the shape already means
  // that there is no such item.
  if (i < num_items && items[i].type == LASitem::BYTE14 && items[i].version == version && items[i].size != 0) {
    shape->extra_bytes = items[i].size;
    i++;
  }
  // Any item left over, such as a wave packet or a colour item behind the extra bytes, keeps i
  // below num_items and refuses the list.
  return i == num_items;
}

}  // namespace layered_record

LASreadPointCompressed* NewLayeredRecordReader(U32 num_items, const LASitem* items, ArithmeticDecoder* dec,
                                               U32 selective) {
  Shape shape;
  if (!layered_record::Matches(num_items, items, &shape)) return nullptr;
  // The record is created with new and returned as a plain pointer, so the caller has to delete
  // it, which the virtual destructor of the base allows.
  return NewRecord<LayeredRecordReader, LASreadPointCompressed>(shape, dec, selective);
}

LASwritePointCompressed* NewLayeredRecordWriter(U32 num_items, const LASitem* items, ArithmeticEncoder* enc) {
  Shape shape;
  if (!layered_record::Matches(num_items, items, &shape)) return nullptr;
  return NewRecord<LayeredRecordWriter, LASwritePointCompressed>(shape, enc, 0);
}

}  // namespace morlix
