// The colour, extra-byte and wave packet coders of LAS 1.4 points together:
// the factory's choice by version, random chunks with switching channels,
// the two versions on single-channel chunks, and damaged chunks.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codecs/layered_item_support.h"
#include "codecs/wave_packet_fields.h"

namespace morlix_test {
namespace {

using morlix::LASitem;
using morlix::U16;

const LASitem kItems[] = {
    {LASitem::RGB14, 6, 0},
    {LASitem::RGBNIR14, 8, 0},
    {LASitem::BYTE14, 5, 0},
    {LASitem::WAVEPACKET14, 29, 0},
};

LASitem WithVersion(LASitem item, int version) {
  item.version = static_cast<U16>(version);
  return item;
}

std::string Name(const LASitem& item) {
  return "item " + std::to_string(item.type) + " v" + std::to_string(item.version);
}

// Points that change like scans do: runs of repeats, small steps, now and
// then anything; wave packets mostly back to back.
Bytes RandomRecords(const LASitem& item, size_t count, std::mt19937& random) {
  Bytes records(count * item.size);
  std::vector<U8> last(item.size, 0);
  morlix::U64 offset = random();
  for (size_t p = 0; p < count; p++) {
    U8* record = records.data() + p * item.size;
    const U32 kind = random() % 8;
    for (U32 i = 0; i < item.size; i++) {
      if (kind == 0) record[i] = static_cast<U8>(random());
      if (kind >= 1 && kind <= 3) record[i] = last[i];
      if (kind >= 4) record[i] = static_cast<U8>(last[i] + (random() % 4 == 0 ? random() % 5 : 0));
    }
    if (item.type == LASitem::WAVEPACKET14 && kind != 0) {
      morlix::WavePacketFields fields;
      morlix::unpack_wave_packet(record + 1, fields);
      const U32 jump = random() % 6;
      offset = jump == 0 ? offset : (jump == 1 ? random() * morlix::U64{977} : offset + fields.packet_size);
      fields.offset = offset;
      morlix::pack_wave_packet(fields, record + 1);
    }
    std::copy(record, record + item.size, last.begin());
  }
  return records;
}

// Channels in runs, switching at random.
std::vector<U32> RandomChannels(size_t count, std::mt19937& random) {
  std::vector<U32> channels(count);
  U32 channel = random() % 4;
  for (U32& c : channels) {
    if (random() % 5 == 0) channel = random() % 4;
    c = channel;
  }
  return channels;
}

Bytes StartOf(const Bytes& records, size_t size) {
  Bytes start(records.size(), 0);
  std::copy(records.begin(), records.begin() + static_cast<long>(size), start.begin());
  return start;
}

TEST(LayeredItemsTest, FactoryChoosesByVersion) {
  for (const LASitem& base : kItems) {
    for (int version = 1; version <= 5; version++) {
      const LASitem item = WithVersion(base, version);
      SCOPED_TRACE(Name(item));
      morlix::ArithmeticEncoder enc;
      morlix::ArithmeticDecoder dec;
      std::unique_ptr<morlix::LASwriteItemCompressed> writer(morlix::NewCompressedWriter(item, &enc));
      std::unique_ptr<morlix::LASreadItemCompressed> reader(morlix::NewCompressedReader(item, &dec, kDecodeAll));
      EXPECT_EQ(writer != nullptr, version == 3 || version == 4);
      // Readers take version 2 as 3, except for the wave packet, which
      // never had a version 2.
      const bool readable = version == 3 || version == 4 || (version == 2 && base.type != LASitem::WAVEPACKET14);
      EXPECT_EQ(reader != nullptr, readable);
    }
  }
}

// The same coders serve chunks of 1, 2, 300 and 40 points, as in a file.
TEST(LayeredItemsTest, RandomChunksWithSwitchingChannelsRoundTrip) {
  std::mt19937 random(7);
  for (const LASitem& base : kItems) {
    for (int version : {3, 4}) {
      const LASitem item = WithVersion(base, version);
      SCOPED_TRACE(Name(item));
      LayeredItemCoder coder(item);
      for (size_t count : {1, 2, 300, 40}) {
        const Bytes records = RandomRecords(item, count, random);
        const std::vector<U32> contexts = HandedContexts(RandomChannels(count, random), version);
        const Bytes chunk = coder.encode(records, contexts);
        ASSERT_EQ(coder.decode(chunk, StartOf(records, item.size), contexts), records) << count << " points";
        EXPECT_EQ(LayeredItemCoder(item).encode(records, contexts), chunk) << "a fresh writer codes the same";
      }
    }
  }
}

// On a single channel version 3 moves to context 0 at the second point,
// seeded from the first, which leaves it where version 4 stays.
TEST(LayeredItemsTest, VersionsAgreeOnSingleChannelChunks) {
  std::mt19937 random(11);
  for (const LASitem& base : kItems) {
    for (U32 channel : {0u, 2u}) {
      SCOPED_TRACE(Name(base) + " channel " + std::to_string(channel));
      const Bytes records = RandomRecords(base, 200, random);
      const std::vector<U32> channels(200, channel);
      const Bytes v3 = LayeredItemCoder(WithVersion(base, 3)).encode(records, HandedContexts(channels, 3));
      const Bytes v4 = LayeredItemCoder(WithVersion(base, 4)).encode(records, HandedContexts(channels, 4));
      EXPECT_EQ(v3, v4);
    }
  }
}

// A damaged chunk may decode to anything, but only ever fails with the
// decoder's int exceptions, and the reader decodes the next sound chunk.
TEST(LayeredItemsTest, DamagedChunksOnlyThrowTheDecoderExceptions) {
  std::mt19937 random(3);
  for (const LASitem& base : kItems) {
    for (int version : {3, 4}) {
      const LASitem item = WithVersion(base, version);
      SCOPED_TRACE(Name(item));
      const Bytes records = RandomRecords(item, 120, random);
      const std::vector<U32> contexts = HandedContexts(RandomChannels(120, random), version);
      const Bytes chunk = LayeredItemCoder(item).encode(records, contexts);
      LayeredItemCoder coder(item);
      for (int trial = 0; trial < 60; trial++) {
        Bytes damaged = chunk;
        if (trial % 3 == 0) {
          damaged.resize(random() % chunk.size());
        } else if (trial % 3 == 1) {
          damaged[random() % damaged.size()] ^= static_cast<U8>(1 + random() % 255);
        } else {
          // A layer byte count far beyond the chunk.
          damaged[4 * (random() % (item.type == LASitem::RGBNIR14 ? 2 : 1)) + 3] = 0xFF;
        }
        try {
          coder.decode(damaged, StartOf(records, item.size), contexts);
        } catch (int code) {
          EXPECT_TRUE(code == morlix::kEndOfInput || code == morlix::kCorruptData) << code;
        }
        ASSERT_EQ(coder.decode(chunk, StartOf(records, item.size), contexts), records) << "trial " << trial;
      }
    }
  }
}

}  // namespace
}  // namespace morlix_test
