/*
 * Codes each 29-byte packet against the last one seen in the same context, and decodes it by the
 * same steps in reverse. The writer classifies the 64-bit offset into one of four symbols, codes a
 * difference or raw value only if the symbol calls for it, then sends the remaining fields through
 * integer compressors. Both sides finish by storing the new packet in the reference, which makes
 * it the prediction for the next point. The order of the coding calls is the stream layout, so
 * both sides must keep it identical.
 */
#include "codecs/wavepacket14.h"

#include <cstring>

#include "codecs/wave_packet_fields.h"

namespace morlix {

namespace {

constexpr U32 kLayer = 0;
constexpr U32 kRequested = 0x00000400;

// How an offset relates to the reference packet's.
constexpr U32 kSameOffset = 0;
constexpr U32 kFollowsReference = 1;  // offset + packet size of the reference
constexpr U32 kOffsetDifference = 2;  // a difference that fits in 32 bits
constexpr U32 kRawOffset = 3;

// The symbol of |offset| against the reference |w|; |difference| receives
// the 32-bit difference when the symbol says one is coded.
U32 OffsetSymbol(U64 offset, const WavePacketFields& w, I32& difference) {
  // The subtraction wraps in unsigned arithmetic and the cast reads it as signed: offset 744
  // against reference 1000 gives -256.
  const I64 diff = static_cast<I64>(offset - w.offset);
  if (diff < I32_MIN || diff > I32_MAX) return kRawOffset;
  // Compared at full width: a packet size of 2^31 or more never matches a
  // difference, so the reader's unsigned addition gives back this offset.
  if (diff == 0) return kSameOffset;
  // With a reference at 1000 and size 256, offset 1256 lands here. A size of 0 never does, since a
  // zero difference has already returned.
  if (diff == static_cast<I64>(w.packet_size)) return kFollowsReference;
  difference = static_cast<I32>(diff);
  return kOffsetDifference;
}

// The compressors work on I32, so fields pass through as bit patterns: 0xFFFFFFFF goes in as -1
// and Unsigned() restores it.
I32 Signed(U32 bits) { return static_cast<I32>(bits); }
U32 Unsigned(I32 value) { return static_cast<U32>(value); }

}  // namespace

// ---------------------------------------------------------------- writer

LayeredWavePacketWriter::LayeredWavePacketWriter(ArithmeticEncoder* enc, ContextRule rule)
    : LayeredItemWriter(enc, 1, kWavePacketBytes, rule) {}

std::unique_ptr<LayeredWavePacketWriter::Models> LayeredWavePacketWriter::newModels() {
  return std::make_unique<Models>(layers().encoder(kLayer));
}

void LayeredWavePacketWriter::resetModels(Models& models) {
  models.packet_index_model.reset();
  models.offset_models.reset();
  models.offset_diff_compressor.beginCompressor();
  models.packet_size_compressor.beginCompressor();
  models.return_point_compressor.beginCompressor();
  models.xyz_compressor.beginCompressor();
  models.last_offset_diff = 0;
  models.last_offset_symbol = kSameOffset;
}

void LayeredWavePacketWriter::code(Models& models, U8* reference, const U8* item) {
  ArithmeticEncoder* enc = layers().encoder(kLayer);
  // Must run before the copy at the end, which makes the two equal. An unchanged packet is still
  // coded in full.
  if (std::memcmp(item, reference, kWavePacketBytes) != 0) layers().markChanged(kLayer);

  enc->encodeSymbol(models.packet_index_model.get(0), item[0]);
  WavePacketFields p;
  WavePacketFields w;
  unpack_wave_packet(item + 1, p);
  unpack_wave_packet(reference + 1, w);

  I32 difference = 0;
  const U32 symbol = OffsetSymbol(p.offset, w, difference);
  // The previous symbol picks the model, so runs of the same kind of offset become cheap.
  enc->encodeSymbol(models.offset_models.get(models.last_offset_symbol), symbol);
  models.last_offset_symbol = symbol;
  if (symbol == kOffsetDifference) {
    // Predicted from the last coded difference, even if other symbols came between: after 500, a
    // same-offset point and 510, the 510 is coded against 500.
    models.offset_diff_compressor.compress(models.last_offset_diff, difference);
    models.last_offset_diff = difference;
  } else if (symbol == kRawOffset) {
    enc->encodeRaw64(p.offset);
  }

  models.packet_size_compressor.compress(Signed(w.packet_size), Signed(p.packet_size));
  models.return_point_compressor.compress(Signed(w.return_point), Signed(p.return_point));
  models.xyz_compressor.compress(Signed(w.x_t), Signed(p.x_t), 0);
  models.xyz_compressor.compress(Signed(w.y_t), Signed(p.y_t), 1);
  models.xyz_compressor.compress(Signed(w.z_t), Signed(p.z_t), 2);
  std::memcpy(reference, item, kWavePacketBytes);
}

// ---------------------------------------------------------------- reader

LayeredWavePacketReader::LayeredWavePacketReader(ArithmeticDecoder* dec, U32 selective, ContextRule rule)
    : LayeredItemReader(dec, 1, kWavePacketBytes, rule) {
  layers().setRequested(kLayer, (selective & kRequested) != 0);
}

std::unique_ptr<LayeredWavePacketReader::Models> LayeredWavePacketReader::newModels() {
  return std::make_unique<Models>(layers().decoder(kLayer));
}

void LayeredWavePacketReader::resetModels(Models& models) {
  // Models of a layer that is never decoded are never made.
  if (layers().requested(kLayer)) {
    models.packet_index_model.reset();
    models.offset_models.reset();
    models.offset_diff_compressor.beginDecompressor();
    models.packet_size_compressor.beginDecompressor();
    models.return_point_compressor.beginDecompressor();
    models.xyz_compressor.beginDecompressor();
  }
  models.last_offset_diff = 0;
  models.last_offset_symbol = kSameOffset;
}

// When the layer is inactive, the reference stays as it is and no model is touched.
void LayeredWavePacketReader::decode(Models& models, U8* reference) {
  if (!layers().active(kLayer)) return;
  ArithmeticDecoder* dec = layers().decoder(kLayer);
  WavePacketFields w;
  unpack_wave_packet(reference + 1, w);
  const U8 index = static_cast<U8>(dec->decodeSymbol(models.packet_index_model.get(0)));

  WavePacketFields p;
  const U32 symbol = dec->decodeSymbol(models.offset_models.get(models.last_offset_symbol));
  models.last_offset_symbol = symbol;
  if (symbol == kSameOffset) {
    p.offset = w.offset;
  } else if (symbol == kFollowsReference) {
    p.offset = w.offset + w.packet_size;
  } else if (symbol == kOffsetDifference) {
    models.last_offset_diff = models.offset_diff_compressor.decompress(models.last_offset_diff);
    // Sign extension lets the unsigned sum step backwards: 1000 plus a widened -256 wraps to 744.
    p.offset = w.offset + static_cast<U64>(static_cast<I64>(models.last_offset_diff));
  } else {
    p.offset = dec->decodeRaw64();
  }

  p.packet_size = Unsigned(models.packet_size_compressor.decompress(Signed(w.packet_size)));
  p.return_point = Unsigned(models.return_point_compressor.decompress(Signed(w.return_point)));
  p.x_t = Unsigned(models.xyz_compressor.decompress(Signed(w.x_t), 0));
  p.y_t = Unsigned(models.xyz_compressor.decompress(Signed(w.y_t), 1));
  p.z_t = Unsigned(models.xyz_compressor.decompress(Signed(w.z_t), 2));
  // The reference is written only once every field is decoded, so a decoder exception leaves the
  // previous packet whole, although the models have already advanced.
  reference[0] = index;
  pack_wave_packet(p, reference + 1);
}

}  // namespace morlix
