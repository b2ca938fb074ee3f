// How both GPS time coders (the GPSTIME11 item and the GPS time layer of the
// LAS 1.4 core) code a difference against the difference stored for the
// time sequence in use: the multiplier symbols 0-510, which multiple of the
// stored difference each predicts, in which context of the integer
// compressor, and when the stored difference counts as missed. The symbols
// above 510 and the model without a stored difference differ between the
// two coders and stay with each.
//
// These values are part of the compressed format.
#ifndef MORLIX_CODECS_GPS_TIME_MULTIPLES_H_
#define MORLIX_CODECS_GPS_TIME_MULTIPLES_H_

#include "types.h"

namespace morlix {

namespace gps_time {

constexpr U32 kMultiNone = 0;        // difference without prediction
constexpr U32 kMultiOne = 1;         // about the stored difference
constexpr U32 kMultiLimit = 500;     // 2-499: that multiple; 500: 500 or more
constexpr U32 kMultiMinusTen = 510;  // 501-509: -1 to -9; 510: -10 or less

// Contexts of the integer compressor.
constexpr U32 kContextFirstDifference = 0;
constexpr U32 kContextOne = 1;
constexpr U32 kContextSmallMultiple = 2;
constexpr U32 kContextLargeMultiple = 3;
constexpr U32 kContextHugeMultiple = 4;
constexpr U32 kContextNegativeMultiple = 5;
constexpr U32 kContextHugeNegative = 6;
constexpr U32 kContextNone = 7;
constexpr U32 kContextHighWord = 8;
constexpr U32 kContexts = 9;

// A stored difference that misses this many codes in a row is replaced.
constexpr I32 kMissesBeforeReplace = 4;

// The symbol that codes a difference near |multiple| times the stored one.
inline U32 SymbolOfMultiple(I32 multiple) {
  if (multiple == 1) return kMultiOne;
  if (multiple > 1) return multiple < static_cast<I32>(kMultiLimit) ? static_cast<U32>(multiple) : kMultiLimit;
  if (multiple < 0) return multiple > -10 ? static_cast<U32>(static_cast<I32>(kMultiLimit) - multiple) : kMultiMinusTen;
  return kMultiNone;
}

// How a difference coded with a symbol of 0-510 is predicted: |multiple|
// times the stored difference, in |context|; |miss| tells that the stored
// difference missed it.
struct MultipleCoding {
  I32 multiple;
  U32 context;
  bool miss;
};

// One decision per symbol, then one call of the integer coder for all of
// them: a call per kind of symbol would be six copies of the coder's code.
inline MultipleCoding CodingOfSymbol(U32 symbol) {
  if (symbol == kMultiOne) return {1, kContextOne, false};
  if (symbol == kMultiNone) return {0, kContextNone, true};
  if (symbol < kMultiLimit) {
    return {static_cast<I32>(symbol), symbol < 10 ? kContextSmallMultiple : kContextLargeMultiple, false};
  }
  if (symbol == kMultiLimit) return {static_cast<I32>(kMultiLimit), kContextHugeMultiple, true};
  if (symbol < kMultiMinusTen) {
    return {static_cast<I32>(kMultiLimit) - static_cast<I32>(symbol), kContextNegativeMultiple, false};
  }
  return {-10, kContextHugeNegative, true};
}

}  // namespace gps_time

}  // namespace morlix

#endif  // MORLIX_CODECS_GPS_TIME_MULTIPLES_H_
