// The stream over a caller's source fetches what reading asks for: a read
// in front of an announced block fetches a read-ahead, not everything up to
// the block's end, and a block announced and read twice (a checksum, then
// the decoding) is fetched once.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "stream/bytestream_in_source.h"

namespace morlix {
namespace {

struct Recorded {
  std::vector<U8> bytes;
  std::vector<std::pair<U64, U64>> requests;
};

I64 Read(void* user, U64 offset, U64 size, U8* buffer) {
  auto* recorded = static_cast<Recorded*>(user);
  recorded->requests.emplace_back(offset, size);
  const U64 count = offset >= recorded->bytes.size() ? 0 : std::min<U64>(size, recorded->bytes.size() - offset);
  std::memcpy(buffer, recorded->bytes.data() + offset, count);
  return static_cast<I64>(count);
}

I64 Size(void* user) { return static_cast<I64>(static_cast<Recorded*>(user)->bytes.size()); }

TEST(ByteStreamSourceTest, AnnouncementsFetchOnlyFromWhereTheyWereMade) {
  Recorded recorded;
  recorded.bytes.resize(8 << 20);
  for (size_t i = 0; i < recorded.bytes.size(); i++) recorded.bytes[i] = static_cast<U8>(i * 7 + i / 4093);
  ByteSource source;
  source.read = &Read;
  source.size = &Size;
  source.user = &recorded;
  ByteStreamInSourceLE in(source);
  const I64 block_at = 6 << 20;
  const U64 block = 300000;
  ASSERT_TRUE(in.seekTo(block_at));
  in.willRead(block);
  std::vector<U8> bytes(block);
  in.readBytes(bytes.data(), static_cast<U32>(block));
  ASSERT_TRUE(in.seekTo(block_at));  // read again: from the window
  in.readBytes(bytes.data(), static_cast<U32>(block));
  EXPECT_EQ(0, std::memcmp(bytes.data(), recorded.bytes.data() + block_at, block));
  ASSERT_EQ(recorded.requests.size(), 1u);
  EXPECT_EQ(recorded.requests[0], std::make_pair(static_cast<U64>(block_at), block));
  ASSERT_TRUE(in.seekTo(100));  // in front of the announcement
  U8 eight[8];
  in.readBytes(eight, 8);
  EXPECT_EQ(0, std::memcmp(eight, recorded.bytes.data() + 100, 8));
  ASSERT_EQ(recorded.requests.size(), 2u);
  EXPECT_LT(recorded.requests[1].second, U64{1} << 20);
}

}  // namespace
}  // namespace morlix
