// The same byte layout and positioning through all three stream families:
// memory blocks, stdio files and standard library streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "stream/bytestream_in_array.h"
#include "stream/bytestream_in_file.h"
#include "stream/bytestream_in_istream.h"
#include "stream/bytestream_out_array.h"
#include "stream/bytestream_out_file.h"
#include "stream/bytestream_out_ostream.h"
#include "stream/thrown.h"
#include "support/test_paths.h"

namespace morlix {
namespace {

// The typed tests use a family through |out|, Reopen() and Written() alone. Reopen() takes the
// block and size as they are at that moment: it has to follow the writes, because growth may move
// the block.
struct ArrayFamily {
  ByteStreamOutArrayLE out;
  ByteStreamInArrayLE in;
  ByteStreamIn& Reopen() {
    in.setData(out.buffer(), out.size());
    return in;
  }
  std::vector<U8> Written() { return std::vector<U8>(out.buffer(), out.buffer() + out.size()); }
};

struct FileFamily {
  FILE* file = std::tmpfile();
  ByteStreamOutFileLE out{file};
  ByteStreamInFileLE in{file};
  ~FileFamily() { std::fclose(file); }
  ByteStreamIn& Reopen() {
    out.flush();  // the stream holds bytes in a window of its own
    std::fflush(file);
    std::rewind(file);
    return in;
  }
  std::vector<U8> Written() {
    std::vector<U8> bytes;
    Reopen();
    for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<U8>(c));
    return bytes;
  }
};

struct StdFamily {
  std::stringstream stream{std::ios::in | std::ios::out | std::ios::binary};
  ByteStreamOutOstreamLE out{stream};
  ByteStreamInIstreamLE in{stream, true};
  ByteStreamIn& Reopen() {
    // A stringstream has separate read and write positions: this moves the read one and leaves the
    // write one where it was.
    stream.seekg(0);
    return in;
  }
  std::vector<U8> Written() {
    std::string s = stream.str();
    return std::vector<U8>(s.begin(), s.end());
  }
};

template <typename Family>
class ByteStreamFamilyTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so each starts with empty streams. The tests need
  // this-> to reach it, because the base class depends on the type parameter.
  Family family_;
};

using Families = ::testing::Types<ArrayFamily, FileFamily, StdFamily>;
TYPED_TEST_SUITE(ByteStreamFamilyTest, Families);

const U16 k16 = 0x0102;
const U32 k32 = 0x01020304;
const U64 k64 = 0x0102030405060708ull;

// The 32 bytes WriteLayout() must produce, spelled out so that an error shared by writer and
// reader cannot hide. Offsets in the tests count on this order: 4 is the start of 16LE, and the
// last 8 bytes are 64BE.
const std::vector<U8> kLayout = {
    0xA5, 0x11, 0x22, 0x33,                          // byte and bytes
    0x02, 0x01, 0x04, 0x03, 0x02, 0x01,              // 16LE, 32LE
    0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // 64LE
    0x01, 0x02, 0x01, 0x02, 0x03, 0x04,              // 16BE, 32BE
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 64BE
};

void WriteLayout(ByteStreamOut& out) {
  const U8 three[3] = {0x11, 0x22, 0x33};
  ASSERT_TRUE(out.writeByte(0xA5));
  ASSERT_TRUE(out.writeBytes(three, 3));
  // The bytes are handed over as they lie in memory. On a little-endian host k16 lies as 02 01:
  // the LE calls keep that order and the BE calls reverse it.
  ASSERT_TRUE(out.write16LE(reinterpret_cast<const U8*>(&k16)));
  ASSERT_TRUE(out.write32LE(reinterpret_cast<const U8*>(&k32)));
  ASSERT_TRUE(out.write64LE(reinterpret_cast<const U8*>(&k64)));
  ASSERT_TRUE(out.write16BE(reinterpret_cast<const U8*>(&k16)));
  ASSERT_TRUE(out.write32BE(reinterpret_cast<const U8*>(&k32)));
  ASSERT_TRUE(out.write64BE(reinterpret_cast<const U8*>(&k64)));
}

TYPED_TEST(ByteStreamFamilyTest, WritesLittleAndBigEndianLayout) {
  ByteStreamOut& out = this->family_.out;
  EXPECT_TRUE(out.canSeek());
  EXPECT_EQ(out.position(), 0);
  WriteLayout(out);
  EXPECT_EQ(out.position(), static_cast<I64>(kLayout.size()));
  EXPECT_EQ(this->family_.Written(), kLayout);
}

TYPED_TEST(ByteStreamFamilyTest, ReadsBackEveryWidthThenThrowsAtTheEnd) {
  WriteLayout(this->family_.out);
  ByteStreamIn& in = this->family_.Reopen();
  EXPECT_TRUE(in.canSeek());
  EXPECT_EQ(in.readByte(), 0xA5u);
  U8 three[3];
  in.readBytes(three, 3);
  EXPECT_EQ(three[2], 0x33);
  U16 v16 = 0;
  U32 v32 = 0;
  U64 v64 = 0;
  in.read16LE(reinterpret_cast<U8*>(&v16));
  EXPECT_EQ(v16, k16);
  in.read32LE(reinterpret_cast<U8*>(&v32));
  EXPECT_EQ(v32, k32);
  in.read64LE(reinterpret_cast<U8*>(&v64));
  EXPECT_EQ(v64, k64);
  // The variables already hold the expected values; without the reset a big-endian read that
  // stored nothing would pass.
  v16 = 0, v32 = 0, v64 = 0;
  in.read16BE(reinterpret_cast<U8*>(&v16));
  EXPECT_EQ(v16, k16);
  in.read32BE(reinterpret_cast<U8*>(&v32));
  EXPECT_EQ(v32, k32);
  in.read64BE(reinterpret_cast<U8*>(&v64));
  EXPECT_EQ(v64, k64);
  EXPECT_EQ(in.position(), static_cast<I64>(kLayout.size()));
  EXPECT_EQ(ThrownBy([&] { in.readByte(); }), kEndOfInput);
}

TYPED_TEST(ByteStreamFamilyTest, ShortBlockReadThrows) {
  WriteLayout(this->family_.out);
  ByteStreamIn& in = this->family_.Reopen();
  ASSERT_TRUE(in.seekFromEnd(3));
  U8 value[8];
  EXPECT_EQ(ThrownBy([&] { in.read32LE(value); }), kEndOfInput);
}

TYPED_TEST(ByteStreamFamilyTest, SeeksAndSkips) {
  WriteLayout(this->family_.out);
  ByteStreamIn& in = this->family_.Reopen();
  ASSERT_TRUE(in.seekTo(4));
  EXPECT_EQ(in.readByte(), 0x02u);
  ASSERT_TRUE(in.skipBytes(1));
  EXPECT_EQ(in.position(), 6);
  EXPECT_EQ(in.readByte(), 0x04u);
  ASSERT_TRUE(in.seekFromEnd(8));
  U64 v64 = 0;
  in.read64BE(reinterpret_cast<U8*>(&v64));
  EXPECT_EQ(v64, k64);
  ASSERT_TRUE(in.seekFromEnd(0));
  EXPECT_EQ(in.position(), static_cast<I64>(kLayout.size()));
  EXPECT_FALSE(in.seekFromEnd(-1));
}

// Streams may fetch ahead in windows of some kilobytes; reads of every size
// that cross window edges, and seeks back and forth, must still deliver the
// bytes in order and report the position of the next byte.
std::vector<U8> LongInput() {
  // i * 7 alone repeats after 256 bytes, and a window delivered twice could go unnoticed. Adding i
  // >> 8 shifts the pattern from one block of 256 to the next: offsets 0, 256 and 16384 hold 0, 1
  // and 64.
  std::vector<U8> data(70000);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<U8>(i * 7 + (i >> 8));
  return data;
}

TYPED_TEST(ByteStreamFamilyTest, LongInputReadsInOrderAcrossAnyBlockSizes) {
  const std::vector<U8> data = LongInput();
  ASSERT_TRUE(this->family_.out.writeBytes(data.data(), static_cast<U32>(data.size())));
  ByteStreamIn& in = this->family_.Reopen();
  std::vector<U8> block(data.size());
  size_t at = 0;
  // Two sizes lie one below and one above 16 KiB, and the read of 0 must not move the position.
  // The sizes add up to 57773, inside the 70000 bytes, so none of these reads may throw.
  for (U32 size : {1u, 5000u, 16383u, 1u, 16385u, 0u, 20000u, 3u}) {
    if (size == 1) {
      ASSERT_EQ(in.readByte(), data[at]) << "at " << at;
    } else {
      in.readBytes(block.data(), size);
      ASSERT_TRUE(std::equal(block.begin(), block.begin() + size, data.begin() + static_cast<long>(at))) << "at " << at;
    }
    at += size;
    ASSERT_EQ(in.position(), static_cast<I64>(at));
  }
  // 40000 then 39999 is a short step back, from 40001 after the byte read; 69999 is the last byte,
  // so the read after the loop has to throw.
  for (I64 target : {I64{100}, I64{40000}, I64{39999}, I64{69999}}) {
    ASSERT_TRUE(in.seekTo(target));
    EXPECT_EQ(in.position(), target);
    EXPECT_EQ(in.readByte(), data[static_cast<size_t>(target)]) << "after a seek to " << target;
  }
  EXPECT_EQ(ThrownBy([&] { in.readByte(); }), kEndOfInput);
  ASSERT_TRUE(in.seekTo(60000));
  EXPECT_EQ(ThrownBy([&] { in.readBytes(block.data(), 10001); }), kEndOfInput);
  ASSERT_TRUE(in.seekFromEnd(2));
  EXPECT_EQ(in.readByte(), data[69998]);
}

// Records read in place: one that straddles the end of a window must come
// whole through the spare buffer, never with stale bytes past the window.
TYPED_TEST(ByteStreamFamilyTest, RecordsReadInPlaceAcrossWindowEdges) {
  const std::vector<U8> data = LongInput();
  ASSERT_TRUE(this->family_.out.writeBytes(data.data(), static_cast<U32>(data.size())));
  // Sizes of point records and items; none divides a window size, so the
  // window edges fall at many offsets inside a record. 16385 is 29 * 565:
  // the first edge of a 16 KiB window leaves a record of 29 one byte short.
  for (U32 size : {7u, 20u, 29u, 30u, 34u}) {
    ByteStreamIn& in = this->family_.Reopen();
    // Reopen() may move the FILE or the standard stream underneath a reader that was used for the
    // size before and may hold bytes fetched earlier. Seeking through the reader itself sets it
    // back to 0 too.
    ASSERT_TRUE(in.seekTo(0));
    std::vector<U8> spare(size);
    size_t at = 0;
    for (; at + size <= data.size(); at += size) {
      const U8* record = in.readBytesInPlace(spare.data(), size);
      ASSERT_TRUE(std::equal(record, record + size, data.begin() + static_cast<long>(at))) << size << " at " << at;
    }
    EXPECT_EQ(in.position(), static_cast<I64>(at));
    // 70000 divides evenly by 7 and 20, so nothing is left over there. Sizes 29, 30 and 34 leave
    // 23, 10 and 28 bytes, too few for a record.
    if (at != data.size()) {
      EXPECT_EQ(ThrownBy([&] { in.readBytesInPlace(spare.data(), size); }), kEndOfInput) << size;
    }
  }
}

TYPED_TEST(ByteStreamFamilyTest, OutputSeekPatchesInPlace) {
  ByteStreamOut& out = this->family_.out;
  WriteLayout(out);
  ASSERT_TRUE(out.seekTo(1));
  ASSERT_TRUE(out.writeByte(0x5A));
  EXPECT_EQ(out.position(), 2);
  ASSERT_TRUE(out.seekToEnd());
  EXPECT_EQ(out.position(), static_cast<I64>(kLayout.size()));
  std::vector<U8> expected = kLayout;
  expected[1] = 0x5A;
  EXPECT_EQ(this->family_.Written(), expected);
}

// Records of odd sizes go into the output's window where it has room and
// through writeBytes() where it runs short (or the stream has none), as a
// point writer writes them: the bytes and positions are those of the order.
TYPED_TEST(ByteStreamFamilyTest, RecordsWrittenIntoTheWindowAcrossItsEdges) {
  ByteStreamOut& out = this->family_.out;
  std::vector<U8> expected;
  for (U32 i = 0; i < 5000; i++) {
    const U32 size = 1 + i % 67;
    U8 record[67];
    for (U32 k = 0; k < size; k++) record[k] = static_cast<U8>(i * 31 + k);
    if (U8* room = out.writeWindow(size)) {
      std::memcpy(room, record, size);
    } else {
      ASSERT_TRUE(out.writeBytes(record, size));
    }
    expected.insert(expected.end(), record, record + size);
    ASSERT_EQ(out.position(), static_cast<I64>(expected.size()));
  }
  EXPECT_EQ(this->family_.Written(), expected);
}

TEST(ByteStreamFileTest, StandardStreamsCannotSeek) {
  // Expected even when the test runs with these two redirected to a regular file, in which the C
  // library itself could seek.
  EXPECT_FALSE(ByteStreamInFileLE(stdin).canSeek());
  EXPECT_FALSE(ByteStreamOutFileLE(stdout).canSeek());
}

// An announced block comes into the window whole, smaller or larger than a
// window: seeking back and ahead inside it, reading past it, reading a
// large block straight into place and seeking elsewhere all give the file's
// bytes at the positions told.
TEST(ByteStreamFileTest, AnnouncedBlocksAndSeeksInsideTheWindowGiveTheFilesBytes) {
  std::vector<U8> data(100000);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<U8>(i * 31 + i / 251);
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), file), data.size());
  std::rewind(file);
  ByteStreamInFileLE in(file);
  U8 byte[1];
  const auto expect_at = [&](I64 at) {
    ASSERT_EQ(in.position(), at);
    in.readBytes(byte, 1);
    EXPECT_EQ(byte[0], data[static_cast<size_t>(at)]) << "at " << at;
  };
  for (const U64 block : {U64{500}, U64{40000}}) {
    SCOPED_TRACE(block);
    const I64 start = block == 500 ? 7 : 20011;
    ASSERT_TRUE(in.seekTo(start));
    in.willRead(block);
    std::vector<U8> bytes(static_cast<size_t>(block));
    in.readBytes(bytes.data(), static_cast<U32>(block));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), data.begin() + start));
    ASSERT_TRUE(in.seekTo(start + 3));  // back inside the window
    expect_at(start + 3);
    ASSERT_TRUE(in.seekTo(start + static_cast<I64>(block) - 1));  // ahead inside it
    expect_at(start + static_cast<I64>(block) - 1);
    expect_at(start + static_cast<I64>(block));  // past it, from the file
  }
  std::vector<U8> large(30000);
  ASSERT_TRUE(in.seekTo(1000));
  in.readBytes(large.data(), static_cast<U32>(large.size()));  // straight into place
  EXPECT_TRUE(std::equal(large.begin(), large.end(), data.begin() + 1000));
  ASSERT_TRUE(in.seekTo(1005));
  expect_at(1005);
  ASSERT_TRUE(in.seekTo(90000));
  expect_at(90000);
  ASSERT_TRUE(in.seekTo(20012));
  expect_at(20012);
  std::fclose(file);
}

TEST(ByteStreamFileTest, RefusedWritesReturnFalse) {
  // A file opened only for reading refuses bytes.
  std::string path = morlix_test::TempPath("read_only.bin");
  FILE* writer = std::fopen(path.c_str(), "wb");
  ASSERT_NE(writer, nullptr);
  std::fclose(writer);
  FILE* reader = std::fopen(path.c_str(), "rb");
  ASSERT_NE(reader, nullptr);
  ByteStreamOutFileLE out(reader);
  const U8 bytes[4] = {1, 2, 3, 4};
  // The stream's window takes bytes until they are handed to the file.
  EXPECT_TRUE(out.writeBytes(bytes, 4));
  EXPECT_FALSE(out.flush());
  EXPECT_NE(out.failure(), nullptr);
  EXPECT_FALSE(out.writeByte(1));
  EXPECT_FALSE(out.writeBytes(bytes, 4));
  EXPECT_FALSE(out.write32LE(bytes));
  EXPECT_EQ(out.writeWindow(1), nullptr);
  std::fclose(reader);
}

// A full disk refuses the write that reaches the device, while stdio may
// take later bytes into its buffer again; the stream keeps the system's
// reason and refuses everything after the first refusal. The stream's own
// window hands its bytes over when it is full: blocks beyond it reach the
// file at once.
TEST(ByteStreamFileTest, FullDiskStopsTheStreamAtTheFirstRefusedWrite) {
  FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  char buffer[16];
  ASSERT_EQ(setvbuf(full, buffer, _IOFBF, sizeof(buffer)), 0);
  ByteStreamOutFileLE out(full);
  EXPECT_EQ(out.failure(), nullptr);
  const std::vector<U8> bytes(100000);
  const U32 sizes[] = {1, 16, 100000};
  int refused_at = -1;
  for (int i = 0; i < 8; i++) {
    const bool taken = out.writeBytes(bytes.data(), sizes[i % 3]);
    if (!taken && refused_at < 0) refused_at = i;
    if (refused_at >= 0) {
      EXPECT_FALSE(taken) << "write " << i << " after the refusal of write " << refused_at;
    }
  }
  ASSERT_GE(refused_at, 0);
  ASSERT_NE(out.failure(), nullptr);
  EXPECT_EQ(std::string(out.failure()), std::strerror(ENOSPC));
  std::fclose(full);
}

// A stream buffer that can only be read front to back, like a pipe.
class ForwardOnlyBuffer : public std::stringbuf {
 public:
  explicit ForwardOnlyBuffer(const std::string& s) : std::stringbuf(s, std::ios::in) {}

 protected:
  pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override {
    return pos_type(off_type(-1));
  }
  pos_type seekpos(pos_type, std::ios_base::openmode) override { return pos_type(off_type(-1)); }
};

// An announced block comes into the window in one read; bytes one at a
// time, blocks across its end, seeks inside and outside it give the
// stream's bytes at the positions asked for, and a block announced past the
// end of the data is read as it comes, ending where the data ends.
TEST(ByteStreamIstreamTest, AnnouncedBlocksGiveTheStreamsBytesInAndAroundTheWindow) {
  std::string data(100000, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 31 + i / 251);
  std::istringstream stream(data);
  ByteStreamInIstreamLE in(stream, true);
  const auto expect_at = [&](I64 at) {
    ASSERT_EQ(in.position(), at);
    EXPECT_EQ(in.readByte(), static_cast<U8>(data[static_cast<size_t>(at)])) << "at " << at;
  };
  struct Case {
    I64 start;
    U64 block;
  };
  for (const Case& c : {Case{7, 500}, Case{20011, 40000}, Case{99990, 10}}) {
    SCOPED_TRACE(c.start);
    ASSERT_TRUE(in.seekTo(c.start));
    in.willRead(c.block);
    const I64 end = c.start + static_cast<I64>(c.block);
    for (I64 at = c.start; at < end - 5; at++) expect_at(at);
    ASSERT_TRUE(in.seekTo(c.start + 3));  // back inside the window
    expect_at(c.start + 3);
    ASSERT_TRUE(in.seekTo(end - 2));  // a block across its end
    U8 bytes[4] = {};
    if (end + 2 <= static_cast<I64>(data.size())) {
      in.readBytes(bytes, 4);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), data.substr(static_cast<size_t>(end - 2), 4));
      expect_at(end + 2);  // past it, from the stream
    } else {
      EXPECT_THROW(in.readBytes(bytes, 4), int);
    }
  }
  // Announced beyond the end: the data's bytes, then the end of input.
  ASSERT_TRUE(in.seekTo(99000));
  in.willRead(5000);
  for (I64 at = 99000; at < 100000; at++) expect_at(at);
  EXPECT_THROW(in.readByte(), int);
  ASSERT_TRUE(in.seekTo(5));
  expect_at(5);
}

TEST(ByteStreamIstreamTest, ForwardOnlyStreamReadsButCannotSeek) {
  ForwardOnlyBuffer buffer(std::string("\x01\x02\x03\x04\x05", 5));
  std::istream stream(&buffer);
  ByteStreamInIstreamLE in(stream, false);
  EXPECT_FALSE(in.canSeek());
  U32 value = 0;
  in.read32LE(reinterpret_cast<U8*>(&value));
  EXPECT_EQ(value, 0x04030201u);
  EXPECT_FALSE(in.seekTo(0));
  // One byte is still unread, so the skip is refused for want of seeking, not for want of data.
  EXPECT_FALSE(in.skipBytes(1));
}

TEST(ByteStreamIstreamTest, SeekAfterEndOfInputRecovers) {
  std::istringstream stream(std::string("\x01\x02\x03", 3));
  ByteStreamInIstreamLE in(stream, true);
  U8 bytes[4];
  EXPECT_EQ(ThrownBy([&] { in.readBytes(bytes, 4); }), kEndOfInput);
  // A read past the end leaves eofbit and failbit set on an istream, which then gives no more
  // bytes. seekTo() and, further down, seekFromEnd() have to bring it back into use.
  ASSERT_TRUE(in.seekTo(1));
  EXPECT_EQ(in.readByte(), 2u);
  EXPECT_EQ(in.readByte(), 3u);
  EXPECT_EQ(ThrownBy([&] { in.readByte(); }), kEndOfInput);
  ASSERT_TRUE(in.seekFromEnd(3));
  EXPECT_EQ(in.readByte(), 1u);
}

TEST(ByteStreamOstreamTest, FailedStreamRefusesWritesAndSeeks) {
  std::ostringstream stream;
  ByteStreamOutOstreamLE out(stream);
  ASSERT_TRUE(out.writeByte(1));
  EXPECT_EQ(out.failure(), nullptr);
  stream.setstate(std::ios::badbit);
  const U8 bytes[2] = {1, 2};
  EXPECT_FALSE(out.writeByte(2));
  EXPECT_NE(out.failure(), nullptr);
  EXPECT_FALSE(out.write16LE(bytes));
  EXPECT_FALSE(out.canSeek());
  EXPECT_FALSE(out.seekTo(0));
}

}  // namespace
}  // namespace morlix

namespace morlix {
namespace {

// An output buffer like a pipe's: bytes go out, positions cannot be told.
class PipeBuffer : public std::stringbuf {
 protected:
  pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override {
    return pos_type(off_type(-1));
  }
  pos_type seekpos(pos_type, std::ios_base::openmode) override { return pos_type(off_type(-1)); }
};

TEST(ByteStreamOstreamTest, PipeCannotSeekButCountsItsPosition) {
  PipeBuffer buffer;
  std::ostream stream(&buffer);
  ByteStreamOutOstreamLE out(stream);
  EXPECT_FALSE(out.canSeek()) << "chunk tables must then go to the end";
  EXPECT_TRUE(stream.good()) << "asking for the position leaves the stream as it was";
  const U8 bytes[5] = {1, 2, 3, 4, 5};
  ASSERT_TRUE(out.writeBytes(bytes, 5));
  ASSERT_TRUE(out.writeByte(6));
  // The buffer cannot tell the position, so the stream has to count the bytes itself: 5 + 1.
  EXPECT_EQ(out.position(), 6) << "chunk sizes are measured with it";
  EXPECT_FALSE(out.seekTo(0));
  EXPECT_EQ(buffer.str().size(), 6u);
}

}  // namespace
}  // namespace morlix

namespace morlix {
namespace {

// A stream buffer over |data| that throws once |data| is read, or refuses
// or throws once |limit| bytes are written, as a buffer over a failing
// device may.
class FailingBuffer : public std::stringbuf {
 public:
  FailingBuffer(const std::string& data, size_t limit, bool throws)
      : std::stringbuf(data, std::ios::in | std::ios::out), limit_(limit), throws_(throws) {}

 protected:
  int_type underflow() override {
    const int_type c = std::stringbuf::underflow();
    if (c == traits_type::eof() && throws_) throw std::runtime_error("the device failed");
    return c;
  }
  int_type overflow(int_type c) override {
    if (written_ >= limit_) {
      if (throws_) throw std::runtime_error("the device is full");
      return traits_type::eof();
    }
    written_++;
    return std::stringbuf::overflow(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::streamsize done = 0;
    while (done < n && !traits_type::eq_int_type(overflow(traits_type::to_int_type(s[done])), traits_type::eof())) done++;
    return done;
  }

 private:
  size_t limit_;
  size_t written_ = 0;
  bool throws_;
};

// Whether the caller asked its stream to throw or its buffer throws, the
// end of input comes as kEndOfInput and a refused write as false: nothing
// else escapes into the coders, and the caller's exceptions stay as set.
TEST(ByteStreamStdTest, StreamsThatThrowEndAndRefuseAsOthersDo) {
  const std::ios_base::iostate every = std::ios_base::badbit | std::ios_base::failbit | std::ios_base::eofbit;
  const struct {
    const char* what;
    std::ios_base::iostate exceptions;
    bool buffer_throws;
  } cases[] = {
      {"a quiet stream", std::ios_base::goodbit, false},
      {"a stream that throws", every, false},
      {"a buffer that throws", std::ios_base::goodbit, true},
      {"both", every, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FailingBuffer in_buffer(std::string("\x01\x02\x03\x04\x05", 5), 0, c.buffer_throws);
    std::istream in_stream(&in_buffer);
    in_stream.exceptions(c.exceptions);
    {
      ByteStreamInIstreamLE in(in_stream, true);
      U8 bytes[8];
      EXPECT_EQ(ThrownBy([&] { in.readBytes(bytes, 8); }), kEndOfInput);
      ASSERT_TRUE(in.seekTo(4) || c.buffer_throws);
      if (!c.buffer_throws) {
        EXPECT_EQ(in.readByte(), 5u);
        EXPECT_EQ(ThrownBy([&] { in.readByte(); }), kEndOfInput);
        in.willRead(100);  // past the end: read as it comes
        EXPECT_EQ(ThrownBy([&] { in.readByte(); }), kEndOfInput);
      }
    }
    EXPECT_EQ(in_stream.exceptions(), c.exceptions);

    FailingBuffer out_buffer("", 4, c.buffer_throws);
    std::ostream out_stream(&out_buffer);
    out_stream.exceptions(c.exceptions & ~std::ios_base::eofbit);
    ByteStreamOutOstreamLE out(out_stream);
    const U8 bytes[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(out.writeBytes(bytes, 3));
    EXPECT_FALSE(out.writeBytes(bytes, 3));
    EXPECT_FALSE(out.writeByte(7));
    EXPECT_NE(out.failure(), nullptr);
    EXPECT_FALSE(out.seekTo(0));
  }
}

}  // namespace
}  // namespace morlix

namespace morlix {
namespace {

// A block announced past the end of the caller's stream is read as it
// comes: the bytes that are there are read, and the end shows where the
// reader reaches it, whether or not the caller asked its stream to throw.
TEST(ByteStreamStdTest, AnnouncedBlockPastTheEndGivesTheBytesThatAreThere) {
  const std::ios_base::iostate every = std::ios_base::badbit | std::ios_base::failbit | std::ios_base::eofbit;
  for (const std::ios_base::iostate exceptions : {std::ios_base::goodbit, std::ios_base::failbit, every}) {
    SCOPED_TRACE(exceptions);
    std::istringstream stream(std::string("\x01\x02\x03\x04\x05", 5));
    stream.exceptions(exceptions);
    ByteStreamInIstreamLE in(stream, true);
    ASSERT_TRUE(in.seekTo(1));
    in.willRead(100);
    U8 bytes[3] = {};
    in.readBytes(bytes, 3);
    EXPECT_EQ(bytes[0], 2u);
    EXPECT_EQ(bytes[2], 4u);
    EXPECT_EQ(in.readByte(), 5u);
    EXPECT_EQ(ThrownBy([&] { in.readByte(); }), kEndOfInput);
    // The stream is usable again after a seek.
    ASSERT_TRUE(in.seekTo(0));
    EXPECT_EQ(in.readByte(), 1u);
    EXPECT_EQ(stream.exceptions(), exceptions);
  }
}

}  // namespace
}  // namespace morlix
