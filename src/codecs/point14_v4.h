// POINT14 item codec, version 4: version 3 (point14_v3.h) except that the
// core hands the point's scanner channel to the later items of every
// point, not only of a point that switches channel, so that their coders
// always work in the context of the point's own channel. The layer bytes
// differ from version 3 only where those later items' contexts do.
#ifndef MORLIX_CODECS_POINT14_V4_H_
#define MORLIX_CODECS_POINT14_V4_H_

#include "codecs/point14_v3.h"

namespace morlix {

class LASwriteItemCompressed_POINT14_v4 : public LASwriteItemCompressed_POINT14_v3 {
 public:
  explicit LASwriteItemCompressed_POINT14_v4(ArithmeticEncoder* enc)  // not owned
      : LASwriteItemCompressed_POINT14_v3(enc, true) {}
};

class LASreadItemCompressed_POINT14_v4 : public LASreadItemCompressed_POINT14_v3 {
 public:
  LASreadItemCompressed_POINT14_v4(ArithmeticDecoder* dec, U32 selective)  // not owned
      : LASreadItemCompressed_POINT14_v3(dec, selective, true) {}
};

}  // namespace morlix

#endif  // MORLIX_CODECS_POINT14_V4_H_
