// Fuzz target of the layered item codecs of LAS 1.4 points (POINT14, RGB14,
// RGBNIR14, WAVEPACKET14 and BYTE14, versions 3 and 4): one compressed chunk
// as the point reader sees it, decoded with a selective-decompression mask.
//
// Input: a selector byte (point format 6 + (bits 0-2 mod 5), version 4 when
// bit 3 is set, extra bytes = bits 4-7), four bytes of the mask, the chunk's
// first record stored raw, then the rest of the chunk: point count, layer
// byte counts, layer bytes. The chunk is decoded until the data ends or
// turns out corrupt. The points decoded so far are then compressed again
// through the point writer and read back in full through the point reader:
// they must come back unchanged.
#include <cstring>
#include <memory>
#include <vector>

#include "entropy/arithmetic_decoder.h"
#include "fuzz_target.h"
#include "points/compressor_config.h"
#include "points/item_factory.h"
#include "points/las_read_point.h"
#include "points/las_write_point.h"
#include "points/raw_items.h"
#include "stream/bytestream_in_array.h"
#include "stream/bytestream_out_array.h"
#include "support/point_places.h"

namespace {

using morlix::U32;
using morlix::U8;
using Bytes = std::vector<U8>;

// More points than a small input can plausibly code; keeps every input fast.
constexpr size_t kMaxPoints = 512;

struct Setup {
  morlix::Morlix compressed;
  morlix::Morlix raw;
  U32 record_length = 0;
};

void Configure(U8 selector, Setup* setup) {
  static const U32 kLengths[] = {30, 36, 38, 59, 67};
  const int format = 6 + (selector & 7) % 5;
  setup->record_length = kLengths[format - 6] + (selector >> 4);
  const auto length = static_cast<morlix::U16>(setup->record_length);
  FUZZ_CHECK(setup->compressed.setup(static_cast<U8>(format), length, morlix::COMPRESSOR_LAYERED_CHUNKED));
  FUZZ_CHECK(setup->compressed.request_version(2));
  if (selector & 8) {
    for (U32 i = 0; i < setup->compressed.num_items; i++) setup->compressed.items[i].version = 4;
  }
  FUZZ_CHECK(setup->compressed.set_chunk_size(morlix::CHUNK_SIZE_VARIABLE));
  FUZZ_CHECK(setup->raw.setup(static_cast<U8>(format), length, morlix::COMPRESSOR_NONE));
}

// The raw records of the points in |places|, appended to |records|.
class RecordSink {
 public:
  explicit RecordSink(const morlix::Morlix& raw) {
    FUZZ_CHECK(writer_.setup(raw.num_items, raw.items));
    FUZZ_CHECK(writer_.init(&out_));
  }
  void add(const morlix_test::PointPlaces& point) { FUZZ_CHECK(writer_.write(point.places())); }
  Bytes bytes() { return Bytes(out_.buffer(), out_.buffer() + out_.position()); }

 private:
  morlix::ByteStreamOutArrayLE out_;
  morlix::LASwritePoint writer_;
};

// Decodes the chunk of |data| with the item readers; the raw records of the
// points decoded before the data ended or turned out corrupt.
Bytes DecodeChunk(const Setup& setup, U32 mask, const U8* data, size_t size) {
  const morlix::Morlix& config = setup.compressed;
  morlix_test::PointPlaces point(config.items, config.num_items);
  RecordSink sink(setup.raw);
  morlix::ByteStreamInArrayLE in(data, static_cast<morlix::I64>(size));
  morlix::ArithmeticDecoder decoder;
  std::vector<std::unique_ptr<morlix::LASreadItemRaw>> raw;
  std::vector<std::unique_ptr<morlix::LASreadItemCompressed>> readers;
  for (U32 i = 0; i < config.num_items; i++) {
    raw.emplace_back(morlix::NewRawReader(config.items[i]));
    raw.back()->init(&in);
    readers.emplace_back(morlix::NewCompressedReader(config.items[i], &decoder, mask));
    FUZZ_CHECK(readers.back() != nullptr);
  }
  try {
    U32 context = 0;
    for (U32 i = 0; i < config.num_items; i++) raw[i]->read(point.places()[i], context);
    decoder.begin(&in, false);
    U32 count;
    in.read32LE(reinterpret_cast<U8*>(&count));
    for (auto& reader : readers) reader->readLayerSizes();
    context = 0;
    for (U32 i = 0; i < config.num_items; i++) {
      if (!readers[i]->init(point.places()[i], context)) return sink.bytes();
    }
    sink.add(point);
    for (size_t n = 1; n < count && n < kMaxPoints; n++) {
      context = 0;
      for (U32 i = 0; i < config.num_items; i++) readers[i]->read(point.places()[i], context);
      sink.add(point);
    }
  } catch (int code) {
    FUZZ_CHECK(code == morlix::kEndOfInput || code == morlix::kCorruptData);
  }
  return sink.bytes();
}

// Compresses the raw |records| and reads them back in full.
Bytes RoundTrip(const Setup& setup, const Bytes& records) {
  const size_t count = records.size() / setup.record_length;
  morlix_test::PointPlaces point(setup.compressed.items, setup.compressed.num_items);

  morlix::ByteStreamInArrayLE source(records.data(), static_cast<morlix::I64>(records.size()));
  morlix::LASreadPoint raw_reader;
  FUZZ_CHECK(raw_reader.setup(setup.raw.num_items, setup.raw.items) && raw_reader.init(&source));
  morlix::ByteStreamOutArrayLE coded;
  morlix::LASwritePoint writer;
  FUZZ_CHECK(writer.setup(setup.compressed.num_items, setup.compressed.items, &setup.compressed));
  FUZZ_CHECK(writer.init(&coded));
  for (size_t n = 0; n < count; n++) {
    FUZZ_CHECK(raw_reader.read(point.places()));
    FUZZ_CHECK(writer.write(point.places()));
  }
  FUZZ_CHECK(writer.done());

  morlix::ByteStreamInArrayLE in(coded.buffer(), coded.position());
  morlix::LASreadPoint reader;
  FUZZ_CHECK(reader.setup(setup.compressed.num_items, setup.compressed.items, &setup.compressed));
  FUZZ_CHECK(reader.init(&in));
  RecordSink sink(setup.raw);
  for (size_t n = 0; n < count; n++) {
    FUZZ_CHECK(reader.read(point.places()));
    sink.add(point);
  }
  return sink.bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  Setup setup;
  Configure(data[0], &setup);
  U32 mask;
  std::memcpy(&mask, data + 1, 4);
  const Bytes records = DecodeChunk(setup, mask, data + 5, size - 5);
  if (records.empty()) return 0;
  FUZZ_CHECK(RoundTrip(setup, records) == records);
  return 0;
}
