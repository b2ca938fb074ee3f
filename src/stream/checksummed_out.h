// Byte output that passes everything on to another stream and keeps the
// CRC-32C of the bytes written since it was last taken: the point writer
// takes the checksum of each chunk as the chunk's coders write it.
#ifndef MORLIX_STREAM_CHECKSUMMED_OUT_H_
#define MORLIX_STREAM_CHECKSUMMED_OUT_H_

#include "stream/bytestream_out.h"
#include "stream/crc32c.h"

namespace morlix {

class ChecksummedStreamOut final : public ByteStreamOut {
 public:
  // |target| is not owned and must outlive this stream's use.
  explicit ChecksummedStreamOut(ByteStreamOut* target) : target_(target) {}

  // The CRC-32C of the bytes written since the last call; starts afresh.
  U32 take_checksum() {
    const U32 crc = crc_;
    crc_ = 0;
    return crc;
  }

  bool writeByte(U8 byte) override {
    crc_ = Crc32c(crc_, &byte, 1);
    return target_->writeByte(byte);
  }
  bool writeBytes(const U8* bytes, U32 num_bytes) override {
    crc_ = Crc32c(crc_, bytes, num_bytes);
    return target_->writeBytes(bytes, num_bytes);
  }
  // The host is little-endian: a value's bytes are stored as they are.
  bool write16LE(const U8* bytes) override { return writeBytes(bytes, 2); }
  bool write32LE(const U8* bytes) override { return writeBytes(bytes, 4); }
  bool write64LE(const U8* bytes) override { return writeBytes(bytes, 8); }
  bool write16BE(const U8* bytes) override { return writeReversed(bytes, 2); }
  bool write32BE(const U8* bytes) override { return writeReversed(bytes, 4); }
  bool write64BE(const U8* bytes) override { return writeReversed(bytes, 8); }
  bool canSeek() override { return target_->canSeek(); }
  I64 position() override { return target_->position(); }
  bool seekTo(I64 position) override { return target_->seekTo(position); }
  bool seekToEnd() override { return target_->seekToEnd(); }
  const char* failure() const override { return target_->failure(); }

 private:
  bool writeReversed(const U8* bytes, U32 size) {
    U8 swapped[8];
    for (U32 i = 0; i < size; i++) swapped[i] = bytes[size - 1 - i];
    return writeBytes(swapped, size);
  }

  ByteStreamOut* target_;
  U32 crc_ = 0;
};

}  // namespace morlix

#endif  // MORLIX_STREAM_CHECKSUMMED_OUT_H_
