// Byte input from the caller's standard library input stream (not owned).
#ifndef MORLIX_STREAM_BYTESTREAM_IN_ISTREAM_H_
#define MORLIX_STREAM_BYTESTREAM_IN_ISTREAM_H_

#include <istream>
#include <memory>

#include "stream/bytestream_in.h"
#include "stream/little_endian_host.h"

namespace morlix {

class ByteStreamInIstream : public ByteStreamIn {
 public:
  // |seekable| is what canSeek() reports.
  ByteStreamInIstream(std::istream& stream, bool seekable)
      : stream_(stream), seekable_(seekable) {}

  bool canSeek() override { return seekable_; }
  I64 position() override;
  // A seek first clears an end-of-input state left by an earlier read, as
  // a stdio file does, so a reader can move on after a truncated chunk.
  bool seekTo(I64 position) override;
  bool seekFromEnd(I64 distance = 0) override;
  // A seekable stream fetches an announced block (a whole chunk) into the
  // window in one read: the caller's stream then stands at the block's end
  // while the reader takes its bytes from the window.
  void willRead(U64 num_bytes) override;

 protected:
  // Outside an announced block the window stays empty: every byte comes
  // from the caller's stream, so that its position and state are the
  // reader's.
  U32 readByteBeyondWindow() override;
  void readBytesBeyondWindow(U8* bytes, U32 num_bytes) override;

  std::istream& stream_;  // not owned
  bool seekable_;

 private:
  // Forgets the window; the caller's stream stands at |window_end_|.
  void dropWindow();
  // False when the caller's stream threw (see quiet_stream_call.h).
  bool seekQuietly(I64 position);

  std::unique_ptr<U8[]> window_;
  U64 capacity_ = 0;
  // While the window holds an announced block: the stream position at its
  // end, where the caller's stream stands; -1 without one.
  I64 window_end_ = -1;
};

class ByteStreamInIstreamLE final : public LittleEndianHostIn<ByteStreamInIstream> {
 public:
  ByteStreamInIstreamLE(std::istream& stream, bool seekable)
      : LittleEndianHostIn(stream, seekable) {}
};

}  // namespace morlix

#endif  // MORLIX_STREAM_BYTESTREAM_IN_ISTREAM_H_
