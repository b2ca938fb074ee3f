#include "points/las_read_point.h"

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "codecs/item_copy.h"
#include "codecs/raw_items.h"
#include "entropy/arithmetic_decoder.h"
#include "entropy/integer_compressor.h"
#include "formatted_text.h"
#include "morlix.h"
#include "points/chunk_checksums.h"
#include "points/compressor_config.h"
#include "points/item_factory.h"
#include "stream/bytestream_in.h"

namespace morlix {

namespace {

// Why a point beyond a last chunk is refused, as a read fails and as a
// later look at the last point explains it.
constexpr const char* kRanPastLastChunk =
    "decoding ran past the end of the last chunk: the header counts more points than the file holds, or the "
    "chunk is damaged";

// Room for chunk positions collected while reading grows in these steps.
constexpr U32 kChunkGrowth = 256;
// Plain points read in one block at most.
constexpr U64 kMostPlainBytes = U64{16} << 20;

}  // namespace

LASreadPoint::LASreadPoint(U32 selective) : selective_(selective) {}
LASreadPoint::~LASreadPoint() = default;

void LASreadPoint::set_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  error_ = FormattedText(128, format, args);
  va_end(args);
}

void LASreadPoint::set_warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  warning_ = FormattedText(128, format, args);
  va_end(args);
  warning_is_new_ = true;
}

bool LASreadPoint::setup(U32 num_items, const LASitem* items, const Morlix* config) {
  if (config && (num_items == 0 || items == nullptr || num_items != config->num_items || items != config->items)) {
    return false;
  }
  decoder_.reset();
  if (config && config->compressor != COMPRESSOR_NONE) {
    if (config->coder != CODER_ARITHMETIC) return false;
    decoder_ = std::make_unique<ArithmeticDecoder>();
    layered_ = config->compressor == COMPRESSOR_LAYERED_CHUNKED;
  }
  num_readers_ = num_items;
  readers_raw_.clear();
  readers_compressed_.clear();
  point_reader_.reset();
  point_size_ = 0;
  raw_copy_sizes_.clear();
  bool plain_copies = true;
  for (U32 i = 0; i < num_items; i++) {
    LASreadItemRaw* raw = NewRawReader(items[i]);
    if (raw == nullptr) return false;
    readers_raw_.emplace_back(raw);
    point_size_ += items[i].size;
    const auto* bytes = dynamic_cast<const LASreadItemRawBytes*>(raw);
    plain_copies = plain_copies && bytes != nullptr && bytes->size() == items[i].size;
    if (plain_copies) raw_copy_sizes_.push_back(items[i].size);
  }
  if (!plain_copies) raw_copy_sizes_.clear();
  raw_copy_ = ChoosePlainPointCopy(items, num_items);
  read_path_ = ReadPath::kStream;  // until init() binds a stream
  items_.assign(items, items + num_items);
  raw_point_bytes_.assign(point_size_, 0);
  raw_point_.setData(raw_point_bytes_.data(), point_size_);
  if (!decoder_) return true;

  // Points decoded and discarded while seeking land here. Each place holds
  // the item's in-memory form, which for the LAS 1.4 core is the point record.
  std::vector<size_t> place_sizes;
  size_t scratch_size = 0;
  for (U32 i = 0; i < num_items; i++) {
    size_t size = layered_ ? 2u * items[i].size : items[i].size;
    if (items[i].type == LASitem::POINT14) size = std::max(size, sizeof(morlix_point_struct));
    place_sizes.push_back(size);
    scratch_size += size;
  }
  scratch_.assign(scratch_size, 0);
  scratch_places_.clear();
  size_t offset = 0;
  for (size_t size : place_sizes) {
    scratch_places_.push_back(scratch_.data() + offset);
    offset += size;
  }
  // Only a LAS 1.4 core is a point record; a file may list other items first.
  if (layered_ && num_items != 0 && items[0].type == LASitem::POINT14) {
    reinterpret_cast<morlix_point_struct*>(scratch_places_[0])->extended_point_type = 1;
  }

  // A combination of items with a coder of its own is decoded in one call
  // per point; the item coders it holds stand for the items.
  point_reader_.reset(layered_ ? NewLayeredPointReader(num_items, items, decoder_.get(), selective_)
                               : NewCompressedPointReader(num_items, items, decoder_.get()));
  for (U32 i = 0; i < num_items && !point_reader_; i++) {
    LASreadItemCompressed* compressed = NewCompressedReader(items[i], decoder_.get(), selective_);
    if (compressed == nullptr) return false;
    readers_compressed_.emplace_back(compressed);
  }
  compressed_view_.assign(num_items, nullptr);
  for (U32 i = 0; i < num_items; i++) {
    compressed_view_[i] = point_reader_ ? point_reader_->item(i) : readers_compressed_[i].get();
  }

  if (config->compressor != COMPRESSOR_POINTWISE) {
    if (config->chunk_size) chunk_size_ = config->chunk_size;
    chunk_total_ = U32_MAX;  // the chunk table is still to be read
  }
  return true;
}

bool LASreadPoint::init(ByteStreamIn* stream) {
  if (stream == nullptr) return false;
  instream_ = stream;
  if (read_path_ != ReadPath::kPrefetcher) {
    read_path_ = !is_compressed() && raw_copy_ ? ReadPath::kPlainCopies : ReadPath::kStream;
  }
  for (auto& raw : readers_raw_) raw->init(&raw_point_);
  readers_ = nullptr;
  quiet_points_end_ = 0;
  if (is_compressed()) {
    points_in_chunk_ = chunk_size_;  // the first read() opens a chunk
    chunk_begin_ = 0;
  } else {
    chunk_begin_ = stream->position();
  }
  return true;
}

bool LASreadPoint::ensure_chunk_table() {
  // A table that could not be used stays unusable: the stream has moved
  // past its pointer, and the half-read table must not direct later reads
  // or seeks (its chunk counts would index past the arrays).
  if (chunk_table_unusable_) return false;
  if (chunk_total_ != U32_MAX) return true;
  if (!read_chunk_table()) {
    chunk_table_unusable_ = true;
    return false;
  }
  current_chunk_ = 0;
  if (!chunk_first_points_.empty()) {
    if (chunk_first_points_.size() < 2) {
      set_error("chunk table of variable-size chunks holds no chunk");
      chunk_table_unusable_ = true;
      return false;
    }
    chunk_size_ = chunk_first_points_[1];
  }
  // Nothing read yet: the first read() opens the first chunk, of the size
  // the table gives it.
  if (chunk_begin_ == 0) points_in_chunk_ = chunk_size_;
  check_chunk_count();
  return true;
}

bool LASreadPoint::start_chunk() {
  if (!ensure_chunk_table()) return false;
  chunk_begin_ = instream_->position();
  // Where the table says the chunk ends, its bytes come in one request.
  if (current_chunk_ + 1 < known_chunks_ && chunk_positions_[current_chunk_ + 1] > chunk_begin_) {
    instream_->willRead(static_cast<U64>(chunk_positions_[current_chunk_ + 1] - chunk_begin_));
  }
  readers_ = nullptr;
  quiet_points_end_ = 0;
  chunk_failed_ = false;
  rest_lost_ = false;
  checks_chunk_end_ = !layered_ && in_last_listed_chunk();
  return true;
}

// Closes the chunk just read and opens the next one; false when the chunk
// table cannot be read.
bool LASreadPoint::read_chunk_boundary() {
  if (chunk_begin_ != 0 && chunk_table_ends_before(current_chunk_ + 1)) return false;
  if (chunk_begin_ != 0) {
    decoder_->finish();
    current_chunk_++;
    if (current_chunk_ < known_chunks_ && instream_->position() != chunk_positions_[current_chunk_]) {
      current_chunk_--;
      throw kCorruptData;  // the chunk just finished did not end where the table says
    }
  }
  if (!start_chunk() || chunk_table_ends_before(current_chunk_)) return false;
  if (current_chunk_ == known_chunks_) {
    // The table does not cover this chunk: remember where it starts.
    if (current_chunk_ >= chunk_total_) {
      chunk_total_ += kChunkGrowth;
      chunk_positions_.resize(static_cast<size_t>(chunk_total_) + 1);
    }
    chunk_positions_[known_chunks_] = chunk_begin_;
    known_chunks_++;
  } else if (!chunk_first_points_.empty()) {
    if (static_cast<size_t>(current_chunk_) + 1 >= chunk_first_points_.size()) throw kCorruptData;
    chunk_size_ = chunk_first_points_[current_chunk_ + 1] - chunk_first_points_[current_chunk_];
  }
  points_in_chunk_ = 0;
  return true;
}

void LASreadPoint::read_raw_point(U8* const* item_pointers, U32& context) {
  if (raw_copy_) {
    raw_copy_.load(item_pointers, instream_->readBytesInPlace(raw_point_bytes_.data(), point_size_), raw_copy_.extra);
    return;
  }
  if (!raw_copy_sizes_.empty() && point_size_ != 0) {
    const U8* bytes = instream_->readBytesInPlace(raw_point_bytes_.data(), point_size_);
    // Locals: the items' bytes could alias the reader's members, which would
    // otherwise be loaded again after every copy.
    const U32* sizes = raw_copy_sizes_.data();
    const U32* const end = sizes + raw_copy_sizes_.size();
    for (; sizes != end; sizes++) {
      CopyItemBytes(*item_pointers++, bytes, *sizes);
      bytes += *sizes;
    }
    return;
  }
  raw_point_.setData(instream_->readBytesInPlace(raw_point_bytes_.data(), point_size_), point_size_);
  for (U32 i = 0; i < num_readers_; i++) readers_raw_[i]->read(item_pointers[i], context);
}

// Whether |chunk| has a checksum and the table gives where its bytes end.
bool LASreadPoint::checks_chunk(U32 chunk) const {
  return chunk < chunk_crcs_.size() && U64{chunk} + 1 < known_chunks_ && chunk_positions_.size() > U64{chunk} + 1;
}

// The chunk about to be decoded is read whole and its checksum compared
// before any of its points is delivered; the stream stays at its start.
void LASreadPoint::check_chunk_checksum() {
  const U32 chunk = current_chunk_;
  if (needs_decoded_end(chunk)) find_decoded_end(chunk);
  if (!checks_chunk(chunk) || checked_chunk_ == static_cast<I64>(chunk)) return;
  const I64 start = chunk_positions_[chunk];
  if (chunk_begin_ != start) return;  // decoding does not read the bytes the checksum covers
  U32 crc = 0;
  const bool read = ChecksumOfStoredBytes(instream_, start, static_cast<U64>(chunk_positions_[chunk + 1] - start), &crc,
                                          &checked_bytes_);
  if (!read || crc != chunk_crcs_[chunk] || !instream_->seekTo(start)) {
    checksum_failed_ = true;
    throw kCorruptData;
  }
  checked_chunk_ = chunk;
}

// Positions decoded from a damaged table hold only as far as the chunks
// between them match their checksums: a wrong one would fail good chunks.
// A damaged chunk between two that match keeps both its ends (the chunk
// after it confirms where it ends), so it alone is lost. The chunks after
// the last confirmed position are found by decoding them.
void LASreadPoint::keep_checked_positions() {
  if (chunk_crcs_.empty()) return;
  U32 trusted = 1;  // the first chunk's start does not come from the table
  while (trusted < known_chunks_ && trusted <= chunk_crcs_.size()) {
    if (chunk_matches_checksum(trusted - 1)) {
      trusted++;
    } else if (trusted + 1 < known_chunks_ && trusted < chunk_crcs_.size() && chunk_matches_checksum(trusted)) {
      trusted += 2;
    } else {
      break;
    }
  }
  known_chunks_ = std::min(known_chunks_, trusted);
}

// Whether the bytes between the positions of |chunk| and the next chunk
// match the chunk's checksum.
bool LASreadPoint::chunk_matches_checksum(U32 chunk) {
  const I64 start = chunk_positions_[chunk];
  const I64 end = chunk_positions_[chunk + 1];
  U32 crc = 0;
  return end > start &&
         ChecksumOfStoredBytes(instream_, start, static_cast<U64>(end - start), &crc, &checked_bytes_) &&
         crc == chunk_crcs_[chunk];
}

// A chunk whose end the damaged table does not give, but which has a
// checksum: its end is found by decoding it, so that its bytes are checked
// before any of its points is delivered.
bool LASreadPoint::needs_decoded_end(U32 chunk) const {
  return !chunk_table_complete_ && chunk < chunk_crcs_.size() && U64{chunk} + 1 == known_chunks_ &&
         chunk_begin_ == chunk_positions_[chunk];
}

// Takes where decoding the chunk at the stream's position ends as the start
// of the next chunk; the last chunk the record lists ends where the table
// begins. The stream goes back to the chunk's start. Throws when the chunk
// does not decode within the bytes in front of the table.
void LASreadPoint::find_decoded_end(U32 chunk) {
  const I64 start = chunk_positions_[chunk];
  const I64 end = U64{chunk} + 1 < chunk_crcs_.size() ? decode_to_chunk_end() : checked_table_position_;
  if (end <= start || end > checked_table_position_ || !instream_->seekTo(start)) throw kCorruptData;
  if (chunk_positions_.size() < size_t{chunk} + 2) chunk_positions_.resize(size_t{chunk} + 2);
  chunk_positions_[chunk + 1] = end;
  known_chunks_ = chunk + 2;
}

// Decodes the chunk at the stream's position whole, discarding its points;
// returns where its bytes end.
I64 LASreadPoint::decode_to_chunk_end() {
  try {
    U8* const* places = scratch_places_.data();
    U32 context = 0;
    read_first_point(places, context);
    // A layered chunk's layers are all read or passed once it has begun.
    if (layered_ && layered_chunk_points_ != chunk_size_) throw kCorruptData;
    for (U32 i = 1; i < chunk_size_ && !layered_; i++) {
      if (point_reader_) {
        point_reader_->read(places, context);
      } else {
        for (U32 k = 0; k < num_readers_; k++) readers_[k]->read(places[k], context);
      }
      if (instream_->position() > checked_table_position_) throw kCorruptData;
    }
  } catch (int) {
    // The record lies behind the table: bytes that run out inside a chunk
    // in front of it say that the chunk is corrupt.
    throw kCorruptData;
  }
  decoder_->finish();
  readers_ = nullptr;  // the chunk is begun afresh for its points
  quiet_points_end_ = 0;
  return instream_->position();
}

void LASreadPoint::read_first_point(U8* const* item_pointers, U32& context) {
  read_raw_point(item_pointers, context);
  if (layered_) {
    decoder_->begin(instream_, false);
    // The chunk's point count: no point beyond it is decoded.
    instream_->read32LE(reinterpret_cast<U8*>(&layered_chunk_points_));
    if (point_reader_) {
      point_reader_->init(item_pointers, context);  // throws std::bad_alloc as below
    } else {
      for (auto& reader : readers_compressed_) reader->readLayerSizes();
      for (U32 i = 0; i < num_readers_; i++) {
        if (!readers_compressed_[i]->init(item_pointers[i], context)) throw std::bad_alloc();
      }
    }
  } else if (point_reader_) {
    point_reader_->init(item_pointers, context);
    decoder_->begin(instream_, true);
  } else {
    for (U32 i = 0; i < num_readers_; i++) readers_compressed_[i]->init(item_pointers[i], context);
    decoder_->begin(instream_, true);
  }
  readers_ = compressed_view_.data();
  // Up to the chunk's end (or the points a layered chunk holds, if fewer)
  // a fused coder's points need no test of their own.
  const U32 held = layered_ ? std::min(chunk_size_, layered_chunk_points_) : chunk_size_;
  quiet_points_end_ = point_reader_ ? held : 0;
}

bool LASreadPoint::read_in_stream(U8* const* item_pointers) {
  U32 context = 0;
  points_decoded_++;
  resumes_at_ = -1;
  try {
    if (!is_compressed()) {
      read_raw_point(item_pointers, context);
      return true;
    }
    // A decoder that threw is left mid-interval; decoding on from there
    // would divide by a zero length.
    if (chunk_failed_) return false;
    if (points_in_chunk_ == chunk_size_ && !read_chunk_boundary()) return false;
    points_in_chunk_++;
    if (readers_) {
      // Points a chunk does not hold decode without an error of the decoder's
      // when the header counts more points than the file holds: from layers
      // beyond the points a layered chunk counts (known before the point is
      // decoded), or from the bytes after a last chunk of fixed size (passed
      // only while it is decoded). Elsewhere such a chunk is corrupt.
      if (layered_ && points_in_chunk_ > layered_chunk_points_) return fail_beyond_chunk();
      if (point_reader_) {
        point_reader_->read(item_pointers, context);
      } else {
        for (U32 i = 0; i < num_readers_; i++) readers_[i]->read(item_pointers[i], context);
      }
      if (checks_chunk_end_ && instream_->position() > chunk_positions_[current_chunk_ + 1]) {
        return fail_beyond_chunk();
      }
    } else {
      check_chunk_checksum();
      read_first_point(item_pointers, context);
    }
    return true;
  } catch (int code) {
    return fail_reading(code);
  } catch (const std::bad_alloc&) {
    return fail_allocating();
  }
}

// A read that threw |code|: the decoder's state is broken with the chunk.
bool LASreadPoint::fail_reading(int code) {
  chunk_failed_ = true;
  quiet_points_end_ = 0;
  // Data that runs out inside a chunk the table says ends before the file
  // does belongs to a corrupt chunk, not to a truncated file: its decoding
  // ran past its end, and the next chunk can still be read.
  const bool overran_chunk = is_compressed() && current_chunk_ + 1 < known_chunks_;
  if (code == kEndOfInput && !overran_chunk) {
    if (is_compressed()) {
      set_error("end-of-file during chunk with index %u", current_chunk_);
      if (chunk_size_ != CHUNK_SIZE_VARIABLE) end_reading();  // nothing after the file's end is read
    } else {
      set_error("end-of-file");
    }
    return false;
  }
  set_error(checksum_failed_ ? "chunk with index %u of %u is corrupt: its bytes do not match their checksum"
                             : "chunk with index %u of %u is corrupt",
            current_chunk_, known_chunks_);
  checksum_failed_ = false;
  if (current_chunk_ + 1 >= known_chunks_ && !chunk_table_complete_ && chunk_size_ != CHUNK_SIZE_VARIABLE) {
    lose_rest_of_file();
  } else if (current_chunk_ + 1 < known_chunks_) {
    // Skip the rest of the corrupt chunk: the next read() opens the next one.
    instream_->seekTo(chunk_positions_[current_chunk_ + 1]);
    points_in_chunk_ = chunk_size_;
    chunk_failed_ = false;  // the next read() begins the next chunk afresh
    if (!chunk_first_points_.empty()) {
      resumes_at_ = chunk_first_points_[current_chunk_ + 1];
    } else if (chunk_size_ != CHUNK_SIZE_VARIABLE) {
      resumes_at_ = static_cast<I64>(current_chunk_ + 1) * chunk_size_;
    }
  }
  return false;
}

bool LASreadPoint::fail_allocating() {
  chunk_failed_ = true;
  quiet_points_end_ = 0;
  set_error("cannot allocate memory for chunk with index %u", current_chunk_);
  return false;
}

bool LASreadPoint::reads_records_of(U32 num_items, const LASitem* items) const {
  // The points of a plain file are its records whatever their items; decoded
  // points are records when every item's in-memory form is its bytes, and
  // points decoded ahead whenever the prefetcher makes their records.
  const bool records = !is_compressed() || !raw_copy_sizes_.empty() || (prefetcher_ && prefetcher_->makes_records());
  if (!records || num_items != items_.size()) return false;
  for (U32 i = 0; i < num_items; i++) {
    if (items[i].type != items_[i].type || items[i].size != items_[i].size) return false;
  }
  return true;
}

U32 LASreadPoint::read_records(U8* records, U32 max, bool* failed) {
  *failed = false;
  if (prefetcher_) return prefetcher_->read_records(records, max);
  if (point_size_ == 0 || instream_ == nullptr) return 0;
  if (!is_compressed()) return read_plain_records(records, max);
  if (raw_copy_sizes_.empty()) return 0;
  record_items_.resize(num_readers_);
  for (U32 i = 0; i < max; i++) {
    U8* item = records + size_t{i} * point_size_;
    for (U32 k = 0; k < num_readers_; k++) {
      record_items_[k] = item;
      item += raw_copy_sizes_[k];
    }
    if (!read_in_stream(record_items_.data())) {
      *failed = true;
      return i;
    }
  }
  return max;
}

U32 LASreadPoint::read_plain_records(U8* records, U32 max) {
  const U32 whole = read_whole_plain_records(records, max);
  if (whole != 0) return whole;
  U32 count = 0;
  try {
    for (; count < max; count++) {
      U8* record = records + size_t{count} * point_size_;
      CopyItemBytes(record, instream_->readBytesInPlace(raw_point_bytes_.data(), point_size_), point_size_);
    }
  } catch (int) {
    // The input ends inside this point: read() fails it as it would have.
  }
  points_decoded_ += count;
  if (count != 0) resumes_at_ = -1;
  return count;
}

// A stream that can seek tells how many whole points are left: those are
// read in one block, straight into the records. 0 when it cannot tell.
U32 LASreadPoint::read_whole_plain_records(U8* records, U32 max) {
  if (!instream_->canSeek()) return 0;
  const I64 start = instream_->position();
  if (plain_end_ < 0) {
    if (!instream_->seekFromEnd(0)) return 0;
    plain_end_ = instream_->position();
    if (!instream_->seekTo(start)) return 0;
  }
  if (plain_end_ <= start) return 0;
  const U64 left = static_cast<U64>(plain_end_ - start) / point_size_;
  const U32 count = static_cast<U32>(std::min<U64>({max, left, kMostPlainBytes / point_size_}));
  if (count == 0) return 0;
  try {
    instream_->readBytes(records, count * point_size_);
  } catch (int) {
    // The file is shorter than it was: read on point by point.
    plain_end_ = -1;
    instream_->seekTo(start);
    return 0;
  }
  points_decoded_ += count;
  resumes_at_ = -1;
  return count;
}

// Without a table that gives where the chunk after a corrupt one begins,
// nothing after it can be found: reading ends here, and every later read
// fails at once for the same reason.
void LASreadPoint::lose_rest_of_file() {
  const U64 failed = U64{current_chunk_} * chunk_size_ + points_in_chunk_ - 1;
  // Appended whole: the reason before it may already fill a formatted text.
  error_ += "; the chunk table does not give where the next chunk begins: the rest of the file cannot be read";
  if (expected_points_ != UINT64_MAX && expected_points_ > failed) {
    error_ += " (" + std::to_string(expected_points_ - failed) + " points lost)";
  }
  end_reading();
}

// The point count moves to the total, so that a caller reading until it
// gets there stops; later reads fail at once with the error kept.
void LASreadPoint::end_reading() {
  rest_lost_ = true;
  resumes_at_ = expected_points_ < static_cast<U64>(INT64_MAX) ? static_cast<I64>(expected_points_) : INT64_MAX;
}

// A chunk begun after the last one a complete table lists would decode the
// table itself as points: the header counts more points than the file holds.
// With the table damaged, the checksum record lists the chunks instead.
bool LASreadPoint::chunk_table_ends_before(U32 chunk) {
  if (!chunk_table_complete_ && !chunk_crcs_.empty() && chunk >= chunk_crcs_.size()) {
    set_error("all %u chunks the checksum record lists are read: the file holds no more points",
              static_cast<U32>(chunk_crcs_.size()));
    return true;
  }
  if (!chunk_table_complete_ || chunk < chunk_total_) return false;
  set_error("all %u chunks of the chunk table are read: the file holds no more points", chunk_total_);
  return true;
}

// The point just decoded lies beyond its chunk: a layered chunk counts
// fewer points, or a last chunk of fixed size ended before it.
bool LASreadPoint::fail_beyond_chunk() {
  if (layered_ && !in_last_listed_chunk()) throw kCorruptData;  // an earlier chunk is corrupt
  chunk_failed_ = true;
  quiet_points_end_ = 0;
  set_error("%s", kRanPastLastChunk);
  return false;
}

const char* LASreadPoint::last_point_problem() {
  U32 chunk = current_chunk_;
  U32 points = points_in_chunk_;
  I64 position = 0;
  I64 used = 0;
  if (prefetcher_ && prefetcher_->memory_position(&chunk, &points, &used)) {
    position = chunk_positions_[chunk] + used;
  } else {
    if (!is_compressed() || chunk_begin_ == 0) return nullptr;
    chunk = current_chunk_;
    points = points_in_chunk_;
    position = instream_->position();
  }
  // Either way the points are compressed: only they are decoded ahead.
  if (static_cast<U64>(chunk) + 1 >= known_chunks_) return nullptr;
  const I64 end = chunk_positions_[chunk + 1];
  if (position > end) {
    return kRanPastLastChunk;
  }
  const U32 full = chunk_first_points_.empty() ? chunk_size_ : chunk_first_points_[chunk + 1] - chunk_first_points_[chunk];
  const bool last_listed = chunk_table_complete_ && chunk + 1 == chunk_total_;
  if (position < end && (points == full || last_listed)) {
    return "decoding ended before the end of the last chunk: the header counts fewer points than the file holds, "
           "or the chunk is damaged";
  }
  return nullptr;
}

bool LASreadPoint::variable_chunk_layout(std::vector<I64>* positions, std::vector<U32>* first_points) {
  if (!is_compressed() || instream_ == nullptr || !instream_->canSeek() || !ensure_chunk_table()) return false;
  // Only variable-size chunks have first points.
  if (!chunk_table_complete_ || chunk_first_points_.empty() || chunk_first_points_.size() != chunk_positions_.size()) {
    return false;
  }
  *positions = chunk_positions_;
  *first_points = chunk_first_points_;
  return true;
}

bool LASreadPoint::read_chunk_table() {
  chunk_table_complete_ = false;
  I64 table_position;
  try {
    instream_->read64LE(reinterpret_cast<U8*>(&table_position));
  } catch (int) {
    set_error("cannot read chunk table position");
    return false;
  }
  const I64 first_chunk = instream_->position();
  const bool variable = chunk_size_ == CHUNK_SIZE_VARIABLE;
  chunk_positions_.clear();
  chunk_first_points_.clear();

  if (first_chunk == static_cast<I64>(static_cast<U64>(table_position) + 8)) {
    // The pointer still points at itself: the writer never wrote the table.
    if (variable) {
      set_error("compressor was interrupted before writing adaptive chunk table of MRX file");
      return false;
    }
    chunk_positions_.assign(kChunkGrowth + 1, 0);
    chunk_positions_[0] = first_chunk;
    known_chunks_ = 1;
    chunk_total_ = kChunkGrowth;
    set_warning("compressor was interrupted before writing chunk table of MRX file");
    return true;
  }
  if (!instream_->canSeek()) {
    if (variable) {
      set_error("cannot read chunk table of variable-size chunks from a stream that cannot seek");
      return false;
    }
    chunk_total_ = known_chunks_ = 0;  // positions are collected while reading
    return true;
  }
  const bool position_at_end = table_position == -1;
  if (position_at_end) {
    // The writer could not seek: the table's position follows the table.
    try {
      if (!instream_->seekFromEnd(8)) throw kEndOfInput;
      instream_->read64LE(reinterpret_cast<U8*>(&table_position));
    } catch (int) {
      set_error("cannot read chunk table position from the end of the file");
      return false;
    }
  }
  if (read_chunk_table_entries(table_position, first_chunk)) {
    chunk_table_complete_ = true;
  } else {
    chunk_first_points_.clear();
    if (variable) {
      if (error_.empty()) set_error("corrupt chunk table");
      return false;
    }
    recover_chunk_positions(table_position, first_chunk);
  }
  take_checksums(table_position, position_at_end);
  if (!chunk_table_complete_) keep_checked_positions();
  return instream_->seekTo(first_chunk);
}

void LASreadPoint::read_chunk_table_for(U64 point_count) {
  expected_points_ = point_count;
  if (!is_compressed() || chunk_total_ != U32_MAX || chunk_begin_ != 0) return;
  // A table that cannot be read fails the first read() or seek() instead.
  ensure_chunk_table();
}

// Chunks are found by the point count and the chunk size: a complete table
// that lists another number of chunks than they make, or whose chunks of
// variable size hold other points than counted, says one of them is wrong.
void LASreadPoint::check_chunk_count() {
  if (expected_points_ == UINT64_MAX || !chunk_table_complete_) return;
  const auto points = static_cast<unsigned long long>(expected_points_);
  if (!chunk_first_points_.empty()) {
    const U64 held = chunk_first_points_.back();
    if (held != expected_points_) {
      set_warning("the chunks of the chunk table hold %llu points, but the point count is %llu",
                  static_cast<unsigned long long>(held), points);
    }
    return;
  }
  if (chunk_size_ == CHUNK_SIZE_VARIABLE) return;
  const U64 needed = expected_points_ / chunk_size_ + (expected_points_ % chunk_size_ != 0 ? 1 : 0);
  if (chunk_total_ != needed) {
    set_warning("the chunk table lists %u chunks, but %llu points in chunks of %u make %llu", chunk_total_, points,
                chunk_size_, static_cast<unsigned long long>(needed));
  }
}

// Decodes the table at |table_position|; false on any damage, with whatever
// was decoded left in the arrays.
bool LASreadPoint::read_chunk_table_entries(I64 table_position, I64 first_chunk) {
  const bool variable = chunk_size_ == CHUNK_SIZE_VARIABLE;
  chunk_total_ = U32_MAX;  // "never read" until the count is known
  known_chunks_ = 0;
  has_chunk_positions_ = false;
  try {
    if (table_position < first_chunk || !instream_->seekTo(table_position) ||
        instream_->position() != table_position) {
      return false;
    }
    U32 version, count;
    instream_->read32LE(reinterpret_cast<U8*>(&version));
    if (version != 0) return false;
    instream_->read32LE(reinterpret_cast<U8*>(&count));
    // Every chunk holds at least its raw first point, so the count is
    // bounded by the bytes in front of the table.
    const U64 room = static_cast<U64>(table_position - first_chunk) / std::max<U32>(point_size_, 1);
    if (count > room) return false;
    chunk_total_ = count;
    if (variable) chunk_first_points_.assign(static_cast<size_t>(count) + 1, 0);
    chunk_positions_.assign(static_cast<size_t>(count) + 1, 0);
    chunk_positions_[0] = first_chunk;
    known_chunks_ = 1;
    if (count == 0) return true;

    decoder_->begin(instream_, true);
    IntegerCompressor ic(decoder_.get(), 32, 2);
    ic.beginDecompressor();
    for (U32 i = 1; i <= count; i++) {
      if (variable) {
        chunk_first_points_[i] = static_cast<U32>(ic.decompress(i > 1 ? static_cast<I32>(chunk_first_points_[i - 1]) : 0, 0));
      }
      const I32 previous = i > 1 ? static_cast<I32>(static_cast<U32>(chunk_positions_[i - 1])) : 0;
      chunk_positions_[i] = ic.decompress(previous, 1);
      known_chunks_++;
    }
    decoder_->finish();
  } catch (int) {
    return false;
  }
  turn_counts_into_positions(known_chunks_);
  return keep_increasing_positions(table_position);
}

// The record of chunk checksums follows the table; the stream may stand
// anywhere afterwards.
void LASreadPoint::take_checksums(I64 table_position, bool position_at_end) {
  if (checksums_.state == FoundChecksums::kAbsent && !checksums_.is_evlr) {
    checksums_ = FindChecksumsAfterTable(instream_, position_at_end, checksums_also_before_);
  }
  CheckChecksumsAgainstTable(instream_, table_position, &checksums_);
  // A damaged table says so first.
  if (checksums_.state == FoundChecksums::kDamaged && !warning_is_new_) {
    set_warning("the chunks' checksum record is damaged (%s): the chunks are read without checksums",
                checksums_.problem.c_str());
    return;
  }
  if (checksums_.state != FoundChecksums::kWhole) return;
  checked_table_position_ = table_position;
  if (!checksums_.table_matches && !warning_is_new_) set_warning("the chunk table does not match its checksum");
  // Nothing reads the record's sums again: the reader keeps them.
  chunk_crcs_ = std::move(checksums_.sums.chunk_crcs);
}

bool LASreadPoint::chunk_points(U32 chunk, U64 point_count, U64* first, U64* points) const {
  if (!is_compressed() || chunk_total_ == U32_MAX || !chunk_table_complete_ || chunk >= chunk_total_) return false;
  if (!chunk_first_points_.empty()) {
    *first = chunk_first_points_[chunk];
    *points = chunk_first_points_[chunk + 1] - chunk_first_points_[chunk];
    return true;
  }
  *first = U64{chunk} * chunk_size_;
  const U64 left = point_count > *first ? point_count - *first : 0;
  *points = chunk + 1 < chunk_total_ ? chunk_size_ : std::min<U64>(chunk_size_, left);
  return true;
}

void LASreadPoint::checksum_state(bool* present, bool* whole) {
  if (is_compressed() && chunk_total_ == U32_MAX && instream_ != nullptr) ensure_chunk_table();
  *present = checksums_.state != FoundChecksums::kAbsent;
  *whole = checksums_.state == FoundChecksums::kWhole;
}

// Positions must increase and stay in front of the table; only the chunks
// before the first damaged entry are trusted. The last chunk ends where the
// table begins: a table whose sizes add up to another end holds a damaged
// size, and the end of the last chunk is not known.
bool LASreadPoint::keep_increasing_positions(I64 table_position) {
  for (U32 i = 1; i < known_chunks_; i++) {
    if (chunk_positions_[i] <= chunk_positions_[i - 1] || chunk_positions_[i] > table_position) {
      known_chunks_ = i;
      return false;
    }
  }
  if (chunk_total_ != U32_MAX && known_chunks_ == chunk_total_ + 1 &&
      chunk_positions_[chunk_total_] != table_position) {
    known_chunks_ = chunk_total_;
    return false;
  }
  return true;
}

void LASreadPoint::turn_counts_into_positions(U32 decoded) {
  for (U32 i = 1; i < decoded; i++) {
    if (!chunk_first_points_.empty()) chunk_first_points_[i] += chunk_first_points_[i - 1];
    chunk_positions_[i] += chunk_positions_[i - 1];
  }
  has_chunk_positions_ = true;
}

// A damaged table of fixed-size chunks: keep what could be decoded, find the
// rest while reading on, and say what happened.
void LASreadPoint::recover_chunk_positions(I64 table_position, I64 first_chunk) {
  if (chunk_total_ == U32_MAX || known_chunks_ == 0) {
    chunk_positions_.assign(kChunkGrowth + 1, 0);
    chunk_positions_[0] = first_chunk;
    known_chunks_ = 1;
    chunk_total_ = kChunkGrowth;
  } else if (!has_chunk_positions_) {
    turn_counts_into_positions(known_chunks_);
    keep_increasing_positions(table_position);
  }
  instream_->seekFromEnd(0);
  const I64 end = instream_->position();
  if (table_position < end) {
    set_warning("corrupt chunk table");
  } else if (table_position > end) {
    set_warning("chunk table and %lld bytes are missing. MRX file truncated during copy or transfer?",
                static_cast<long long>(table_position - end));
  } else {
    set_warning("chunk table is missing. improper use of MRX compressor?");
  }
}

// The chunk holding point |target| and the target's offset in it.
U32 LASreadPoint::find_chunk(U32 target, U32* offset) const {
  if (chunk_first_points_.empty()) {
    *offset = target % chunk_size_;
    return target / chunk_size_;
  }
  U32 chunk = 0;
  if (chunk_total_ > 1) {
    // Bisection over the first point of every chunk.
    U32 lo = 0;
    U32 hi = chunk_total_;
    if (target < chunk_first_points_[chunk_total_ / 2]) {
      hi = chunk_total_ / 2;
    } else {
      lo = chunk_total_ / 2;
    }
    while (lo + 1 != hi) {
      const U32 mid = lo + (hi - lo) / 2;
      if (target < chunk_first_points_[mid]) {
        hi = mid;
      } else {
        lo = mid;
      }
    }
    chunk = lo;
  }
  *offset = target - chunk_first_points_[chunk];
  return chunk;
}

U64 LASreadPoint::chunk_end_after(U64 point) const {
  if (!chunk_first_points_.empty()) {
    const auto next = std::upper_bound(chunk_first_points_.begin(), chunk_first_points_.end(), point);
    if (next != chunk_first_points_.end()) return *next;
  } else if (is_compressed() && chunk_size_ != CHUNK_SIZE_VARIABLE && chunk_size_ != 0) {
    return (point / chunk_size_ + 1) * chunk_size_;
  } else if (is_compressed() && chunk_total_ == U32_MAX) {
    return point + 1;  // the table that gives the chunks is still to be read
  }
  return point + CHUNK_SIZE_DEFAULT;
}

void LASreadPoint::use_threads(U32 threads, const Morlix& config, U64 point_count) {
  // Only chunked data has a table that bounds its chunks.
  if (threads <= 1 || !is_compressed() || chunk_total_ != U32_MAX) return;
  prefetcher_ = std::make_unique<ChunkPrefetcher>(*this, threads, config, selective_, point_count);
  read_path_ = ReadPath::kPrefetcher;
}

void LASreadPoint::begin_detached_chunk(ByteStreamIn* stream) {
  init(stream);
  chunk_size_ = CHUNK_SIZE_VARIABLE;  // one chunk, no boundary inside
  chunk_total_ = known_chunks_ = current_chunk_ = 0;
  chunk_begin_ = 0;
  points_in_chunk_ = 0;
  chunk_failed_ = false;
  checks_chunk_end_ = false;
}

void LASreadPoint::enter_chunk(U32 chunk) {
  if (!chunk_first_points_.empty()) {
    chunk_size_ = chunk_first_points_[chunk + 1] - chunk_first_points_[chunk];
  }
  jump_to_chunk(chunk);
}

void LASreadPoint::leave_chunk(U32 chunk) {
  enter_chunk(chunk);
  readers_ = compressed_view_.data();
  points_in_chunk_ = chunk_size_;
  instream_->seekTo(chunk_positions_[chunk + 1]);
}

void LASreadPoint::jump_to_chunk(U32 chunk) {
  decoder_->finish();
  current_chunk_ = chunk;
  instream_->seekTo(chunk_positions_[chunk]);
  start_chunk();
  points_in_chunk_ = 0;
}

bool LASreadPoint::seek_in_stream(U32 current, U32 target) {
  if (!instream_ || !instream_->canSeek()) return false;
  if (!is_compressed()) {
    if (current != target) {
      return instream_->seekTo(chunk_begin_ + static_cast<I64>(target) * point_size_);
    }
    return true;
  }
  if (chunk_begin_ == 0) {
    if (!start_chunk()) return false;
    points_in_chunk_ = 0;
  }
  U32 delta = 0;
  if (!chunk_positions_.empty()) {
    const U32 chunk = find_chunk(target, &delta);
    if (chunk_table_ends_before(chunk)) return false;
    if (!chunk_first_points_.empty()) {
      chunk_size_ = chunk_first_points_[chunk + 1] - chunk_first_points_[chunk];
    }
    if (chunk < known_chunks_) {
      if (chunk != current_chunk_ || target < current || chunk_failed_) {
        jump_to_chunk(chunk);
      } else {
        delta = target - current;
      }
    } else {
      if (current_chunk_ + 1 < known_chunks_) jump_to_chunk(known_chunks_ - 1);
      delta += (chunk - current_chunk_) * chunk_size_ - points_in_chunk_;
    }
  } else if (target < current) {
    decoder_->finish();
    instream_->seekTo(chunk_begin_);
    start_chunk();
    delta = target;
  } else {
    delta = target - current;
  }
  return decode_forward(target - delta, target);
}

// Decodes and discards points from |next| (the point the next read()
// delivers) up to |target|. A corrupt chunk on the way is skipped when the
// reader resumes at or before the target; a target that cannot be reached
// (inside the skipped part, or in a chunk that cannot be decoded) fails the
// seek instead of leaving the reader at another point than the one asked for.
bool LASreadPoint::decode_forward(U32 next, U32 target) {
  U8* const* places = scratch_places_.data();
  while (next < target) {
    if (read_in_stream(places)) {
      next++;
    } else if (resumes_at_ >= 0 && resumes_at_ <= static_cast<I64>(target)) {
      next = static_cast<U32>(resumes_at_);
    } else {
      return false;
    }
  }
  return true;
}

bool LASreadPoint::done() {
  prefetcher_.reset();
  instream_ = nullptr;
  read_path_ = ReadPath::kStream;
  return true;
}

}  // namespace morlix
