// Little-endian byte builders and stream helpers for the index tests.
#ifndef MORLIX_TESTS_INDEX_INDEX_TEST_BYTES_H_
#define MORLIX_TESTS_INDEX_INDEX_TEST_BYTES_H_

#include <cstring>
#include <string>
#include <vector>

#include "stream/bytestream_out.h"
#include "stream/bytestream_out_array.h"
#include "types.h"

namespace morlix_test {

using Bytes = std::vector<unsigned char>;

// Each call appends to one growing buffer and returns the builder, so a whole file image is
// written as one chain that ends in bytes().
class ByteBuilder {
 public:
  // Copies exactly four characters and no terminator, so the argument must hold at least four.
  ByteBuilder& text(const char* four) {
    bytes_.insert(bytes_.end(), four, four + 4);
    return *this;
  }
  // Lowest byte first: 0x0102 becomes 02 01 00 00.
  ByteBuilder& u32(morlix::U32 value) {
    for (int i = 0; i < 4; i++) bytes_.push_back(static_cast<unsigned char>(value >> (8 * i)));
    return *this;
  }
  ByteBuilder& i32(morlix::I32 value) { return u32(static_cast<morlix::U32>(value)); }
  ByteBuilder& f32(morlix::F32 value) {
    morlix::U32 bits;
    // Copies the bit pattern, since a cast to U32 would convert 400.0f to the integer 400.
    std::memcpy(&bits, &value, 4);
    return u32(bits);
  }
  ByteBuilder& append(const Bytes& more) {
    bytes_.insert(bytes_.end(), more.begin(), more.end());
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// The "LASS" section of a quadtree with |levels| over the square box.
inline Bytes QuadtreeSection(morlix::U32 levels, morlix::F32 min, morlix::F32 max) {
  // Eleven fields of four bytes, 44 in all. The return copies the bytes before the temporary
  // builder is destroyed.
  return ByteBuilder()
      .text("LASS")
      .u32(0)
      .text("LASQ")
      .u32(0)
      .u32(levels)
      .u32(0)
      .u32(0)
      .f32(min)
      .f32(max)
      .f32(min)
      .f32(max)
      .bytes();
}

// One cell record. Runs are [first, last] with both ends included, and full is written as given,
// so a test can state a count that disagrees with the runs.
struct CellRuns {
  morlix::I32 cell;
  morlix::U32 full;
  std::vector<std::pair<morlix::U32, morlix::U32>> runs;
};

// Cells go out in the order given; list them by ascending cell number when the result is compared
// with written output.
inline Bytes IntervalSection(const std::vector<CellRuns>& cells) {
  ByteBuilder b;
  b.text("LASV").u32(0).u32(static_cast<morlix::U32>(cells.size()));
  for (const CellRuns& cell : cells) {
    b.i32(cell.cell).u32(static_cast<morlix::U32>(cell.runs.size())).u32(cell.full);
    for (const auto& run : cell.runs) b.u32(run.first).u32(run.second);
  }
  return b.bytes();
}

// An 8-byte header, then both sections; the same min and max serve for x and y.
inline Bytes IndexFile(morlix::U32 levels, morlix::F32 min, morlix::F32 max, const std::vector<CellRuns>& cells) {
  return ByteBuilder()
      .text("LASX")
      .u32(0)
      .append(QuadtreeSection(levels, min, max))
      .append(IntervalSection(cells))
      .bytes();
}

// A null buffer gives an empty vector.
inline Bytes Written(const morlix::ByteStreamOutArray& stream) {
  const unsigned char* data = stream.buffer();
  return data ? Bytes(data, data + stream.size()) : Bytes();
}

// Accepts |limit| bytes, then refuses every write.
class LimitedStreamOut : public morlix::ByteStreamOut {
 public:
  explicit LimitedStreamOut(size_t limit) : limit_(limit) {}
  bool writeByte(morlix::U8 byte) override { return writeBytes(&byte, 1); }
  // All or nothing: a write that would pass the limit stores no part of its bytes. A limit of 4
  // takes one 32-bit field and refuses the next.
  bool writeBytes(const morlix::U8* bytes, morlix::U32 count) override {
    if (written_.size() + count > limit_) return false;
    written_.insert(written_.end(), bytes, bytes + count);
    return true;
  }
  bool write16LE(const morlix::U8* b) override { return writeBytes(b, 2); }
  bool write32LE(const morlix::U8* b) override { return writeBytes(b, 4); }
  bool write64LE(const morlix::U8* b) override { return writeBytes(b, 8); }
  // The index is little-endian throughout, so a big-endian write counts as a failure.
  bool write16BE(const morlix::U8*) override { return false; }
  bool write32BE(const morlix::U8*) override { return false; }
  bool write64BE(const morlix::U8*) override { return false; }
  bool canSeek() override { return false; }
  morlix::I64 position() override { return static_cast<morlix::I64>(written_.size()); }
  bool seekTo(morlix::I64) override { return false; }
  bool seekToEnd() override { return false; }
  const Bytes& written() const { return written_; }

 private:
  size_t limit_;
  Bytes written_;
};

}  // namespace morlix_test

#endif  // MORLIX_TESTS_INDEX_INDEX_TEST_BYTES_H_
