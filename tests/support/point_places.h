// A point record with one place per item, bound the way the handle binds
// them: the LAS 1.0-1.4 cores to the record itself, colour, wave packet and
// extra bytes to their fields.
#ifndef MORLIX_TESTS_SUPPORT_POINT_PLACES_H_
#define MORLIX_TESTS_SUPPORT_POINT_PLACES_H_

#include <vector>

#include "codecs/las_item.h"
#include "morlix.h"
#include "types.h"

namespace morlix_test {

// Binds one pointer per item to storage inside this object: the constructor sizes the extra bytes
// first, then calls PlaceOf for each item in order, so places()[i] belongs to items[i].
class PointPlaces {
 public:
  PointPlaces(const morlix::LASitem* items, morlix::U32 count) {
    morlix::U32 extra = 0;
    for (morlix::U32 i = 0; i < count; i++) {
      // The total must be known before any place is taken, because resizing the vector afterwards
      // could move its bytes and leave the stored pointers dangling.
      if (items[i].type == morlix::LASitem::BYTE || items[i].type == morlix::LASitem::BYTE14) extra += items[i].size;
    }
    extra_bytes_.assign(extra, 0);
    point_.extra_bytes = extra_bytes_.data();
    point_.num_extra_bytes = static_cast<morlix_I32>(extra);
    point_.extended_point_type = 1;
    morlix::U32 extra_at = 0;
    for (morlix::U32 i = 0; i < count; i++) places_.push_back(PlaceOf(items[i], &extra_at));
  }
  // A copy's places would still point into the source object, so copying is ruled out.
  PointPlaces(const PointPlaces&) = delete;
  PointPlaces& operator=(const PointPlaces&) = delete;

  morlix::U8* const* places() const { return places_.data(); }
  morlix_point_struct& point() { return point_; }

 private:
  morlix::U8* PlaceOf(const morlix::LASitem& item, morlix::U32* extra_at) {
    switch (item.type) {
      case morlix::LASitem::GPSTIME11:
        return reinterpret_cast<morlix::U8*>(&point_.gps_time);
      case morlix::LASitem::RGB12:
      case morlix::LASitem::RGB14:
      case morlix::LASitem::RGBNIR14:
        return reinterpret_cast<morlix::U8*>(point_.rgb);
      case morlix::LASitem::WAVEPACKET13:
      case morlix::LASitem::WAVEPACKET14:
        return point_.wave_packet;
      case morlix::LASitem::BYTE:
      case morlix::LASitem::BYTE14: {
        // Several byte items lie one after another: sizes 2 and 3 give a total of 5 and places at
        // offsets 0 and 2.
        morlix::U8* place = extra_bytes_.data() + *extra_at;
        *extra_at += item.size;
        return place;
      }
      default:
        // The remaining types are point cores, which start at X.
        return reinterpret_cast<morlix::U8*>(&point_.X);
    }
  }

  morlix_point_struct point_{};
  std::vector<morlix::U8> extra_bytes_;
  std::vector<morlix::U8*> places_;
};

}  // namespace morlix_test

#endif  // MORLIX_TESTS_SUPPORT_POINT_PLACES_H_
