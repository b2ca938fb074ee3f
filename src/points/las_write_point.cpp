#include "points/las_write_point.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codecs/item_copy.h"
#include "codecs/raw_items.h"
#include "entropy/arithmetic_encoder.h"
#include "entropy/integer_compressor.h"
#include "points/chunk_checksums.h"
#include "points/compressor_config.h"
#include "points/item_factory.h"
#include "stream/bytestream_out.h"

namespace morlix {

namespace {

constexpr U32 kMostBytesPerWrite = U32{16} << 20;

}  // namespace

LASwritePoint::LASwritePoint() = default;
LASwritePoint::~LASwritePoint() = default;

bool LASwritePoint::setup(U32 num_items, const LASitem* items, const Morlix* config) {
  if (config && (num_items == 0 || items == nullptr || num_items != config->num_items || items != config->items)) {
    return false;
  }
  if (config && config->compressor != COMPRESSOR_NONE) {
    if (config->coder != CODER_ARITHMETIC) return false;
    encoder_ = std::make_unique<ArithmeticEncoder>();
    layered_ = config->compressor == COMPRESSOR_LAYERED_CHUNKED;
  }
  num_writers_ = num_items;
  writers_raw_.clear();
  writers_compressed_.clear();
  raw_copy_sizes_.clear();
  bool plain_copies = true;
  size_t point_size = 0;
  for (U32 i = 0; i < num_items; i++) {
    LASwriteItemRaw* raw = NewRawWriter(items[i]);
    if (raw == nullptr) return false;
    writers_raw_.emplace_back(raw);
    const auto* bytes = dynamic_cast<const LASwriteItemRawBytes*>(raw);
    plain_copies = plain_copies && bytes != nullptr && bytes->size() == items[i].size;
    if (plain_copies) raw_copy_sizes_.push_back(items[i].size);
    point_size += items[i].size;
  }
  if (!plain_copies) raw_copy_sizes_.clear();
  raw_point_bytes_.assign(raw_copy_sizes_.empty() ? 0 : point_size, 0);
  raw_copy_ = ChoosePlainPointCopy(items, num_items);
  point_size_ = static_cast<U32>(point_size);
  if (raw_copy_) raw_point_bytes_.resize(point_size);
  writes_plain_copies_ = false;  // until init() binds a stream
  // A combination of items with a coder of its own is coded in one call per
  // point; the item coders it holds stand for the items.
  point_writer_.reset();
  if (encoder_) {
    point_writer_.reset(layered_ ? NewLayeredPointWriter(num_items, items, encoder_.get())
                                 : NewCompressedPointWriter(num_items, items, encoder_.get()));
  }
  for (U32 i = 0; encoder_ && !point_writer_ && i < num_items; i++) {
    LASwriteItemCompressed* compressed = NewCompressedWriter(items[i], encoder_.get());
    if (compressed == nullptr) return false;
    writers_compressed_.emplace_back(compressed);
  }
  raw_view_.assign(writers_raw_.size(), nullptr);
  for (size_t i = 0; i < writers_raw_.size(); i++) raw_view_[i] = writers_raw_[i].get();
  compressed_view_.assign(encoder_ ? num_items : 0, nullptr);
  for (U32 i = 0; i < compressed_view_.size(); i++) {
    compressed_view_[i] = point_writer_ ? point_writer_->item(i) : writers_compressed_[i].get();
  }

  if (encoder_ && config->compressor != COMPRESSOR_POINTWISE) {
    if (config->chunk_size) chunk_size_ = config->chunk_size;
    points_in_chunk_ = 0;
    chunk_total_ = U32_MAX;  // marks the writer as chunked until init()
  }
  return true;
}

bool LASwritePoint::init(ByteStreamOut* stream) {
  if (stream == nullptr) return false;
  outstream_ = stream;
  if (chunk_total_ == U32_MAX) {
    chunk_total_ = 0;
    table_pointer_position_ = stream->canSeek() ? stream->position() : -1;
    // A placeholder that done() overwrites with the chunk table's position.
    if (!stream->write64LE(reinterpret_cast<const U8*>(&table_pointer_position_))) return false;
    chunk_start_ = first_chunk_start_ = stream->position();
    if (checksums_requested_) {
      // Every byte the chunks' coders write passes through the checksum.
      checksummed_ = std::make_unique<ChecksummedStreamOut>(stream);
      outstream_ = checksummed_.get();
    }
  }
  for (auto& raw : writers_raw_) raw->init(&raw_point_);
  writers_ = is_compressing() ? nullptr : raw_view_.data();
  writes_plain_copies_ = !is_compressing() && raw_copy_ && point_size_ != 0;
  return true;
}

// False when the stream refused the chunk's bytes.
bool LASwritePoint::close_chunk() {
  if (!layered_) {
    encoder_->finish();
    return true;
  }
  bool ok = outstream_->write32LE(reinterpret_cast<const U8*>(&points_in_chunk_));
  for (U32 i = 0; i < num_writers_; i++) ok = compressed_writer(i)->writeLayerSizes() && ok;
  for (U32 i = 0; i < num_writers_; i++) ok = compressed_writer(i)->writeLayerBytes() && ok;
  return ok;
}

bool LASwritePoint::use_threads(U32 threads, const Morlix& config, bool caller_ends_chunks) {
  if (threads <= 1 || !is_compressing() || chunk_total_ != U32_MAX) return true;
  // A few chunks per worker are staged at a time; chunks of variable size
  // may hold the whole file unless the caller ends them.
  const bool variable = chunk_size_ == CHUNK_SIZE_VARIABLE;
  if (variable ? !caller_ends_chunks : !ParallelChunkWriter::can_stage(chunk_size_, config)) return true;
  try {
    parallel_ = std::make_unique<ParallelChunkWriter>(threads, config);
  } catch (...) {
    return false;
  }
  if (parallel_->ready()) return true;
  parallel_.reset();
  return false;
}

void LASwritePoint::begin_detached_chunk(ByteStreamOut* stream) {
  if (outstream_ == nullptr) {
    for (auto& raw : writers_raw_) raw->init(&raw_point_);
  }
  outstream_ = stream;
  writers_ = nullptr;
  points_in_chunk_ = 0;
}

bool LASwritePoint::end_detached_chunk() {
  const bool closed = writers_ == nullptr || close_chunk();
  writers_ = nullptr;
  return closed;
}

bool LASwritePoint::write_in_parallel(const U8* const* item_pointers) {
  if (points_in_chunk_ == chunk_size_) {
    if (!parallel_->close_chunk(*this)) return false;
    points_in_chunk_ = 0;
  }
  points_in_chunk_++;
  parallel_->add_point(item_pointers);
  return true;
}

// Records go into the open chunk in one copy; the point that begins the
// next chunk goes through write(), which hands the full one to a worker.
U32 LASwritePoint::stage_records(const U8* records, U32 count) {
  if (!parallel_->stages_records() || points_in_chunk_ == chunk_size_) return 0;
  const U32 staged = std::min(count, chunk_size_ - points_in_chunk_);
  parallel_->add_records(records, staged);
  points_in_chunk_ += staged;
  return staged;
}

U32 LASwritePoint::write_records(const U8* records, U32 record_size, U32 count, bool* failed) {
  *failed = false;
  if (outstream_ == nullptr || point_size_ == 0 || record_size != point_size_) return 0;
  // Plain points are their records whatever their items.
  if (writers_ == raw_view_.data()) return write_plain_records(records, count, failed);
  const size_t size = raw_point_bytes_.size();
  if (raw_copy_sizes_.empty() || size == 0) return 0;
  if (parallel_) return stage_records(records, count);
  record_items_.resize(num_writers_);
  for (U32 i = 0; i < count; i++) {
    const U8* item = records + i * size;
    for (U32 k = 0; k < num_writers_; k++) {
      record_items_[k] = item;
      item += raw_copy_sizes_[k];
    }
    if (!write(record_items_.data()) || outstream_->failure()) {
      *failed = true;
      return i;
    }
  }
  return count;
}

// Plain points' records are the bytes write() would put together: a run of
// them reaches the stream in one write. When the output refuses it, the
// run's first point is the one that failed; the system may have taken some
// of its bytes, but the file lacks the rest whatever they are.
U32 LASwritePoint::write_plain_records(const U8* records, U32 count, bool* failed) {
  const U32 size = point_size_;
  count = std::min(count, std::max<U32>(1, kMostBytesPerWrite / size));
  if (!outstream_->writeBytes(records, count * size) || outstream_->failure()) {
    *failed = true;
    return 0;
  }
  return count;
}

bool LASwritePoint::write_coded_chunk(const U8* bytes, size_t size, U32 points) {
  if (size > U32_MAX) return false;
  // A refused write stays with the stream, where the caller looks after
  // every point and at closing, as for the bytes a coder writes itself.
  outstream_->writeBytes(bytes, static_cast<U32>(size));
  const U32 open_chunk_points = points_in_chunk_;
  points_in_chunk_ = points;
  const bool added = add_chunk_to_table();
  points_in_chunk_ = open_chunk_points;
  return added;
}

bool LASwritePoint::done_in_parallel() {
  const bool closed = parallel_->close_chunk(*this);
  points_in_chunk_ = 0;
  if (!parallel_->flush(*this) || !closed) return false;
  if (chunk_start_ == 0) return true;  // a stream without positions gets no table, as on one thread
  return write_chunk_table();
}

bool LASwritePoint::write(const U8* const* item_pointers) {
  if (parallel_) return write_in_parallel(item_pointers);
  U32 context = 0;
  if (points_in_chunk_ == chunk_size_) {
    if (is_compressing()) {
      if (!close_chunk() || !add_chunk_to_table()) return false;
      init(outstream_);
    }
    points_in_chunk_ = 0;
  }
  points_in_chunk_++;

  if (writers_ == raw_view_.data()) return write_raw_point(item_pointers, context);
  if (writers_) return write_coded(item_pointers);
  // The first point of a chunk is stored raw and starts every coder.
  if (!write_raw_point(item_pointers, context)) return false;
  if (point_writer_) {
    point_writer_->init(item_pointers, context);
  } else {
    for (U32 i = 0; i < num_writers_; i++) writers_compressed_[i]->init(item_pointers[i], context);
  }
  writers_ = compressed_view_.data();
  encoder_->begin(outstream_);
  return true;
}

bool LASwritePoint::write_raw_point(const U8* const* item_pointers, U32& context) {
  if (raw_copy_ && point_size_ != 0) {
    raw_copy_.store(item_pointers, raw_point_bytes_.data(), raw_copy_.extra);
    return outstream_->writeBytes(raw_point_bytes_.data(), point_size_);
  }
  if (!raw_copy_sizes_.empty() && !raw_point_bytes_.empty()) {
    U8* bytes = raw_point_bytes_.data();
    // Locals, as in the point reader: the record's bytes could alias the
    // writer's members.
    const U32* sizes = raw_copy_sizes_.data();
    const U32* const end = sizes + raw_copy_sizes_.size();
    for (; sizes != end; sizes++) {
      const U8* item = *item_pointers++;
      if (*sizes != 0) CopyItemBytes(bytes, item, *sizes);
      bytes += *sizes;
    }
    return outstream_->writeBytes(raw_point_bytes_.data(), static_cast<U32>(raw_point_bytes_.size()));
  }
  raw_point_.seekTo(0);
  for (U32 i = 0; i < num_writers_; i++) {
    if (!writers_raw_[i]->write(item_pointers[i], context)) return false;
  }
  return outstream_->writeBytes(raw_point_.buffer(), static_cast<U32>(raw_point_.position()));
}

bool LASwritePoint::add_chunk_to_table() {
  try {
    if (chunk_total_ == chunk_byte_counts_.capacity()) {
      const size_t grown = chunk_total_ == 0 ? 1024 : 2 * static_cast<size_t>(chunk_total_);
      chunk_byte_counts_.reserve(grown);
      if (chunk_size_ == CHUNK_SIZE_VARIABLE) chunk_point_counts_.reserve(grown);
      if (checksummed_) chunk_crcs_.reserve(grown);
    }
    const I64 position = outstream_->position();
    if (chunk_size_ == CHUNK_SIZE_VARIABLE) chunk_point_counts_.push_back(points_in_chunk_);
    chunk_byte_counts_.push_back(static_cast<U32>(position - chunk_start_));
    if (checksummed_) chunk_crcs_.push_back(checksummed_->take_checksum());
    chunk_total_++;
    chunk_start_ = position;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool LASwritePoint::end_chunk() {
  if (!is_compressing() || chunk_size_ != CHUNK_SIZE_VARIABLE || first_chunk_start_ == 0) return false;
  if (parallel_) {
    const bool handed = parallel_->close_chunk(*this);
    points_in_chunk_ = 0;
    return handed;
  }
  if (writers_ == compressed_view_.data()) {
    if (!close_chunk() || !add_chunk_to_table() || outstream_->failure()) return false;
    init(outstream_);
    points_in_chunk_ = 0;
  }
  return true;
}

std::vector<I64> LASwritePoint::chunk_positions() const {
  std::vector<I64> positions(1, first_chunk_start_);
  for (U32 i = 0; i < chunk_total_ && i < chunk_byte_counts_.size(); i++) {
    positions.push_back(positions.back() + chunk_byte_counts_[i]);
  }
  return positions;
}

bool LASwritePoint::done() {
  if (parallel_) return done_in_parallel();
  if (is_compressing() && writers_ == compressed_view_.data()) {
    if (!close_chunk()) return false;
    if (chunk_start_ == 0) return true;  // a pointwise stream has no chunk table
    if (points_in_chunk_ && !add_chunk_to_table()) return false;
    return write_chunk_table();
  }
  if (!is_compressing() || chunk_start_ == 0) return true;
  return write_chunk_table();
}

bool LASwritePoint::write_chunk_table() {
  // An output that refused bytes lacks them: whether the table's writes
  // would still be taken depends on what the system buffered before.
  if (outstream_->failure()) return false;
  I64 position = outstream_->position();
  if (table_pointer_position_ != -1) {
    if (!outstream_->seekTo(table_pointer_position_)) return false;
    if (!outstream_->write64LE(reinterpret_cast<const U8*>(&position))) return false;
    if (!outstream_->seekTo(position)) return false;
  }
  if (checksummed_) checksummed_->take_checksum();  // the table's own bytes begin
  const U32 version = 0;
  if (!outstream_->write32LE(reinterpret_cast<const U8*>(&version))) return false;
  if (!outstream_->write32LE(reinterpret_cast<const U8*>(&chunk_total_))) return false;
  if (chunk_total_ > 0) {
    encoder_->begin(outstream_);
    IntegerCompressor ic(encoder_.get(), 32, 2);
    ic.beginCompressor();
    for (U32 i = 0; i < chunk_total_; i++) {
      if (chunk_size_ == CHUNK_SIZE_VARIABLE) {
        ic.compress(i ? static_cast<I32>(chunk_point_counts_[i - 1]) : 0, static_cast<I32>(chunk_point_counts_[i]), 0);
      }
      ic.compress(i ? static_cast<I32>(chunk_byte_counts_[i - 1]) : 0, static_cast<I32>(chunk_byte_counts_[i]), 1);
    }
    encoder_->finish();
  }
  if (checksummed_ && !write_checksum_record(position)) return false;
  // Last, where a reader looks for it.
  if (table_pointer_position_ == -1) {
    if (!outstream_->write64LE(reinterpret_cast<const U8*>(&position))) return false;
  }
  return true;
}

// The record follows the table at once: a reader finds the table's end
// where the record begins.
bool LASwritePoint::write_checksum_record(I64 table_position) {
  ChunkChecksums sums;
  const I64 record_position = outstream_->position();
  sums.table_position = table_position;
  sums.table_length = static_cast<U64>(record_position - table_position);
  sums.table_crc = checksummed_->take_checksum();
  sums.chunk_crcs = chunk_crcs_;
  const std::vector<U8> record = EncodeChecksumRecord(sums);
  if (!outstream_->writeBytes(record.data(), static_cast<U32>(record.size()))) return false;
  checksum_record_position_ = record_position;
  return true;
}

}  // namespace morlix
