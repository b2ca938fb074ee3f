// Fuzz target of the pointwise item codecs (POINT10, GPSTIME11, RGB12 and
// BYTE, version 2): one compressed chunk as the point reader sees it.
//
// Input: one byte choosing the point format (bits 0-1: formats 0-3) and the
// number of extra bytes (bits 2-7: 0-63), the chunk's first record stored
// raw, then the arithmetic-coded rest of the chunk. The chunk is decoded
// until the data ends or turns out corrupt. The records decoded so far are
// then encoded by the writers and decoded once more by the same readers,
// started afresh as at a new chunk: they must come back unchanged.
//
// The coders of the selectors met lately are kept and reused, as the point
// reader and writer reuse theirs from chunk to chunk: a chunk start costs
// only the models that the inputs before coded with, while making the
// coders of a point costs thousands of model tables.
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/las_item.h"
#include "entropy/arithmetic_decoder.h"
#include "entropy/arithmetic_encoder.h"
#include "fuzz_target.h"
#include "points/item_factory.h"
#include "recently_used.h"
#include "stream/bytestream_in_array.h"
#include "stream/bytestream_out_array.h"

namespace {

using morlix::LASitem;
using morlix::U32;
using morlix::U8;

// Points decoded from one input: enough to pass the models' first refreshes
// and every kind of change between points, few enough that each of the
// three passes over them stays short.
constexpr size_t kMaxPoints = 256;
// Selectors whose coders are kept: a few hundred kilobytes each.
constexpr size_t kMaxConfigurations = 32;

LASitem Item(LASitem::Type type, U32 size) {
  LASitem item;
  item.type = type;
  item.size = static_cast<morlix::U16>(size);
  item.version = 2;
  return item;
}

std::vector<LASitem> ItemsFor(U8 selector) {
  const int format = selector & 3;
  const U32 extra_bytes = selector >> 2;
  std::vector<LASitem> items{Item(LASitem::POINT10, 20)};
  if (format == 1 || format == 3) items.push_back(Item(LASitem::GPSTIME11, 8));
  if (format == 2 || format == 3) items.push_back(Item(LASitem::RGB12, 6));
  if (extra_bytes != 0) items.push_back(Item(LASitem::BYTE, extra_bytes));
  return items;
}

class Chunk {
 public:
  explicit Chunk(const std::vector<LASitem>& items) : items_(items) {
    for (const LASitem& item : items_) {
      readers_.emplace_back(morlix::NewCompressedReader(item, &dec_, 0xFFFFFFFFu));
      writers_.emplace_back(morlix::NewCompressedWriter(item, &enc_));
      FUZZ_CHECK(readers_.back() && writers_.back());
      record_length_ += item.size;
    }
  }

  size_t record_length() const { return record_length_; }

  // Decodes records into |records|, which holds the first record raw;
  // whole records only.
  void decode(const U8* bytes, size_t size, size_t max_points, std::vector<U8>* records) {
    morlix::ByteStreamInArrayLE in(bytes, static_cast<morlix::I64>(size));
    std::vector<U8> record(records->begin(), records->begin() + record_length_);
    U32 context = 0;
    size_t offset = 0;
    for (size_t i = 0; i < items_.size(); i++) {
      FUZZ_CHECK(readers_[i]->init(record.data() + offset, context));
      offset += items_[i].size;
    }
    try {
      dec_.begin(&in);
      for (size_t n = 1; n < max_points; n++) {
        context = 0;
        offset = 0;
        for (size_t i = 0; i < items_.size(); i++) {
          readers_[i]->read(record.data() + offset, context);
          offset += items_[i].size;
        }
        records->insert(records->end(), record.begin(), record.end());
      }
    } catch (int code) {
      FUZZ_CHECK(code == morlix::kEndOfInput || code == morlix::kCorruptData);
    }
    dec_.finish();
  }

  std::vector<U8> encode(const std::vector<U8>& records) {
    morlix::ByteStreamOutArrayLE out;
    FUZZ_CHECK(enc_.begin(&out));
    const size_t count = records.size() / record_length_;
    for (size_t n = 0; n < count; n++) {
      U32 context = 0;
      const U8* at = records.data() + n * record_length_;
      for (size_t i = 0; i < items_.size(); i++) {
        FUZZ_CHECK(n == 0 ? writers_[i]->init(at, context) : writers_[i]->write(at, context));
        at += items_[i].size;
      }
    }
    enc_.finish();
    return std::vector<U8>(out.buffer(), out.buffer() + out.size());
  }

 private:
  std::vector<LASitem> items_;
  size_t record_length_ = 0;
  morlix::ArithmeticDecoder dec_;
  morlix::ArithmeticEncoder enc_;
  std::vector<std::unique_ptr<morlix::LASreadItemCompressed>> readers_;
  std::vector<std::unique_ptr<morlix::LASwriteItemCompressed>> writers_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static morlix_test::RecentlyUsed<U8, Chunk> chunks(kMaxConfigurations);
  Chunk& chunk = chunks.get(data[0], [&] { return std::make_unique<Chunk>(ItemsFor(data[0])); });
  const size_t length = chunk.record_length();
  if (size < 1 + length) return 0;
  std::vector<U8> records(data + 1, data + 1 + length);
  chunk.decode(data + 1 + length, size - 1 - length, kMaxPoints, &records);

  const size_t count = records.size() / length;
  const std::vector<U8> coded = chunk.encode(records);
  std::vector<U8> again(records.begin(), records.begin() + length);
  chunk.decode(coded.data(), coded.size(), count, &again);
  FUZZ_CHECK(again.size() == records.size());
  FUZZ_CHECK(std::memcmp(again.data(), records.data(), records.size()) == 0);
  return 0;
}
