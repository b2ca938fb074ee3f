// The point writer: turns points, given as one pointer per item, into a LAS
// point block: raw, one arithmetic-coded stream, or independently decodable
// chunks followed by the chunk table.
#ifndef MORLIX_POINTS_LAS_WRITE_POINT_H_
#define MORLIX_POINTS_LAS_WRITE_POINT_H_

#include <memory>
#include <vector>

#include "codecs/item_writer.h"
#include "codecs/las_item.h"
#include "points/parallel_chunk_writer.h"
#include "points/plain_point_copy.h"
#include "stream/bytestream_out_array.h"
#include "stream/checksummed_out.h"
#include "types.h"

namespace morlix {

class ArithmeticEncoder;
class ByteStreamOut;
class Morlix;

class LASwritePoint : private CodedChunkSink {
 public:
  LASwritePoint();
  ~LASwritePoint() override;
  LASwritePoint(const LASwritePoint&) = delete;
  LASwritePoint& operator=(const LASwritePoint&) = delete;

  // Creates the item writers; |config| null means raw writing.
  bool setup(U32 num_items, const LASitem* items, const Morlix* config = nullptr);
  // Binds the stream, positioned at the start of the point block.
  bool init(ByteStreamOut* stream);
  // Writes one point, one pointer per item in item order.
  bool write(const U8* const* item_pointers);
  // Writes a plain point into the output's window when it has the room,
  // which cannot fail; false (nothing written) when write() must take it.
  bool write_plain_in_window(const U8* const* item_pointers) {
    if (!writes_plain_copies_) return false;
    U8* record = outstream_->writeWindow(point_size_);
    if (record == nullptr) return false;
    raw_copy_.store(item_pointers, record, raw_copy_.extra);
    return true;
  }
  // Whether the writer writes plain points that write_plain_in_window() takes.
  bool writes_plain_copies() const { return writes_plain_copies_; }
  // Whether write() would code the next point inside the open chunk on the
  // caller's thread, with none of its chunk bookkeeping: the common case of
  // compressed writing, which write_in_open_chunk() then takes.
  bool in_open_chunk() const {
    return writers_ != nullptr && writers_ == compressed_view_.data() && points_in_chunk_ != chunk_size_ && !parallel_;
  }
  bool write_in_open_chunk(const U8* const* item_pointers) {
    points_in_chunk_++;
    return write_coded(item_pointers);
  }
  // Writes up to |count| LAS point records of |record_size| bytes from
  // |records| where a run of
  // them costs little: points whose items are all stored as they are in
  // memory. Returns how many were written; 0 when write() must take the
  // next point. |failed| tells that the point after them could not be
  // written or the output refused bytes, as write() would have; plain
  // points go out in blocks, and a refused block fails at its first point.
  U32 write_records(const U8* records, U32 record_size, U32 count, bool* failed);
  // With chunks of variable size, ends the chunk being written when it holds
  // points: the next point begins a new one. False when the writer has no
  // chunks of variable size or no chunk table, or the output refused bytes.
  bool end_chunk();
  // After done(): where each chunk begins in the stream, and where the last
  // one ends.
  std::vector<I64> chunk_positions() const;
  // Finishes the last chunk and writes the chunk table, followed by the
  // chunks' checksum record when asked for.
  bool done();
  // Before init(): whether a chunked writer keeps a CRC-32C of every chunk
  // and writes them in a record after the chunk table (see
  // points/chunk_checksums.h).
  void write_checksums(bool write) { checksums_requested_ = write; }
  // After done(): where the checksum record begins; -1 when none was written.
  I64 checksum_record_position() const { return checksum_record_position_; }
  // Whether the points are coded in layers (the LAS 1.4 point formats).
  bool is_layered() const { return layered_; }

  // Codes the chunks on |threads| worker threads, after setup() with the
  // same |config|. Writers without chunks stay on the caller's thread, and
  // so do those of chunks of variable size unless |caller_ends_chunks|:
  // the caller ends each chunk (end_chunk()) while it is small enough to
  // stage. False when the workers could not be set up.
  bool use_threads(U32 threads, const Morlix& config, bool caller_ends_chunks = false);

  // A worker's writer codes one chunk at a time into |stream|, from its raw
  // first point to its end, without pointer or table.
  void begin_detached_chunk(ByteStreamOut* stream);
  bool end_detached_chunk();

 private:
  bool is_compressing() const { return encoder_ != nullptr; }
  // The coder of item |i|, on its own or within the point's coder.
  LASwriteItemCompressed* compressed_writer(U32 i) {
    return point_writer_ ? point_writer_->item(i) : writers_compressed_[i].get();
  }
  bool write_raw_point(const U8* const* item_pointers, U32& context);
  // Codes a point after the first of its chunk.
  bool write_coded(const U8* const* item_pointers) {
    U32 context = 0;
    if (point_writer_) return point_writer_->write(item_pointers, context);
    for (U32 i = 0; i < num_writers_; i++) {
      if (!writers_[i]->write(item_pointers[i], context)) return false;
    }
    return true;
  }
  bool close_chunk();
  bool add_chunk_to_table();
  bool write_coded_chunk(const U8* bytes, size_t size, U32 points) override;
  bool write_in_parallel(const U8* const* item_pointers);
  U32 stage_records(const U8* records, U32 count);
  U32 write_plain_records(const U8* records, U32 count, bool* failed);
  bool done_in_parallel();
  bool write_chunk_table();
  bool write_checksum_record(I64 table_position);

  ByteStreamOut* outstream_ = nullptr;
  U32 num_writers_ = 0;
  LASwriteItem** writers_ = nullptr;  // the raw or the compressed writers, or null
  std::vector<std::unique_ptr<LASwriteItemRaw>> writers_raw_;
  // The raw writers write here, and a point's items reach the stream in one
  // write: a stream write per item costs more than the copying.
  ByteStreamOutArrayLE raw_point_;
  // When every raw item is a plain copy of its bytes (all point formats but
  // the LAS 1.4 core), their sizes in item order, and the point's bytes they
  // are copied into without a call per item. Else empty.
  std::vector<U32> raw_copy_sizes_;
  std::vector<U8> raw_point_bytes_;
  // For points of a known layout, the routine that stores a point's bytes
  // in one call; else empty, and the raw writers serve.
  PlainPointCopy raw_copy_;
  U32 point_size_ = 0;
  // Plain points with such a routine, while a stream is bound.
  bool writes_plain_copies_ = false;
  std::vector<const U8*> record_items_;  // the items of a record, when they are plain copies
  std::vector<std::unique_ptr<LASwriteItemCompressed>> writers_compressed_;
  std::vector<LASwriteItem*> raw_view_;
  std::unique_ptr<LASwritePointCompressed> point_writer_;  // one coder of the whole point, or null
  std::vector<LASwriteItem*> compressed_view_;
  std::unique_ptr<ArithmeticEncoder> encoder_;
  bool layered_ = false;
  U32 chunk_size_ = CHUNK_SIZE_VARIABLE;
  U32 points_in_chunk_ = 0;
  U32 chunk_total_ = 0;
  std::vector<U32> chunk_point_counts_;  // only for variable chunk sizes
  std::vector<U32> chunk_byte_counts_;
  I64 chunk_start_ = 0;
  I64 first_chunk_start_ = 0;
  I64 table_pointer_position_ = -1;
  std::unique_ptr<ParallelChunkWriter> parallel_;  // null on one thread
  bool checksums_requested_ = false;
  // Between the coders and the stream while chunks are checksummed.
  std::unique_ptr<ChecksummedStreamOut> checksummed_;
  std::vector<U32> chunk_crcs_;
  I64 checksum_record_position_ = -1;
};

}  // namespace morlix

#endif  // MORLIX_POINTS_LAS_WRITE_POINT_H_
