// Sizes and identifiers of the LAS container. These values are on disk;
// never change them.
#ifndef MORLIX_LAS_LAS_FORMAT_H_
#define MORLIX_LAS_LAS_FORMAT_H_

#include "types.h"

namespace morlix {

// Standard header sizes: LAS 1.0 to 1.2, 1.3, and 1.4.
constexpr U32 kHeaderSize12 = 227;
constexpr U32 kHeaderSize13 = 235;
constexpr U32 kHeaderSize14 = 375;

inline U32 StandardHeaderSize(U8 version_minor) {
  return version_minor >= 4 ? kHeaderSize14 : version_minor == 3 ? kHeaderSize13 : kHeaderSize12;
}

// Bytes of a VLR header in front of its payload.
constexpr U32 kVlrHeaderSize = 54;

// The compression VLR.
constexpr const char* kCompressionUserId = "morlix encoded";
constexpr U16 kCompressionRecordId = 22204;

// The extra-bytes VLR, and the user id of the GeoTIFF and WKT VLRs.
constexpr const char* kExtraBytesUserId = "LASF_Spec";
constexpr U16 kExtraBytesRecordId = 4;
constexpr const char* kProjectionUserId = "LASF_Projection";

// Offsets that closing a writer rewrites from the inventory.
constexpr I64 kPointCountOffset = 107;
constexpr I64 kBoundsOffset = 179;
constexpr I64 kExtendedPointCountOffset = 247;
// The LAS 1.4 fields of the first EVLR's position (U64) and the EVLR count
// (U32) that follows it.
constexpr I64 kEvlrStartOffset = 235;
constexpr U32 kEvlrHeaderSize = 60;

}  // namespace morlix

#endif  // MORLIX_LAS_LAS_FORMAT_H_
