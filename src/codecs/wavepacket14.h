// Wave packet item of LAS 1.4 points, versions 3 and 4: the 29-byte
// waveform packet descriptor in one layer, coded against the context's
// reference packet. The offset is coded as "same as the reference",
// "directly after the reference's samples", a difference to the reference,
// or raw; the other fields through integer compressors. The four contexts
// follow the core item's scanner channel (layered_item_coder.h); the two
// versions differ only there.
//
// Writer and reader are mirrors: same models, updated in the same order,
// reset whenever a chunk first reaches a context. Change one side, change
// the other.
#ifndef MORLIX_CODECS_WAVEPACKET14_H_
#define MORLIX_CODECS_WAVEPACKET14_H_

#include <memory>

#include "codecs/codec_model_set.h"
#include "codecs/layered_item_coder.h"
#include "entropy/integer_compressor.h"
#include "types.h"

namespace morlix {

constexpr U32 kWavePacketBytes = 29;

// The models, compressors and offset history of one context, all on the
// coder of the wave packet layer.
template <typename Coder>
struct WavePacket14Context {
  explicit WavePacket14Context(Coder* coder)
      : packet_index_model(coder, 1, 256, false),
        offset_models(coder, 4, 4, false),
        offset_diff_compressor(coder, 32, 1),
        packet_size_compressor(coder, 32, 1),
        return_point_compressor(coder, 32, 1),
        xyz_compressor(coder, 32, 3) {}

  I32 last_offset_diff = 0;    // of the last offset coded as a difference
  U32 last_offset_symbol = 0;  // picks the model of the next offset symbol
  CodecModelSet<Coder> packet_index_model;
  CodecModelSet<Coder> offset_models;
  IntegerCompressor offset_diff_compressor;
  IntegerCompressor packet_size_compressor;
  IntegerCompressor return_point_compressor;
  IntegerCompressor xyz_compressor;  // X(t), Y(t), Z(t) in contexts 0, 1, 2
};

// The writer behind the two named wave packet writers below.
class LayeredWavePacketWriter : public LayeredItemWriter<WavePacket14Context<ArithmeticEncoder>> {
 protected:
  LayeredWavePacketWriter(ArithmeticEncoder* enc, ContextRule rule);  // enc not owned

 private:
  using Models = WavePacket14Context<ArithmeticEncoder>;
  std::unique_ptr<Models> newModels() override;
  void resetModels(Models& models) override;
  void code(Models& models, U8* reference, const U8* item) override;
};

// The reader behind the two named wave packet readers below. When the layer
// is not decoded (not requested, or empty in the chunk) every point gets the
// reference packet of its context, which is then the chunk's first packet.
class LayeredWavePacketReader : public LayeredItemReader<WavePacket14Context<ArithmeticDecoder>> {
 protected:
  // |selective| is the selective-decompression mask.
  LayeredWavePacketReader(ArithmeticDecoder* dec, U32 selective, ContextRule rule);  // dec not owned

 private:
  using Models = WavePacket14Context<ArithmeticDecoder>;
  std::unique_ptr<Models> newModels() override;
  void resetModels(Models& models) override;
  void decode(Models& models, U8* reference) override;
};

class LASwriteItemCompressed_WAVEPACKET14_v3 final : public LayeredWavePacketWriter {
 public:
  explicit LASwriteItemCompressed_WAVEPACKET14_v3(ArithmeticEncoder* enc)
      : LayeredWavePacketWriter(enc, ContextRule::kVersion3) {}
};

class LASreadItemCompressed_WAVEPACKET14_v3 final : public LayeredWavePacketReader {
 public:
  LASreadItemCompressed_WAVEPACKET14_v3(ArithmeticDecoder* dec, U32 selective)
      : LayeredWavePacketReader(dec, selective, ContextRule::kVersion3) {}
};

class LASwriteItemCompressed_WAVEPACKET14_v4 final : public LayeredWavePacketWriter {
 public:
  explicit LASwriteItemCompressed_WAVEPACKET14_v4(ArithmeticEncoder* enc)
      : LayeredWavePacketWriter(enc, ContextRule::kVersion4) {}
};

class LASreadItemCompressed_WAVEPACKET14_v4 final : public LayeredWavePacketReader {
 public:
  LASreadItemCompressed_WAVEPACKET14_v4(ArithmeticDecoder* dec, U32 selective)
      : LayeredWavePacketReader(dec, selective, ContextRule::kVersion4) {}
};

}  // namespace morlix

#endif  // MORLIX_CODECS_WAVEPACKET14_H_
