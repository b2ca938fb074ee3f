// Byte output to a caller's sink: bytes handed to the caller's write
// function in blocks of up to 64 KiB, so that a sink behind a call that
// costs (another language, a network) sees few calls. A sink without a seek
// function cannot go back; writers then leave the header as first written
// and put the chunk table's position after the table.
#ifndef MORLIX_STREAM_BYTESTREAM_OUT_SINK_H_
#define MORLIX_STREAM_BYTESTREAM_OUT_SINK_H_

#include <memory>
#include <string>

#include "stream/byte_source.h"
#include "stream/bytestream_out.h"
#include "stream/little_endian_host.h"

namespace morlix {

class ByteStreamOutSink : public ByteStreamOut {
 public:
  explicit ByteStreamOutSink(const ByteSink& sink);

  bool writeByte(U8 byte) override {
    if (held_ == kBlockSize && !flush()) return false;
    if (!failure_.empty()) return false;
    block_[held_++] = byte;
    return true;
  }
  bool writeBytes(const U8* bytes, U32 num_bytes) override;
  bool canSeek() override { return sink_.seek != nullptr && failure_.empty(); }
  I64 position() override { return static_cast<I64>(sink_position_ + held_); }
  // Positions from 0 to the end of what was written are valid.
  bool seekTo(I64 position) override;
  bool seekToEnd() override;
  // "the sink refused N bytes at byte P" once a write was refused, "the
  // sink could not move to byte P" once a seek was; from then on every
  // write is refused.
  const char* failure() const override { return failure_.empty() ? nullptr : failure_.c_str(); }
  bool flush() override;

 private:
  static constexpr U32 kBlockSize = 64u << 10;

  ByteSink sink_;
  std::unique_ptr<U8[]> block_;
  U32 held_ = 0;            // bytes in |block_|, which go to |sink_position_|
  U64 sink_position_ = 0;   // the sink's own position
  U64 end_ = 0;             // the end of everything handed to the sink
  std::string failure_;
};

class ByteStreamOutSinkLE final : public LittleEndianHostOut<ByteStreamOutSink> {
 public:
  explicit ByteStreamOutSinkLE(const ByteSink& sink) : LittleEndianHostOut(sink) {}
};

}  // namespace morlix

#endif  // MORLIX_STREAM_BYTESTREAM_OUT_SINK_H_
