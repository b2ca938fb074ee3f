// How the points of a chunk are staged in memory between the caller's item
// places and the coders on worker threads: one place per item. The LAS 1.4
// core is staged as the fields of the point record it is coded from that it
// owns, each place aligned for that record; every other item is staged in its on-disk form, so a
// point without that core is staged as its LAS point record, and runs of
// records move in and out of the staged chunk in one copy.
#ifndef MORLIX_POINTS_ITEM_PLACES_H_
#define MORLIX_POINTS_ITEM_PLACES_H_

#include <vector>

#include "codecs/las_item.h"
#include "points/plain_point_copy.h"
#include "types.h"

namespace morlix {

// Copies a staged point into the caller's items; |extra| is the size of
// the point's item of extra bytes.
using ScatterPoint = void (*)(U8* const* items, const U8* staged, U32 extra);
// Copies the caller's items into a staged point, as ScatterPoint's mirror.
using GatherPoint = void (*)(const U8* const* items, U8* staged, U32 extra);

class ItemPlaces {
 public:
  ItemPlaces(U32 num_items, const LASitem* items);

  // Bytes of one staged point.
  U32 stride() const { return stride_; }
  // Whether a staged point is the point's LAS record, byte for byte.
  bool is_record() const { return is_record_; }
  // Pointers to the places of the staged point at |staged|.
  void places(U8* staged, U8** out) const;
  // Copies the caller's items into the staged point.
  void gather(const U8* const* items, U8* staged) const {
    if (gather_point_ != nullptr) {
      gather_point_(items, staged, extra_);
    } else {
      gather_items(items, staged);
    }
  }
  // Whether records_of() can turn staged points into their LAS records.
  bool makes_records() const { return is_record_ || make_record_ != nullptr; }
  // The LAS point records of |count| staged points from |staged| on, one
  // after another at |records|: the bytes a plain LAS file holds for them,
  // the LAS 1.4 core with the reader's point type.
  void records_of(const U8* staged, U32 count, U8* records) const;
  // Copies a staged point into the caller's items. The caller's choice of
  // extended_point_type stays: the coders carry it, they do not decode it.
  void scatter(const U8* staged, U8* const* items) const {
    if (scatter_point_ != nullptr) {
      scatter_point_(items, staged, extra_);
    } else {
      scatter_items(staged, items);
    }
  }

 private:
  void scatter_items(const U8* staged, U8* const* items) const;
  void gather_items(const U8* const* items, U8* staged) const;

  // One item's place in the staged point. Kept together: the caller's
  // thread scatters every point it is handed from a chunk in memory.
  struct Place {
    U32 offset;
    U32 copy_size;
    bool point14;
  };

  U32 stride_ = 0;
  bool is_record_ = true;
  std::vector<Place> places_;
  // A staged point whose items are those of a point format goes to and
  // from its places in one routine of fixed-size copies each; |extra_| is
  // the size of its item of extra bytes.
  ScatterPoint scatter_point_ = nullptr;
  GatherPoint gather_point_ = nullptr;
  U32 extra_ = 0;
  // A staged LAS 1.4 point of such items into its record.
  void (*make_record_)(const U8* staged, U8* record, U32 extra) = nullptr;
  U32 record_size_ = 0;
};

}  // namespace morlix

#endif  // MORLIX_POINTS_ITEM_PLACES_H_
