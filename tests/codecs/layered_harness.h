// Drives layered item coders through chunks the way the point writer and
// reader do: the first point of a chunk starts every coder (it is stored
// raw elsewhere), the others are coded item by item with one context
// variable per point passed along the items, then every item writes its
// layer byte counts and after that every item its layer bytes.
#ifndef MORLIX_TESTS_CODECS_LAYERED_HARNESS_H_
#define MORLIX_TESTS_CODECS_LAYERED_HARNESS_H_

#include <memory>
#include <vector>

#include "codecs/item_reader.h"
#include "codecs/item_writer.h"
#include "entropy/arithmetic_decoder.h"
#include "entropy/arithmetic_encoder.h"
#include "types.h"

namespace morlix_test {

using morlix::U32;
using morlix::U8;
using Bytes = std::vector<U8>;

// One point as the places of its items, in item order.
using ItemPlaces = std::vector<U8*>;

// The context values every item saw, per point and item (for checks of the
// context hand-over between items).
using ContextTrace = std::vector<std::vector<U32>>;

class LayeredChunkWriter {
 public:
  // The encoder the item writers must be constructed with.
  morlix::ArithmeticEncoder* encoder() { return &encoder_; }
  void add(std::unique_ptr<morlix::LASwriteItemCompressed> writer) { writers_.push_back(std::move(writer)); }

  // Codes a chunk of |points| (at least one). |start_contexts|, when given,
  // is the value the context variable holds before the first item of each
  // point (0 in files; tests of the items after the core set it by hand).
  // The result holds the layer byte counts, then the layer bytes.
  Bytes encode(const std::vector<ItemPlaces>& points, const std::vector<U32>* start_contexts = nullptr,
               ContextTrace* trace = nullptr);

 private:
  morlix::ArithmeticEncoder encoder_;
  std::vector<std::unique_ptr<morlix::LASwriteItemCompressed>> writers_;
};

class LayeredChunkReader {
 public:
  // The decoder the item readers must be constructed with.
  morlix::ArithmeticDecoder* decoder() { return &decoder_; }
  void add(std::unique_ptr<morlix::LASreadItemCompressed> reader) { readers_.push_back(std::move(reader)); }

  // Decodes a chunk coded by LayeredChunkWriter::encode. |points[0]| must
  // hold the chunk's first point already; the others receive the decoded
  // points. Returns the number of bytes of |bytes| consumed. Corrupt or
  // short input surfaces as the decoder's int exceptions.
  size_t decode(const Bytes& bytes, const std::vector<ItemPlaces>& points,
                const std::vector<U32>* start_contexts = nullptr, ContextTrace* trace = nullptr);

 private:
  morlix::ArithmeticDecoder decoder_;
  std::vector<std::unique_ptr<morlix::LASreadItemCompressed>> readers_;
};

}  // namespace morlix_test

#endif  // MORLIX_TESTS_CODECS_LAYERED_HARNESS_H_
