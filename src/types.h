// Scalar types and small helpers shared by every internal layer.
#ifndef MORLIX_TYPES_H_
#define MORLIX_TYPES_H_

#include <cstdint>

namespace morlix {

using U8 = std::uint8_t;
using U16 = std::uint16_t;
using U32 = std::uint32_t;
using U64 = std::uint64_t;
using I8 = std::int8_t;
using I16 = std::int16_t;
using I32 = std::int32_t;
using I64 = std::int64_t;
using F32 = float;
using F64 = double;
using BOOL = std::int32_t;

constexpr I32 I32_MIN = INT32_MIN;
constexpr I32 I32_MAX = INT32_MAX;
constexpr U32 U32_MAX = UINT32_MAX;

// Thrown by input streams when the requested bytes are not all available.
constexpr int kEndOfInput = -1;
// Thrown by the arithmetic decoder (and the point reader) on data that
// cannot have been produced by the encoder.
constexpr int kCorruptData = 4711;

}  // namespace morlix

#ifdef NDEBUG
#define MORLIX_DCHECK(condition) ((void)0)
#else
#include <cassert>
#define MORLIX_DCHECK(condition) assert(condition)
#endif

#endif  // MORLIX_TYPES_H_
