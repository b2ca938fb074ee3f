// Memory streams: the bounds of ByteStreamInArray and the growth rules of
// ByteStreamOutArray, which the layered codecs and the header code rely on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "stream/bytestream_in_array.h"
#include "stream/bytestream_out_array.h"
#include "stream/thrown.h"

namespace morlix {
namespace {

// The factor 7 is odd, so the pattern runs through 256 different values before it repeats, and a
// byte taken from a wrong offset nearby cannot match by chance. Iota(10) is 3, 10, 17 and so on up
// to 66.
std::vector<U8> Iota(size_t n) {
  std::vector<U8> bytes(n);
  for (size_t i = 0; i < n; i++) bytes[i] = static_cast<U8>(i * 7 + 3);
  return bytes;
}

TEST(ByteStreamInArrayTest, ReadsExactlyToTheEndThenThrows) {
  std::vector<U8> data = Iota(10);
  ByteStreamInArrayLE in(data.data(), 10);
  EXPECT_EQ(in.readByte(), data[0]);
  U8 rest[9];
  in.readBytes(rest, 9);
  EXPECT_EQ(rest[8], data[9]);
  EXPECT_EQ(in.position(), 10);
  EXPECT_EQ(ThrownBy([&] { in.readByte(); }), kEndOfInput);
  EXPECT_EQ(in.position(), 10);
}

TEST(ByteStreamInArrayTest, ShortReadThrowsAndKeepsPosition) {
  std::vector<U8> data = Iota(6);
  ByteStreamInArrayLE in(data.data(), 6);
  in.readByte();
  U8 value[8] = {};
  // Of 6 bytes 5 are left, so a read of 8 has to fail as a whole. Had it taken those 5 first, the
  // read of 4 below would find nothing.
  EXPECT_EQ(ThrownBy([&] { in.read64LE(value); }), kEndOfInput);
  EXPECT_EQ(in.position(), 1);
  EXPECT_EQ(ThrownBy([&] { in.read64BE(value); }), kEndOfInput);
  EXPECT_EQ(in.position(), 1);
  in.read32LE(value);  // 4 of the 5 remaining bytes still read fine
  EXPECT_EQ(in.position(), 5);
}

TEST(ByteStreamInArrayTest, NullBlockIsEmpty) {
  ByteStreamInArrayLE in;
  in.setData(nullptr, 100);
  EXPECT_EQ(in.size(), 0);
  EXPECT_EQ(ThrownBy([&] { in.readByte(); }), kEndOfInput);
  U8 none[1];
  // No ThrownBy here: a read of 0 bytes must return normally even from an empty block, and a throw
  // would fail the test.
  in.readBytes(none, 0);
  EXPECT_TRUE(in.seekTo(0));
  EXPECT_TRUE(in.seekFromEnd(0));
  EXPECT_FALSE(in.seekTo(1));
  EXPECT_FALSE(in.skipBytes(1));
}

TEST(ByteStreamInArrayTest, SeekBounds) {
  std::vector<U8> data = Iota(20);
  ByteStreamInArrayLE in(data.data(), 20);
  // The lambdas capture nothing and so convert to the plain function pointer |move|. |position| is
  // the one expected afterwards; for a refused move it equals |start|.
  struct Case {
    const char* what;
    I64 start;
    bool (*move)(ByteStreamIn&);
    bool ok;
    I64 position;
  } cases[] = {
      {"seekTo size", 3, [](ByteStreamIn& s) { return s.seekTo(20); }, true, 20},
      {"seekTo size + 1", 3, [](ByteStreamIn& s) { return s.seekTo(21); }, false, 3},
      {"seekTo -1", 3, [](ByteStreamIn& s) { return s.seekTo(-1); }, false, 3},
      {"seekFromEnd 0", 3, [](ByteStreamIn& s) { return s.seekFromEnd(0); }, true, 20},
      {"seekFromEnd size", 3, [](ByteStreamIn& s) { return s.seekFromEnd(20); }, true, 0},
      {"seekFromEnd size + 1", 3, [](ByteStreamIn& s) { return s.seekFromEnd(21); }, false, 3},
      {"seekFromEnd -1", 3, [](ByteStreamIn& s) { return s.seekFromEnd(-1); }, false, 3},
      {"skip to the end", 5, [](ByteStreamIn& s) { return s.skipBytes(15); }, true, 20},
      {"skip past the end", 5, [](ByteStreamIn& s) { return s.skipBytes(16); }, false, 5},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(in.seekTo(c.start));
    EXPECT_EQ(c.move(in), c.ok) << c.what;
    EXPECT_EQ(in.position(), c.position) << c.what;
  }
  ASSERT_TRUE(in.seekFromEnd(2));
  EXPECT_EQ(in.readByte(), data[18]);
}

TEST(ByteStreamOutArrayTest, OneByteWritesGrowBy4096) {
  ByteStreamOutArrayLE out;
  EXPECT_EQ(out.capacity(), 4096);
  const U8* first_block = out.buffer();
  for (int i = 0; i < 4096; i++) ASSERT_TRUE(out.writeByte(static_cast<U8>(i)));
  EXPECT_EQ(out.capacity(), 4096);
  EXPECT_EQ(out.buffer(), first_block);
  // Byte 4097 is the first without room. The 0xFF at offset 4095 (4095 modulo 256) then shows that
  // the old bytes came along into the larger block.
  ASSERT_TRUE(out.writeByte(0xAB));
  EXPECT_EQ(out.capacity(), 8192);
  EXPECT_EQ(out.size(), 4097);
  EXPECT_EQ(out.buffer()[4095], 0xFF);
  EXPECT_EQ(out.buffer()[4096], 0xAB);
}

TEST(ByteStreamOutArrayTest, BlockWriteGrowsByItsSizePlus4096) {
  ByteStreamOutArrayLE out;
  std::vector<U8> data = Iota(10000);
  ASSERT_TRUE(out.writeBytes(data.data(), 10000));
  // The growth is added to the old capacity, not to the bytes in use: 18192, although 10000 bytes
  // written to an empty stream would fit in less.
  EXPECT_EQ(out.capacity(), 4096 + 10000 + 4096);
  EXPECT_EQ(out.size(), 10000);
  EXPECT_EQ(std::vector<U8>(out.buffer(), out.buffer() + 10000), data);
}

TEST(ByteStreamOutArrayTest, OverwriteAfterSeekKeepsSize) {
  ByteStreamOutArrayLE out;
  std::vector<U8> data = Iota(100);
  ASSERT_TRUE(out.writeBytes(data.data(), 100));
  ASSERT_TRUE(out.seekTo(10));
  const U8 patch[5] = {1, 2, 3, 4, 5};
  ASSERT_TRUE(out.writeBytes(patch, 5));
  EXPECT_EQ(out.size(), 100);
  EXPECT_EQ(out.position(), 15);
  EXPECT_EQ(out.buffer()[10], 1);
  EXPECT_EQ(out.buffer()[15], data[15]);
  ASSERT_TRUE(out.seekToEnd());
  EXPECT_EQ(out.position(), 100);
  // Running past the old end extends the size.
  ASSERT_TRUE(out.seekTo(98));
  // From 98 the five bytes replace two and append three, so the size becomes 103. A seek to 104
  // would leave a gap and is refused, as is -1, and the position stays at 103.
  ASSERT_TRUE(out.writeBytes(patch, 5));
  EXPECT_EQ(out.size(), 103);
  EXPECT_FALSE(out.seekTo(104));
  EXPECT_FALSE(out.seekTo(-1));
  EXPECT_EQ(out.position(), 103);
}

TEST(ByteStreamOutArrayTest, WriteBeyond4GiBFailsAndChangesNothing) {
  ByteStreamOutArrayLE out;
  const U8 some[3] = {7, 8, 9};
  ASSERT_TRUE(out.writeBytes(some, 3));
  const U8* block = out.buffer();
  // Needs 4096 + n + 4096 >= 2^32 bytes; refused before anything is read.
  EXPECT_FALSE(out.writeBytes(some, 0xFFFFF000u));
  EXPECT_EQ(out.capacity(), 4096);
  EXPECT_EQ(out.size(), 3);
  EXPECT_EQ(out.position(), 3);
  EXPECT_EQ(out.buffer(), block);
  EXPECT_EQ(out.buffer()[2], 9);
  EXPECT_TRUE(out.writeByte(10));
}

TEST(ByteStreamOutArrayTest, TakenBufferLeavesAnEmptyStreamThatStillWorks) {
  ByteStreamOutArrayLE out(16);
  const U8 some[3] = {7, 8, 9};
  ASSERT_TRUE(out.writeBytes(some, 3));
  U8* taken = out.takeBuffer();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken[1], 8);
  // The caller owns the taken block and releases it with free, so it has to come from the malloc
  // family.
  std::free(taken);
  EXPECT_EQ(out.size(), 0);
  EXPECT_EQ(out.capacity(), 0);
  ASSERT_TRUE(out.writeByte(1));
  EXPECT_EQ(out.capacity(), 4096);
  ByteStreamOutArrayLE empty(0);
  ASSERT_TRUE(empty.writeBytes(some, 0));
  ASSERT_TRUE(empty.writeBytes(some, 3));
  // 4099 and not 4096 shows that the write of 0 bytes succeeded without allocating a first block
  // of its own.
  EXPECT_EQ(empty.capacity(), 3 + 4096);
}

}  // namespace
}  // namespace morlix
