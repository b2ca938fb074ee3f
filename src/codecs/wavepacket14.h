// Wave packet item of LAS 1.4 points, versions 3 and 4: the 29-byte
// waveform packet descriptor in one layer, coded against the context's
// reference packet. The offset is coded as "same as the reference",
// "directly after the reference's samples", a difference to the reference,
// or raw; the other fields through integer compressors. The four contexts
// follow the core item's scanner channel (layered_context_switch.h); the two
// versions differ only there.
//
// Writer and reader are mirrors: same models, updated in the same order,
// reset whenever a chunk first reaches a context. Change one side, change
// the other.
#ifndef MORLIX_CODECS_WAVEPACKET14_H_
#define MORLIX_CODECS_WAVEPACKET14_H_

#include <memory>

#include "codecs/codec_model_set.h"
#include "codecs/layered_context_switch.h"
#include "codecs/layered_input.h"
#include "codecs/layered_output.h"
#include "entropy/integer_compressor.h"
#include "points/item_reader.h"
#include "points/item_writer.h"
#include "types.h"

namespace morlix {

constexpr U32 kWavePacketBytes = 29;

// The models, compressors and reference packet of one context, all on the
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

  U8 reference[kWavePacketBytes] = {};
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
class LayeredWavePacketWriter : public LASwriteItemCompressed {
 public:
  // Takes |item| as the chunk's first packet, in the context |context|.
  bool init(const U8* item, U32& context) override;
  // Codes the packet in |item| in the context |context| selects.
  bool write(const U8* item, U32& context) override;
  bool writeLayerSizes() override { return layers_.writeSizes(); }
  bool writeLayerBytes() override { return layers_.writeBytes(); }

 protected:
  LayeredWavePacketWriter(ArithmeticEncoder* enc, ContextRule rule);  // enc not owned

 private:
  void seed(U32 context, const U8* packet);

  LayeredOutput layers_;
  LayeredContextSwitch switch_;
  std::unique_ptr<WavePacket14Context<ArithmeticEncoder>> contexts_[kLayeredContexts];
};

// The reader behind the two named wave packet readers below. When the layer
// is not decoded (not requested, or empty in the chunk) every point gets the
// reference packet of its context, which is then the chunk's first packet.
class LayeredWavePacketReader : public LASreadItemCompressed {
 public:
  bool readLayerSizes() override;
  // Loads the chunk's layer and takes |item| as its first packet.
  bool init(const U8* item, U32& context) override;
  // Decodes the next packet of the chunk into |item|.
  void read(U8* item, U32& context) override;

 protected:
  // |selective| is the selective-decompression mask.
  LayeredWavePacketReader(ArithmeticDecoder* dec, U32 selective, ContextRule rule);  // dec not owned

 private:
  void seed(U32 context, const U8* packet);

  LayeredInput layers_;
  LayeredContextSwitch switch_;
  std::unique_ptr<WavePacket14Context<ArithmeticDecoder>> contexts_[kLayeredContexts];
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
