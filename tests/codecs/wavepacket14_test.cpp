#include <gtest/gtest.h>

#include <vector>

#include "codecs/item_bytes.h"
#include "codecs/layered_item_support.h"
#include "codecs/symbol_probe.h"
#include "codecs/wave_packet_fields.h"

namespace morlix_test {
namespace {

using morlix::LASitem;
using morlix::U16;
using morlix::U64;
using morlix::WavePacketFields;

constexpr size_t kSize = 29;

LASitem WaveItem(int version) { return LASitem{LASitem::WAVEPACKET14, 29, static_cast<U16>(version)}; }

struct Packet {
  U8 index;
  U64 offset;
  U32 size;
  U32 return_point = 0x3F800000;  // 1.0f
};

Bytes Records(const std::vector<Packet>& packets) {
  Bytes records(packets.size() * kSize);
  for (size_t p = 0; p < packets.size(); p++) {
    WavePacketFields fields;
    fields.offset = packets[p].offset;
    fields.packet_size = packets[p].size;
    fields.return_point = packets[p].return_point;
    fields.x_t = 0x3A000000;
    fields.y_t = 0xBA000000;
    fields.z_t = 0x3F000000;
    records[p * kSize] = packets[p].index;
    morlix::pack_wave_packet(fields, records.data() + p * kSize + 1);
  }
  return records;
}

// Reads one coded packet back against |w|, with the probe's own models and
// compressors; returns the offset symbol and the decoded offset.
struct WaveProbe {
  explicit WaveProbe(const Bytes& chunk) : probe(Bytes(chunk.begin() + 4, chunk.end())) {
    index = probe.model(256);
    for (auto& model : offsets) model = probe.model(4);
    diff = probe.integers(32, 1);
    size = probe.integers(32, 1);
    return_point = probe.integers(32, 1);
    xyz = probe.integers(32, 3);
  }
  U32 next(const WavePacketFields& w, U64& offset) {
    probe.symbol(index);
    const U32 symbol = probe.symbol(offsets[last_symbol]);
    last_symbol = symbol;
    if (symbol == 0) offset = w.offset;
    if (symbol == 1) offset = w.offset + w.packet_size;
    if (symbol == 2) {
      last_diff = diff->decompress(last_diff);
      offset = w.offset + static_cast<U64>(static_cast<morlix::I64>(last_diff));
    }
    if (symbol == 3) offset = probe.decoder()->decodeRaw64();
    size->decompress(static_cast<morlix::I32>(w.packet_size));
    return_point->decompress(static_cast<morlix::I32>(w.return_point));
    xyz->decompress(static_cast<morlix::I32>(w.x_t), 0);
    xyz->decompress(static_cast<morlix::I32>(w.y_t), 1);
    xyz->decompress(static_cast<morlix::I32>(w.z_t), 2);
    return symbol;
  }

  SymbolProbe probe;
  morlix::ArithmeticModel* index;
  morlix::ArithmeticModel* offsets[4];
  morlix::IntegerCompressor* diff;
  morlix::IntegerCompressor* size;
  morlix::IntegerCompressor* return_point;
  morlix::IntegerCompressor* xyz;
  U32 last_symbol = 0;
  morlix::I32 last_diff = 0;
};

// Each case is a run of packets and the offset symbol of every packet after
// the first. The run is long enough for the 4-symbol offset models to adapt,
// so a probe that picks the model by another rule than "the previous
// symbol" reads wrong symbols back.
TEST(WavePacket14Test, OffsetSymbols) {
  struct Case {
    const char* name;
    std::vector<Packet> packets;
    std::vector<U32> symbols;
  };
  std::vector<Case> cases;
  {
    Case c{"back to back, then shared, then a jump", {{1, 1000, 80}}, {}};
    auto add = [&c](Packet packet, U32 symbol) {
      c.packets.push_back(packet);
      c.symbols.push_back(symbol);
    };
    for (int i = 0; i < 8; i++) add({1, c.packets.back().offset + 80, 80}, 1);
    for (int i = 0; i < 8; i++) add(c.packets.back(), 0);
    for (int i = 0; i < 8; i++) {
      add({2, c.packets.back().offset - 5000 + 7 * static_cast<U64>(i), 80}, 2);
      add({2, c.packets.back().offset + 80, 80}, 1);
    }
    cases.push_back(c);
  }
  // 2^31 away is too far for a 32-bit difference.
  cases.push_back({"far apart", {{1, 10, 4}, {1, 10 + (U64{1} << 31), 4}, {1, 10, 4}, {1, 9, 4}}, {3, 2, 2}});
  cases.push_back({"across the 64-bit range", {{1, 0, 4}, {1, ~U64{0}, 4}, {1, 0, 4}}, {2, 2}});
  // A size of 2^31 or more never matches a 32-bit difference.
  cases.push_back(
      {"huge packet", {{1, 5000, 0xFFFFFFFF}, {1, 4999, 0xFFFFFFFF}, {1, 5000 + 0xFFFFFFFFull, 9}}, {2, 3}});
  cases.push_back({"size 0 shares the offset", {{1, 300, 0}, {1, 300, 0, 0x40000000}}, {0}});

  for (const Case& c : cases) {
    for (int version : {3, 4}) {
      SCOPED_TRACE(testing::Message() << c.name << " version " << version);
      const Bytes records = Records(c.packets);
      LayeredItemCoder coder(WaveItem(version));
      const Bytes chunk = coder.encode(records);
      Bytes start(records.size(), 0x5A);
      std::copy(records.begin(), records.begin() + kSize, start.begin());
      EXPECT_EQ(coder.decode(chunk, start), records);

      WaveProbe probe(chunk);
      for (size_t p = 1; p < c.packets.size(); p++) {
        WavePacketFields w;
        morlix::unpack_wave_packet(records.data() + (p - 1) * kSize + 1, w);
        U64 offset = 0;
        ASSERT_EQ(probe.next(w, offset), c.symbols[p - 1]) << "packet " << p;
        EXPECT_EQ(offset, c.packets[p].offset) << "packet " << p;
      }
    }
  }
}

// When the layer is not decoded, every point gets its context's reference,
// the chunk's first packet, whatever the item held before (after a seek, a
// packet of another chunk).
TEST(WavePacket14Test, UndecodedLayerGivesTheFirstPacket) {
  const std::vector<U32> channels = {0, 0, 1, 1, 0};
  const Bytes changing = Records({{1, 100, 10}, {1, 110, 10}, {2, 120, 10}, {2, 130, 10}, {3, 140, 10}});
  const Bytes constant = Records(std::vector<Packet>(5, {1, 100, 10}));
  struct Case {
    const char* name;
    const Bytes& records;
    U32 mask;
  } const cases[] = {
      {"layer not requested", changing, 0xFFFFFFFF & ~0x400u},
      {"layer empty", constant, kDecodeAll},
  };
  for (const Case& c : cases) {
    for (int version : {3, 4}) {
      SCOPED_TRACE(testing::Message() << c.name << " version " << version);
      const std::vector<U32> contexts = HandedContexts(channels, version);
      const Bytes chunk = LayeredItemCoder(WaveItem(version)).encode(c.records, contexts);
      EXPECT_EQ(LayerSize(chunk, 0) == 0, &c.records == &constant);
      LayeredItemCoder coder(WaveItem(version), c.mask);
      Bytes start(c.records.size(), 0x5A);
      std::copy(c.records.begin(), c.records.begin() + kSize, start.begin());
      const Bytes decoded = coder.decode(chunk, start, contexts);
      for (size_t p = 0; p < channels.size(); p++) {
        EXPECT_TRUE(std::equal(c.records.begin(), c.records.begin() + kSize, decoded.begin() + p * kSize))
            << "point " << p;
      }
    }
  }
}

}  // namespace
}  // namespace morlix_test
