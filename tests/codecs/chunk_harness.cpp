/*
 * Lays out point records as lists of items, codes and decodes chunks of them, and generates
 * records to feed the coders. Encoder and decoder walk each record in layout order by adding item
 * sizes, and the generator finds its fields by the same offsets. The items share one arithmetic
 * coder, so symbols must be read in exactly the order they were written. The first record only
 * initialises the item coders and must reach the decoder separately.
 */
#include "codecs/chunk_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>

#include "points/item_factory.h"
#include "stream/bytestream_in_array.h"
#include "stream/bytestream_out_array.h"

namespace morlix_test {

using morlix::LASitem;

namespace {

LASitem Item(LASitem::Type type, U32 size, morlix::U16 version) {
  LASitem item;
  item.type = type;
  item.size = static_cast<morlix::U16>(size);
  item.version = version;
  return item;
}

// Copies bytes because a field may be unaligned, such as the wave packet's offset, one byte into
// its item. T sets how many bytes are written, so callers name it explicitly.
template <typename T>
void Put(U8* at, T value) {
  std::memcpy(at, &value, sizeof(value));
}

}  // namespace

// Format 3 with 2 extra bytes gives items of 20, 8, 6 and 2 bytes, a record length of 36. The
// extra bytes must stay last, since StructuredRecords counts everything from their offset to the
// record's end as theirs.
ItemLayout LayoutFor(int point_format, U32 extra_bytes, morlix::U16 version) {
  ItemLayout layout;
  layout.point_format = point_format;
  const bool gps_time = point_format == 1 || point_format >= 3;
  const bool rgb = point_format == 2 || point_format == 3 || point_format == 5;
  const bool wave_packet = point_format >= 4;
  layout.items.push_back(Item(LASitem::POINT10, 20, version));
  if (gps_time) layout.items.push_back(Item(LASitem::GPSTIME11, 8, version));
  if (rgb) layout.items.push_back(Item(LASitem::RGB12, 6, version));
  if (wave_packet) layout.items.push_back(Item(LASitem::WAVEPACKET13, 29, 1));
  if (extra_bytes != 0) layout.items.push_back(Item(LASitem::BYTE, extra_bytes, version));
  for (const LASitem& item : layout.items) layout.record_length += item.size;
  return layout;
}

ItemLayout SingleItemLayout(LASitem::Type type, U32 size, morlix::U16 version) {
  ItemLayout layout;
  layout.items.push_back(Item(type, size, version));
  layout.record_length = size;
  return layout;
}

int OffsetOf(const ItemLayout& layout, LASitem::Type type) {
  int offset = 0;
  for (const LASitem& item : layout.items) {
    if (item.type == type) return offset;
    offset += item.size;
  }
  return -1;
}

// ---------------------------------------------------------------- encoder

ChunkEncoder::ChunkEncoder(const ItemLayout& layout) : layout_(layout) {
  for (const LASitem& item : layout_.items) {
    writers_.emplace_back(morlix::NewCompressedWriter(item, &enc_));
    if (!writers_.back()) throw std::invalid_argument("no coder for an item of the layout");
  }
}

Bytes ChunkEncoder::encode(const U8* records, size_t count) {
  morlix::ByteStreamOutArrayLE out;
  enc_.begin(&out);
  for (size_t p = 0; p < count; p++) {
    const U8* record = records + p * layout_.record_length;
    // One context variable passes through the items of a record in layout order and starts again
    // at 0 for the next record.
    U32 context = 0;
    for (size_t i = 0; i < writers_.size(); i++) {
      if (p == 0) {
        writers_[i]->init(record, context);
      } else {
        writers_[i]->write(record, context);
      }
      record += layout_.items[i].size;
    }
  }
  // The coder must finish before the buffer is read, and the bytes are copied out because the
  // stream ends with this call.
  enc_.finish();
  return Bytes(out.buffer(), out.buffer() + out.size());
}

Bytes ChunkEncoder::encode(const Bytes& records) {
  return encode(records.data(), records.size() / layout_.record_length);
}

// ---------------------------------------------------------------- decoder

ChunkDecoder::ChunkDecoder(const ItemLayout& layout) : layout_(layout) {
  for (const LASitem& item : layout_.items) {
    readers_.emplace_back(morlix::NewCompressedReader(item, &dec_, 0xFFFFFFFFu));
    if (!readers_.back()) throw std::invalid_argument("no coder for an item of the layout");
  }
}

Bytes ChunkDecoder::decode(const U8* first, const U8* bytes, size_t size, size_t count) {
  Bytes records(count * layout_.record_length);
  if (count == 0) return records;
  std::memcpy(records.data(), first, layout_.record_length);
  morlix::ByteStreamInArrayLE in(bytes, static_cast<morlix::I64>(size));
  // With one record the loop calls only init, so there are no coded symbols to start reading.
  if (count > 1) dec_.begin(&in);
  for (size_t p = 0; p < count; p++) {
    U8* record = records.data() + p * layout_.record_length;
    U32 context = 0;
    for (size_t i = 0; i < readers_.size(); i++) {
      if (p == 0) {
        readers_[i]->init(record, context);
      } else {
        readers_[i]->read(record, context);
      }
      record += layout_.items[i].size;
    }
  }
  dec_.finish();
  return records;
}

Bytes ChunkDecoder::decode(const U8* first, const Bytes& bytes, size_t count) {
  return decode(first, bytes.data(), bytes.size(), count);
}

Bytes CodeChunkAndCheck(const ItemLayout& layout, const Bytes& records) {
  const size_t count = records.size() / layout.record_length;
  ChunkEncoder encoder(layout);
  const Bytes bytes = encoder.encode(records);
  ChunkDecoder decoder(layout);
  // A mismatch is recorded without stopping, so the coded bytes are returned either way.
  EXPECT_EQ(decoder.decode(records.data(), bytes, count), records);
  return bytes;
}

// ---------------------------------------------------------------- data

Bytes StructuredRecords(const ItemLayout& layout, size_t count, U32 seed) {
  std::mt19937 rng(seed);
  // The results of uniform_int_distribution differ between standard libraries, so a seed repeats
  // the records only within one of them. The draws also depend on the layout: an absent field
  // draws nothing, which shifts the values after it.
  auto uniform = [&rng](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
  const int gps = OffsetOf(layout, LASitem::GPSTIME11);
  const int rgb = OffsetOf(layout, LASitem::RGB12);
  const int wave = OffsetOf(layout, LASitem::WAVEPACKET13);
  const int extra = OffsetOf(layout, LASitem::BYTE);
  const U32 extra_size = extra < 0 ? 0 : layout.record_length - static_cast<U32>(extra);

  Bytes records(count * layout.record_length);
  morlix::I32 x = 1000000, y = 2000000;
  int line = 0, along = 0, returns = 1, ret = 1, direction = 0;
  int scan_angle = -20, classification = 2, user_data = 0;
  double time_a = 386000.5, time_b = 92000.25;
  morlix::U16 red = 120, green = 130, blue = 140;
  int colour_run = 0;
  morlix::U64 wave_offset = 60000;
  U32 wave_size = 256;
  U8 descriptor = 1;
  for (size_t p = 0; p < count; p++) {
    U8* record = records.data() + p * layout.record_length;
    // Both counters start at 1, so the first point opens a pulse. A return count of 0 also ends
    // after one point, as 1 >= 0.
    const bool new_pulse = ret >= returns;
    if (new_pulse) {
      // A new pulse: move along the line, choose its return count.
      ret = 1;
      const int roll = uniform(0, 99);
      returns = roll < 60 ? 1 : roll < 85 ? 2 : roll < 95 ? 3 : roll < 99 ? uniform(4, 7) : 0;
      if (++along == 150) {
        along = 0;
        line++;
        direction ^= 1;
        y += 500 + uniform(-5, 5);
        time_a += 2.0;
      }
      x += (direction ? -30 : 30) + uniform(-3, 3);
      // Integer steps sweep the angle across the line: at along = 75 it is -20 + 3000 / 150 = 0
      // one way and 20 - 20 = 0 the other.
      scan_angle = direction ? 20 - along * 40 / 150 : -20 + along * 40 / 150;
      time_a += 0.00001 * uniform(9, 11);
      // Applies only when point 699, 1399 and so on happens to open a pulse.
      if (p % 700 == 699) time_a += 1.0e6;  // a jump no 32-bit difference reaches
    } else {
      ret++;
    }
    const morlix::I32 z = 150000 + static_cast<int>(800 * std::sin(x * 0.0001)) - 350 * ret + uniform(-2, 2);
    Put<morlix::I32>(record + 0, x + uniform(-1, 1) * (ret - 1));
    Put<morlix::I32>(record + 4, y + uniform(-2, 2));
    Put<morlix::I32>(record + 8, z);
    Put<morlix::U16>(record + 12, static_cast<morlix::U16>(uniform(0, 99) < 10 ? 0 : uniform(20, 900)));
    const bool edge = along == 149 || along == 0;
    // Return 2 of 3 with direction 1, away from the edges, packs as 2 + 24 + 64 = 90.
    record[14] = static_cast<U8>((ret & 7) | ((returns & 7) << 3) | (direction << 6) | (edge << 7));
    static const int kClasses[] = {1, 2, 5, 6, 9};
    if (uniform(0, 99) < 8) classification = kClasses[uniform(0, 4)];
    record[15] = static_cast<U8>(classification | (uniform(0, 99) < 3 ? 0x20 << uniform(0, 2) : 0));
    // Going from 90 to -90 is a difference of -180, which does not fit in 8 signed bits and wraps
    // to 76.
    record[16] = static_cast<U8>(static_cast<morlix::I8>(p % 997 == 5 ? 90 : p % 997 == 6 ? -90 : scan_angle));
    if (uniform(0, 99) < 2) user_data = uniform(0, 255);
    record[17] = static_cast<U8>(user_data);
    Put<morlix::U16>(record + 18, static_cast<morlix::U16>(100 + line));

    if (gps >= 0) {
      // Mostly the main scanner; sections where a second one interleaves,
      // and now and then a stray time (zero, negative zero, NaN).
      double time = time_a;
      // Points 600 to 899 are the first section with two scanners; there the odd points take
      // time_b, which advances independently of the pulses.
      const size_t section = (p / 300) % 3;
      if (section == 2 && p % 2 == 1) {
        time_b += 0.00002;
        time = time_b;
      }
      static const double kStray[] = {0.0, -0.0, std::nan("")};
      // Replaces only this point's time, so both runs carry on from their own values. Points 430,
      // 861 and 1292 get 0.0, -0.0 and NaN.
      if (p % 431 == 430) time = kStray[(p / 431) % 3];
      Put<double>(record + gps, time);
    }
    if (rgb >= 0) {
      // The counter is tested before it is decremented, so a drawn length of 2 keeps the colour
      // for 3 points.
      if (colour_run-- <= 0) {
        colour_run = uniform(2, 20);
        const int kind = uniform(0, 9);
        if (kind < 3) {
          red = green = blue = static_cast<morlix::U16>(uniform(0, 65535));  // grey
        } else if (kind < 6) {
          red = static_cast<morlix::U16>(uniform(0, 255) << 8);  // 8-bit colour scaled up
          green = static_cast<morlix::U16>(uniform(0, 255) << 8);
          blue = static_cast<morlix::U16>(uniform(0, 255) << 8);
        } else {
          // The cast wraps modulo 65536, so 100 - 300 becomes 65336. Green is drawn around the new
          // red and blue around the new green, which ties the channels together.
          red = static_cast<morlix::U16>(red + uniform(-300, 300));
          green = static_cast<morlix::U16>(red + uniform(-40, 40));
          blue = static_cast<morlix::U16>(green + uniform(-40, 40));
        }
      }
      Put<morlix::U16>(record + rgb, red);
      Put<morlix::U16>(record + rgb + 2, green);
      Put<morlix::U16>(record + rgb + 4, blue);
    }
    if (wave >= 0) {
      // The returns of a pulse share its waveform; the next pulse's samples
      // mostly follow the last ones, sometimes after a gap or far away.
      if (new_pulse) {
        const int roll = uniform(0, 99);
        if (roll < 85) {
          // Adds the previous pulse's size, so the size may be redrawn only after this step: 60000
          // + 256 puts the next samples at 60256.
          wave_offset += wave_size;
        } else if (roll < 93) {
          // A negative draw turns into a huge unsigned value, and the wrapping addition then moves
          // the offset back.
          wave_offset += static_cast<morlix::U64>(uniform(-100000, 100000));
        } else if (roll < 97) {
          wave_offset += (morlix::U64{1} << 33) + static_cast<morlix::U64>(uniform(0, 1000));
        } else {
          wave_offset -= morlix::U64{5} << 32;
        }
        if (uniform(0, 99) < 10) wave_size = static_cast<U32>(uniform(1, 64) * 8);
        if (uniform(0, 99) < 5) descriptor = static_cast<U8>(uniform(0, 99) < 80 ? uniform(1, 3) : uniform(0, 255));
      }
      record[wave] = descriptor;
      Put<morlix::U64>(record + wave + 1, wave_offset);
      Put<U32>(record + wave + 9, wave_size);
      Put<float>(record + wave + 13, 2000.0f + 12.5f * static_cast<float>(ret) + static_cast<float>(uniform(-3, 3)));
      Put<float>(record + wave + 17, 0.0001f * static_cast<float>(scan_angle));
      Put<float>(record + wave + 21, direction ? -0.00002f : 0.00002f);
      Put<float>(record + wave + 25, -0.00015f + 0.000001f * static_cast<float>(uniform(-2, 2)));
    }
    for (U32 i = 0; i < extra_size; i++) {
      U8 value = 0;
      switch (i % 4) {
        case 0:
          value = static_cast<U8>(p);
          break;
        case 1:
          value = 0x5A;
          break;
        case 2:
          // Return 2 of 3 gives 35; the largest value, 7 * 16 + 7 = 119, still fits in the byte.
          value = static_cast<U8>(ret * 16 + returns);
          break;
        default:
          value = static_cast<U8>(uniform(0, 255));
          break;
      }
      record[extra + i] = value;
    }
  }
  return records;
}

Bytes RandomRecords(const ItemLayout& layout, size_t count, U32 seed) {
  std::mt19937 rng(seed);
  Bytes records(count * layout.record_length);
  // Keeps the low 8 bits of each draw. The standard fixes the sequence of mt19937, so a seed gives
  // the same bytes with any library.
  for (U8& byte : records) byte = static_cast<U8>(rng());
  return records;
}

}  // namespace morlix_test
