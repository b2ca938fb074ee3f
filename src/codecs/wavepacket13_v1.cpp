/*
 * The descriptor byte is coded on its own, while the other 28 bytes are coded field by field
 * against previous_. Two more values carry over between packets: offset_case_ selects the model
 * for the next offset case, and offset_delta_ predicts the next coded difference. For each chunk
 * init sets this state from the first packet without coding it, so it must precede write or read.
 * The fields share one coder, so the reader has to take them in exactly the order they were
 * written.
 */
#include "codecs/wavepacket13_v1.h"

#include <cstring>

#include "codecs/wave_packet_fields.h"
#include "codecs/wrapping_integers.h"

namespace morlix {

namespace {

constexpr U32 kDescriptorSymbols = 256;

// The compressors work on I32, so the bit pattern is reinterpreted: 0xFFFFFFFF becomes -1, and the
// reader's cast back to U32 restores it.
I32 AsI32(U32 value) { return static_cast<I32>(value); }

}  // namespace

namespace wavepacket13_v1 {

// With a previous offset of 1000 and size of 256, offset 1000 gives kSameOffset, 1256 gives
// kAfterPrevious and 1300 gives kDifference with a difference of 300. An offset whose distance
// does not fit 32 signed bits is sent raw.
OffsetCase OffsetCaseOf(U64 offset, U64 previous_offset, U32 previous_size) {
  // Unsigned subtraction wraps, so a step back from 1000 to 900 gives 2^64 - 100, the 64-bit form
  // of -100.
  const U64 diff = offset - previous_offset;
  if (!FitsI32(diff)) return kRawOffset;
  // The difference and the previous size are compared as numbers, not as
  // 32-bit patterns: a previous size of 2^31 or more never matches, and a
  // negative difference never matches a size with the same low 32 bits,
  // which the reader would turn into an offset almost 2^32 bytes too far.
  const I64 difference = LowI32(diff);
  // This test comes first and so settles the tie when the previous size is 0 and the offset is
  // unchanged: both cases would match, and kSameOffset is taken.
  if (difference == 0) return kSameOffset;
  if (difference == static_cast<I64>(previous_size)) return kAfterPrevious;
  return kDifference;
}

}  // namespace wavepacket13_v1

using wavepacket13_v1::kFieldBytes;
using wavepacket13_v1::kOffsetCases;

// ---------------------------------------------------------------- writer

LASwriteItemCompressed_WAVEPACKET13_v1::LASwriteItemCompressed_WAVEPACKET13_v1(ArithmeticEncoder* enc)
    : enc_(enc),
      previous_{},
      offset_delta_(0),
      offset_case_(0),
      descriptor_model_(enc, 1, kDescriptorSymbols, true),
      offset_case_models_(enc, kOffsetCases, kOffsetCases, true),
      offset_delta_compressor_(enc, 32, 1),
      packet_size_compressor_(enc, 32, 1),
      return_point_compressor_(enc, 32, 1),
      xyz_compressor_(enc, 32, 3) {}

bool LASwriteItemCompressed_WAVEPACKET13_v1::init(const U8* item, U32& /*context*/) {
  offset_delta_ = 0;
  offset_case_ = 0;
  descriptor_model_.reset();
  offset_case_models_.reset();
  offset_delta_compressor_.beginCompressor();
  packet_size_compressor_.beginCompressor();
  return_point_compressor_.beginCompressor();
  xyz_compressor_.beginCompressor();
  // The descriptor byte at item[0] is left out because it is coded without reference to the
  // previous packet.
  std::memcpy(previous_, item + 1, kFieldBytes);
  return true;
}

bool LASwriteItemCompressed_WAVEPACKET13_v1::write(const U8* item, U32& /*context*/) {
  enc_->encodeSymbol(descriptor_model_.get(0), item[0]);
  WavePacketFields now, last;
  unpack_wave_packet(item + 1, now);
  unpack_wave_packet(previous_, last);
  // The size passed here is that of the previous packet, the one the reader already knows; the
  // current size is coded only afterwards.
  writeOffset(now.offset, last.offset, last.packet_size);
  packet_size_compressor_.compress(AsI32(last.packet_size), AsI32(now.packet_size), 0);
  return_point_compressor_.compress(AsI32(last.return_point), AsI32(now.return_point), 0);
  xyz_compressor_.compress(AsI32(last.x_t), AsI32(now.x_t), 0);
  xyz_compressor_.compress(AsI32(last.y_t), AsI32(now.y_t), 1);
  xyz_compressor_.compress(AsI32(last.z_t), AsI32(now.z_t), 2);
  std::memcpy(previous_, item + 1, kFieldBytes);
  return true;
}

void LASwriteItemCompressed_WAVEPACKET13_v1::writeOffset(U64 offset, U64 previous_offset, U32 previous_size) {
  const wavepacket13_v1::OffsetCase offset_case = wavepacket13_v1::OffsetCaseOf(offset, previous_offset, previous_size);
  // The model is chosen by the case of the previous offset, so offset_case_ may be overwritten
  // only after this call.
  enc_->encodeSymbol(offset_case_models_.get(offset_case_), offset_case);
  offset_case_ = offset_case;
  if (offset_case == wavepacket13_v1::kRawOffset) {
    enc_->encodeRaw64(offset);
  } else if (offset_case == wavepacket13_v1::kDifference) {
    const I32 delta = LowI32(offset - previous_offset);
    // The prediction is the last coded difference, not the last offset step: after a difference of
    // 300, packets in other cases leave offset_delta_ at 300, and a later difference of 310 is
    // coded against it.
    offset_delta_compressor_.compress(offset_delta_, delta, 0);
    offset_delta_ = delta;
  }
}

// ---------------------------------------------------------------- reader

LASreadItemCompressed_WAVEPACKET13_v1::LASreadItemCompressed_WAVEPACKET13_v1(ArithmeticDecoder* dec)
    : dec_(dec),
      previous_{},
      offset_delta_(0),
      offset_case_(0),
      descriptor_model_(dec, 1, kDescriptorSymbols, true),
      offset_case_models_(dec, kOffsetCases, kOffsetCases, true),
      offset_delta_compressor_(dec, 32, 1),
      packet_size_compressor_(dec, 32, 1),
      return_point_compressor_(dec, 32, 1),
      xyz_compressor_(dec, 32, 3) {}

bool LASreadItemCompressed_WAVEPACKET13_v1::init(const U8* item, U32& /*context*/) {
  offset_delta_ = 0;
  offset_case_ = 0;
  descriptor_model_.reset();
  offset_case_models_.reset();
  offset_delta_compressor_.beginDecompressor();
  packet_size_compressor_.beginDecompressor();
  return_point_compressor_.beginDecompressor();
  xyz_compressor_.beginDecompressor();
  std::memcpy(previous_, item + 1, kFieldBytes);
  return true;
}

void LASreadItemCompressed_WAVEPACKET13_v1::read(U8* item, U32& /*context*/) {
  // The 256-symbol model yields bytes.
  item[0] = static_cast<U8>(dec_->decodeSymbol(descriptor_model_.get(0)));
  WavePacketFields last, now;
  unpack_wave_packet(previous_, last);
  // The offset is rebuilt from the previous packet's size, so this needs |last| and not the size
  // decoded next.
  now.offset = readOffset(last.offset, last.packet_size);
  now.packet_size = static_cast<U32>(packet_size_compressor_.decompress(AsI32(last.packet_size), 0));
  now.return_point = static_cast<U32>(return_point_compressor_.decompress(AsI32(last.return_point), 0));
  now.x_t = static_cast<U32>(xyz_compressor_.decompress(AsI32(last.x_t), 0));
  now.y_t = static_cast<U32>(xyz_compressor_.decompress(AsI32(last.y_t), 1));
  now.z_t = static_cast<U32>(xyz_compressor_.decompress(AsI32(last.z_t), 2));
  // Packing into previous_ first makes the decoded packet the reference for the next call; the
  // item then receives the same bytes.
  pack_wave_packet(now, previous_);
  std::memcpy(item + 1, previous_, kFieldBytes);
}

U64 LASreadItemCompressed_WAVEPACKET13_v1::readOffset(U64 previous_offset, U32 previous_size) {
  // The 4-symbol models yield cases 0 to 3.
  offset_case_ = dec_->decodeSymbol(offset_case_models_.get(offset_case_));
  switch (offset_case_) {
    case wavepacket13_v1::kSameOffset:
      return previous_offset;
    case wavepacket13_v1::kAfterPrevious:
      // The U32 size is widened without a sign, so the sum is computed in 64 bits and a carry past
      // bit 31 is kept.
      return previous_offset + previous_size;
    case wavepacket13_v1::kDifference:
      offset_delta_ = offset_delta_compressor_.decompress(offset_delta_, 0);
      // Sign extension makes a negative difference move the offset back: 1000 plus the 64-bit form
      // of -100 wraps to 900.
      return previous_offset + SignExtend(offset_delta_);
    // Case 3, the raw offset, needs neither the previous packet nor offset_delta_, which stays as
    // it is.
    default:
      return dec_->decodeRaw64();
  }
}

}  // namespace morlix
