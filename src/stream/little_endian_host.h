// Byte-order operations for a little-endian host, added on top of a stream
// class that provides the byte operations. Little-endian values are copied
// unchanged; big-endian values are reversed through a scratch buffer.
#ifndef MORLIX_STREAM_LITTLE_ENDIAN_HOST_H_
#define MORLIX_STREAM_LITTLE_ENDIAN_HOST_H_

#include "types.h"

namespace morlix {

template <class Stream>
class LittleEndianHostIn : public Stream {
 public:
  using Stream::Stream;

  void read16LE(U8* bytes) final { Stream::readBytes(bytes, 2); }
  void read32LE(U8* bytes) final { Stream::readBytes(bytes, 4); }
  void read64LE(U8* bytes) final { Stream::readBytes(bytes, 8); }
  void read16BE(U8* bytes) final { readReversed(bytes, 2); }
  void read32BE(U8* bytes) final { readReversed(bytes, 4); }
  void read64BE(U8* bytes) final { readReversed(bytes, 8); }

 private:
  void readReversed(U8* bytes, U32 size) {
    Stream::readBytes(swapped_, size);
    for (U32 i = 0; i < size; i++) bytes[i] = swapped_[size - 1 - i];
  }
  U8 swapped_[8];
};

template <class Stream>
class LittleEndianHostOut : public Stream {
 public:
  using Stream::Stream;

  bool write16LE(const U8* bytes) final { return Stream::writeBytes(bytes, 2); }
  bool write32LE(const U8* bytes) final { return Stream::writeBytes(bytes, 4); }
  bool write64LE(const U8* bytes) final { return Stream::writeBytes(bytes, 8); }
  bool write16BE(const U8* bytes) final { return writeReversed(bytes, 2); }
  bool write32BE(const U8* bytes) final { return writeReversed(bytes, 4); }
  bool write64BE(const U8* bytes) final { return writeReversed(bytes, 8); }

 private:
  bool writeReversed(const U8* bytes, U32 size) {
    for (U32 i = 0; i < size; i++) swapped_[i] = bytes[size - 1 - i];
    return Stream::writeBytes(swapped_, size);
  }
  U8 swapped_[8];
};

}  // namespace morlix

#endif  // MORLIX_STREAM_LITTLE_ENDIAN_HOST_H_
