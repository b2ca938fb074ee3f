// CRC-32C (the Castagnoli polynomial, reflected, as iSCSI and ext4 use it):
// the checksum of every stored chunk and of the chunk table.
#ifndef MORLIX_STREAM_CRC32C_H_
#define MORLIX_STREAM_CRC32C_H_

#include <cstddef>

#include "types.h"

namespace morlix {

// The CRC-32C of |size| bytes at |bytes| continued from |crc|, the CRC of
// the bytes before them (0 for none): Crc32c(Crc32c(0, a), b) is the CRC of
// a followed by b. Crc32c(0, "123456789") is 0xE3069283.
U32 Crc32c(U32 crc, const U8* bytes, size_t size);
// The same by tables on any processor; Crc32c uses the processor's own
// instruction where it has one.
U32 Crc32cByTables(U32 crc, const U8* bytes, size_t size);

}  // namespace morlix

#endif  // MORLIX_STREAM_CRC32C_H_
