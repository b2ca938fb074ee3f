// What the spatial index needs of a point reader: moving it so that the next
// read delivers a given point.
#ifndef MORLIX_INDEX_POINT_SEEKER_H_
#define MORLIX_INDEX_POINT_SEEKER_H_

#include "types.h"

namespace morlix {

class PointSeeker {
 public:
  virtual ~PointSeeker() = default;
  // |current| is the index the next read would deliver; afterwards the next
  // read delivers |target|. False when the reader could not move.
  virtual bool seek(U32 current, U32 target) = 0;
};

}  // namespace morlix

#endif  // MORLIX_INDEX_POINT_SEEKER_H_
