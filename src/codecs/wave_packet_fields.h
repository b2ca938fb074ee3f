// The 28 bytes behind a wave packet's descriptor index, as aligned integers.
// A wave packet item is 29 packed bytes: the descriptor index, then the
// offset of the waveform samples (U64), their size in bytes (U32), the
// return point location and the direction vector X(t), Y(t), Z(t) (four
// F32). The coders handle the F32 fields as their 32-bit patterns.
#ifndef MORLIX_CODECS_WAVE_PACKET_FIELDS_H_
#define MORLIX_CODECS_WAVE_PACKET_FIELDS_H_

#include "codecs/item_bytes.h"
#include "types.h"

namespace morlix {

struct WavePacketFields {
  U64 offset = 0;
  U32 packet_size = 0;
  U32 return_point = 0;  // bit pattern of the F32
  U32 x_t = 0;           // bit pattern of the F32
  U32 y_t = 0;           // bit pattern of the F32
  U32 z_t = 0;           // bit pattern of the F32
};

// Reads the fields from |bytes|, which points at byte 1 of a 29-byte packet
// (just after the descriptor index); the bytes need no alignment.
inline WavePacketFields& unpack_wave_packet(const U8* bytes, WavePacketFields& out) {
  out.offset = LoadU64(bytes);
  out.packet_size = LoadU32(bytes + 8);
  out.return_point = LoadU32(bytes + 12);
  out.x_t = LoadU32(bytes + 16);
  out.y_t = LoadU32(bytes + 20);
  out.z_t = LoadU32(bytes + 24);
  return out;
}

// The inverse: stores |fields| into the 28 bytes at |bytes|.
inline void pack_wave_packet(const WavePacketFields& fields, U8* bytes) {
  StoreU64(bytes, fields.offset);
  StoreU32(bytes + 8, fields.packet_size);
  StoreU32(bytes + 12, fields.return_point);
  StoreU32(bytes + 16, fields.x_t);
  StoreU32(bytes + 20, fields.y_t);
  StoreU32(bytes + 24, fields.z_t);
}

}  // namespace morlix

#endif  // MORLIX_CODECS_WAVE_PACKET_FIELDS_H_
