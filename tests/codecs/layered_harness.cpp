/*
 * Encoding and decoding mirror each other: both walk points in the outer loop and items in the
 * inner one, passing one context variable by reference from item to item. Coders must be added in
 * the same order on both sides, since that order fixes both the context hand-over and the layout
 * of the chunk.
 */
#include "codecs/layered_harness.h"

#include "stream/bytestream_in_array.h"
#include "stream/bytestream_out_array.h"

namespace morlix_test {

namespace {

// Points past the end of a short list start at 0: with two entries, point 2 gets 0.
U32 StartContext(const std::vector<U32>* start_contexts, size_t point) {
  return start_contexts != nullptr && point < start_contexts->size() ? (*start_contexts)[point] : 0;
}

}  // namespace

Bytes LayeredChunkWriter::encode(const std::vector<ItemPlaces>& points, const std::vector<U32>* start_contexts,
                                 ContextTrace* trace) {
  morlix::ByteStreamOutArrayLE out;
  encoder_.begin(&out);
  if (trace != nullptr) trace->assign(points.size(), std::vector<U32>(writers_.size(), 0));
  for (size_t p = 0; p < points.size(); p++) {
    U32 context = StartContext(start_contexts, p);
    for (size_t i = 0; i < writers_.size(); i++) {
      if (p == 0) {
        writers_[i]->init(points[p][i], context);
      } else {
        writers_[i]->write(points[p][i], context);
      }
      // Taken after the call, so entry i is the value item i leaves for item i + 1, including any
      // change it made.
      if (trace != nullptr) (*trace)[p][i] = context;
    }
  }
  for (auto& writer : writers_) writer->writeLayerSizes();
  for (auto& writer : writers_) writer->writeLayerBytes();
  return Bytes(out.buffer(), out.buffer() + out.position());
}

size_t LayeredChunkReader::decode(const Bytes& bytes, const std::vector<ItemPlaces>& points,
                                  const std::vector<U32>* start_contexts, ContextTrace* trace) {
  morlix::ByteStreamInArrayLE in(bytes.data(), static_cast<morlix::I64>(bytes.size()));
  decoder_.begin(&in, false);
  if (trace != nullptr) trace->assign(points.size(), std::vector<U32>(readers_.size(), 0));
  // All counts precede the first layer byte, so every reader must take its counts before any layer
  // bytes are read.
  for (auto& reader : readers_) reader->readLayerSizes();
  for (size_t p = 0; p < points.size(); p++) {
    U32 context = StartContext(start_contexts, p);
    for (size_t i = 0; i < readers_.size(); i++) {
      if (p == 0) {
        readers_[i]->init(points[p][i], context);
      } else {
        readers_[i]->read(points[p][i], context);
      }
      if (trace != nullptr) (*trace)[p][i] = context;
    }
  }
  return static_cast<size_t>(in.position());
}

}  // namespace morlix_test
