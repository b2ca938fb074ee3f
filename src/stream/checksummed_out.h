// Byte output that passes everything on to another stream and keeps the
// CRC-32C of the bytes written since it was last taken: the point writer
// takes the checksum of each chunk as the chunk's coders write it.
#ifndef MORLIX_STREAM_CHECKSUMMED_OUT_H_
#define MORLIX_STREAM_CHECKSUMMED_OUT_H_

#include "stream/bytestream_out.h"
#include "stream/crc32c.h"
#include "stream/little_endian_host.h"

namespace morlix {

// The byte operations; the byte-order ones come from LittleEndianHostOut.
class ChecksummingOut : public ByteStreamOut {
 public:
  // |target| is not owned and must outlive this stream's use.
  explicit ChecksummingOut(ByteStreamOut* target) : target_(target) {}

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
  bool canSeek() override { return target_->canSeek(); }
  I64 position() override { return target_->position(); }
  bool seekTo(I64 position) override { return target_->seekTo(position); }
  bool seekToEnd() override { return target_->seekToEnd(); }
  const char* failure() const override { return target_->failure(); }

 private:
  ByteStreamOut* target_;
  U32 crc_ = 0;
};

using ChecksummedStreamOut = LittleEndianHostOut<ChecksummingOut>;

}  // namespace morlix

#endif  // MORLIX_STREAM_CHECKSUMMED_OUT_H_
