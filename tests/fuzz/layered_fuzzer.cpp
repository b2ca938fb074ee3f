// Fuzz target of the layered item codecs of LAS 1.4 points (POINT14, RGB14,
// RGBNIR14, WAVEPACKET14 and BYTE14, versions 3 and 4): one compressed chunk
// as the point reader sees it, decoded with a selective-decompression mask.
//
// Input: a selector byte (point format 6 + (bits 0-2 mod 5), version 4 when
// bit 3 is set, extra bytes = bits 4-7), four bytes of the mask, the chunk's
// first record stored raw, then the rest of the chunk: point count, layer
// byte counts, layer bytes. The chunk is decoded until the data ends or
// turns out corrupt. The points decoded so far are then coded again as one
// chunk, laid out as the point writer lays it out, and decoded in full: they
// must come back unchanged.
//
// The coders of the configurations met lately (and their readers of the
// masks met lately) are kept and reused by the inputs that select them, as
// the point reader and writer reuse theirs from chunk to chunk: an input
// costs what its chunk costs, not the construction of a few dozen coders.
// (The layered coders set up a context only when a chunk first uses it, so
// contexts that earlier inputs used cost nothing at a chunk start.)
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/raw_items.h"
#include "entropy/arithmetic_decoder.h"
#include "entropy/arithmetic_encoder.h"
#include "fuzz_target.h"
#include "points/compressor_config.h"
#include "points/item_factory.h"
#include "recently_used.h"
#include "stream/bytestream_in_array.h"
#include "stream/bytestream_out_array.h"
#include "support/point_places.h"

namespace {

using morlix::U32;
using morlix::U8;
using morlix_test::RecentlyUsed;
using Bytes = std::vector<U8>;

// Points decoded from one input: enough for the models' first refreshes and
// for channel switches into all four contexts, few enough that the three
// passes over them stay short.
constexpr size_t kMaxPoints = 256;
// Configurations whose coders are kept, and masks whose readers each keeps:
// a few megabytes each, and mutations change selector and mask rarely.
constexpr size_t kMaxConfigurations = 24;
constexpr size_t kMaxMasks = 4;

// The item readers of one mask, sharing one decoder.
struct Readers {
  morlix::ArithmeticDecoder decoder;
  std::vector<std::unique_ptr<morlix::LASreadItemCompressed>> items;
};

// Everything one configuration needs.
class Coders {
 public:
  explicit Coders(U8 selector) : readers_(kMaxMasks) {
    static const U32 kLengths[] = {30, 36, 38, 59, 67};
    const int format = 6 + (selector & 7) % 5;
    record_length_ = kLengths[format - 6] + (selector >> 4);
    const auto length = static_cast<morlix::U16>(record_length_);
    FUZZ_CHECK(config_.setup(static_cast<U8>(format), length, morlix::COMPRESSOR_LAYERED_CHUNKED));
    FUZZ_CHECK(config_.request_version(2));
    if (selector & 8) {
      for (U32 i = 0; i < config_.num_items; i++) config_.items[i].version = 4;
    }
    FUZZ_CHECK(config_.set_chunk_size(morlix::CHUNK_SIZE_VARIABLE));
    point_ = std::make_unique<morlix_test::PointPlaces>(config_.items, config_.num_items);
    for (U32 i = 0; i < config_.num_items; i++) {
      raw_readers_.emplace_back(morlix::NewRawReader(config_.items[i]));
      raw_writers_.emplace_back(morlix::NewRawWriter(config_.items[i]));
      writers_.emplace_back(morlix::NewCompressedWriter(config_.items[i], &encoder_));
      FUZZ_CHECK(raw_readers_.back() && raw_writers_.back() && writers_.back());
    }
    all_ = MakeReaders(0xFFFFFFFFu);
  }

  size_t record_length() const { return record_length_; }

  // The readers that decode the layers |mask| selects.
  Readers& readers(U32 mask) {
    return readers_.get(mask, [&] { return MakeReaders(mask); });
  }
  // The readers that decode every layer.
  Readers& all_readers() { return *all_; }

  // Decodes the chunk of |data| with |readers|; the raw records of the points
  // decoded before the data ended or turned out corrupt, at most |max_points|.
  Bytes decode(Readers& readers, const U8* data, size_t size, size_t max_points) {
    morlix::ByteStreamInArrayLE in(data, static_cast<morlix::I64>(size));
    morlix::ByteStreamOutArrayLE records;
    for (auto& raw : raw_readers_) raw->init(&in);
    for (auto& raw : raw_writers_) raw->init(&records);
    U8* const* places = point_->places();
    try {
      U32 context = 0;
      for (U32 i = 0; i < config_.num_items; i++) raw_readers_[i]->read(places[i], context);
      readers.decoder.begin(&in, false);
      U32 count;
      in.read32LE(reinterpret_cast<U8*>(&count));
      for (auto& reader : readers.items) reader->readLayerSizes();
      context = 0;
      for (U32 i = 0; i < config_.num_items; i++) {
        if (!readers.items[i]->init(places[i], context)) return Taken(records);
      }
      KeepPoint();
      for (size_t n = 1; n < count && n < max_points; n++) {
        context = 0;
        for (U32 i = 0; i < config_.num_items; i++) readers.items[i]->read(places[i], context);
        KeepPoint();
      }
    } catch (int code) {
      FUZZ_CHECK(code == morlix::kEndOfInput || code == morlix::kCorruptData);
    }
    return Taken(records);
  }

  // The raw |records| coded as one chunk: the first record raw, the point
  // count, every item's layer sizes, every item's layer bytes.
  Bytes encode(const Bytes& records) {
    const size_t count = records.size() / record_length_;
    morlix::ByteStreamInArrayLE in(records.data(), static_cast<morlix::I64>(records.size()));
    morlix::ByteStreamOutArrayLE out;
    for (auto& raw : raw_readers_) raw->init(&in);
    U8* const* places = point_->places();
    for (size_t n = 0; n < count; n++) {
      U32 context = 0;
      for (U32 i = 0; i < config_.num_items; i++) raw_readers_[i]->read(places[i], context);
      context = 0;
      if (n == 0) {
        FUZZ_CHECK(out.writeBytes(records.data(), static_cast<U32>(record_length_)));
        for (U32 i = 0; i < config_.num_items; i++) FUZZ_CHECK(writers_[i]->init(places[i], context));
        FUZZ_CHECK(encoder_.begin(&out));
      } else {
        for (U32 i = 0; i < config_.num_items; i++) FUZZ_CHECK(writers_[i]->write(places[i], context));
      }
    }
    const U32 points = static_cast<U32>(count);
    FUZZ_CHECK(out.write32LE(reinterpret_cast<const U8*>(&points)));
    for (auto& writer : writers_) FUZZ_CHECK(writer->writeLayerSizes());
    for (auto& writer : writers_) FUZZ_CHECK(writer->writeLayerBytes());
    return Taken(out);
  }

 private:
  static Bytes Taken(const morlix::ByteStreamOutArrayLE& out) {
    return Bytes(out.buffer(), out.buffer() + out.size());
  }

  std::unique_ptr<Readers> MakeReaders(U32 mask) {
    auto made = std::make_unique<Readers>();
    for (U32 i = 0; i < config_.num_items; i++) {
      made->items.emplace_back(morlix::NewCompressedReader(config_.items[i], &made->decoder, mask));
      FUZZ_CHECK(made->items.back() != nullptr);
    }
    return made;
  }

  // Appends the raw record of the current point to the stream the raw
  // writers are bound to.
  void KeepPoint() {
    U32 context = 0;
    for (U32 i = 0; i < config_.num_items; i++) FUZZ_CHECK(raw_writers_[i]->write(point_->places()[i], context));
  }

  morlix::Morlix config_;
  size_t record_length_ = 0;
  std::unique_ptr<morlix_test::PointPlaces> point_;
  std::vector<std::unique_ptr<morlix::LASreadItemRaw>> raw_readers_;
  std::vector<std::unique_ptr<morlix::LASwriteItemRaw>> raw_writers_;
  // Binds the stream the layered writers put their sizes and bytes on; it
  // codes nothing itself, so it is never finished (as in the point writer).
  morlix::ArithmeticEncoder encoder_;
  std::vector<std::unique_ptr<morlix::LASwriteItemCompressed>> writers_;
  std::unique_ptr<Readers> all_;
  RecentlyUsed<U32, Readers> readers_;
};

Coders& CodersFor(U8 selector) {
  static RecentlyUsed<int, Coders> coders(kMaxConfigurations);
  // Selectors that choose the same format, version and extra bytes share
  // their coders.
  const int configuration = (selector & 7) % 5 | (selector & 0xF8);
  return coders.get(configuration, [&] { return std::make_unique<Coders>(selector); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  Coders& coders = CodersFor(data[0]);
  U32 mask;
  std::memcpy(&mask, data + 1, 4);
  const Bytes records = coders.decode(coders.readers(mask), data + 5, size - 5, kMaxPoints);
  if (records.empty()) return 0;
  const Bytes coded = coders.encode(records);
  const size_t count = records.size() / coders.record_length();
  FUZZ_CHECK(coders.decode(coders.all_readers(), coded.data(), coded.size(), count) == records);
  return 0;
}
