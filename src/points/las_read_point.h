// The point reader: the mirror of the point writer. Delivers the points of a
// point block one at a time into caller-given item places, reads the chunk
// table when first needed, checks every chunk boundary against it, recovers
// from a corrupt chunk at the next one, and seeks by chunk.
#ifndef MORLIX_POINTS_LAS_READ_POINT_H_
#define MORLIX_POINTS_LAS_READ_POINT_H_

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "codecs/item_reader.h"
#include "codecs/las_item.h"
#include "points/chunk_checksums.h"
#include "points/chunk_prefetcher.h"
#include "points/plain_point_copy.h"
#include "stream/bytestream_in_array.h"
#include "types.h"

namespace morlix {

class ArithmeticDecoder;
class ByteStreamIn;
class Morlix;

class LASreadPoint {
 public:
  explicit LASreadPoint(U32 selective = 0xFFFFFFFFu);
  ~LASreadPoint();
  LASreadPoint(const LASreadPoint&) = delete;
  LASreadPoint& operator=(const LASreadPoint&) = delete;

  // Creates the item readers; |config| null means raw points.
  bool setup(U32 num_items, const LASitem* items, const Morlix* config = nullptr);
  // Binds the stream, positioned at the start of the point block.
  bool init(ByteStreamIn* stream);
  // Reads the chunk table now, before the first read() or seek(), and
  // warns when it contradicts |point_count| (the points callers will ask
  // for) and the chunk size: seeking by them would then deliver other points
  // than those asked for. After init(), with the stream at the start of
  // the point block. A table that cannot be read fails the first read() or
  // seek(), as it would without this call.
  void read_chunk_table_for(U64 point_count);
  // Decodes chunks ahead on |threads| worker threads, after setup() with the
  // same |config|; callers ask for at most |point_count| points. Points
  // without a chunk table are read on the caller's thread.
  void use_threads(U32 threads, const Morlix& config, U64 point_count);
  // Moves so that the next read() delivers point |target|; |current| is the
  // point the next read() would have delivered.
  bool seek(U32 current, U32 target) {
    resumes_at_ = -1;
    return read_path_ == ReadPath::kPrefetcher ? prefetcher_->seek(current, target) : seek_in_stream(current, target);
  }
  // Reads one point into one place per item, in item order.
  bool read(U8* const* item_pointers) {
    if (read_path_ == ReadPath::kStream) {
      return points_in_chunk_ < quiet_points_end_ ? read_inside_chunk(item_pointers) : read_in_stream(item_pointers);
    }
    if (read_path_ == ReadPath::kPrefetcher) return prefetcher_->read(item_pointers);
    // A plain point the stream's window holds whole: no test of chunks,
    // no exception to catch.
    return read_plain_in_window(item_pointers) || read_in_stream(item_pointers);
  }
  // Reads a plain point that the stream's window holds whole, which can
  // neither fail nor warn; false (nothing read) when read() must serve.
  bool read_plain_in_window(U8* const* item_pointers) {
    if (read_path_ != ReadPath::kPlainCopies || !instream_->windowHolds(point_size_)) return false;
    points_decoded_++;  // resumes_at_ stays -1: plain points skip nothing
    raw_copy_.load(item_pointers, instream_->takeFromWindow(point_size_), raw_copy_.extra);
    return true;
  }
  // Reads up to |max| points into |records| as LAS point records, without
  // going through item places of their own: for plain files, and for
  // readers whose items are each a plain copy (see reads_records_of()).
  // Points decoded ahead are copied as a run. Returns how many were read;
  // 0 when the next point must come from read(). |failed| tells that the
  // point after them could not be read, as read() would have failed it.
  U32 read_records(U8* records, U32 max, bool* failed);
  // Whether the reader's items are |items| and read_records() can serve.
  bool reads_records_of(U32 num_items, const LASitem* items) const;
  bool done();

  // A worker's reader decodes one chunk at a time from |stream|, which
  // holds that chunk's bytes alone: then read() each of its points.
  void begin_detached_chunk(ByteStreamIn* stream);

  // After a read() or seek() that failed on a corrupt chunk and skipped to
  // the next chunk: the index of the point the next read() delivers; else -1.
  I64 resumes_at() const { return resumes_at_; }
  // After a read that failed on a corrupt chunk whose successor the chunk
  // table does not locate, or at the file's end inside a chunk: why nothing
  // after it can be read (every later read fails at once, and resumes_at()
  // gave the point count); else null.
  const char* lost_rest_reason() const { return rest_lost_ ? error() : nullptr; }

  // Why the point decoded last cannot be the last one the caller asks
  // for, or null: decoding has read past the end the chunk table gives its
  // chunk (the points decoded last came from bytes that are not the
  // chunk's), or it was the last point of its chunk, or of the last chunk
  // listed, and decoding ended short of the chunk's end. Costs a stream
  // position lookup, so callers ask once, at the last point they read.
  const char* last_point_problem();

  // Before the chunk table is read: the record of chunk checksums found
  // among the file's EVLRs; without one (kAbsent) the reader looks for it
  // behind the chunk table when it reads the table. With a whole record
  // every chunk begun is read whole and compared with its checksum first: a
  // chunk whose bytes differ is corrupt. Chunks beyond the record, or whose
  // end the chunk table does not give, are not checked. A damaged record is
  // ignored with a warning.
  // |also_before|, when positive, is where else a record behind the table
  // may end (see FindChecksumsAfterTable).
  void expect_checksums(FoundChecksums found, I64 also_before) {
    checksums_ = std::move(found);
    checksums_also_before_ = also_before;
  }
  // Whether the file has the record of chunk checksums, and whether it is
  // whole; reads the chunk table first when it was not read yet.
  void checksum_state(bool* present, bool* whole);
  // The first point of |chunk| and the points it holds by a chunk table read
  // whole: as listed for chunks of variable size; by the chunk size for a
  // fixed one, the last chunk holding what of |point_count| the others
  // leave. False when no such table was read or it lists no such chunk.
  bool chunk_points(U32 chunk, U64 point_count, U64* first, U64* points) const;

  // The first point after the chunk that holds point |point|: where a
  // caller reporting progress per chunk reports next. Points without chunks
  // count in steps of the default chunk size; before the table of
  // variable-size chunks is read, the next point.
  U64 chunk_end_after(U64 point) const;

  // The chunk table of variable-size chunks, read now when it was not yet:
  // where each chunk begins and the last ends, and each chunk's
  // first point and the total. False when the points have no complete table
  // of variable-size chunks.
  bool variable_chunk_layout(std::vector<I64>* positions, std::vector<U32>* first_points);

  // Points delivered or decoded and discarded since construction: what a
  // query or seek cost.
  U64 points_decoded() const { return points_decoded_; }
  // Of the points delivered, those that worker threads decoded.
  U64 points_from_workers() const { return prefetcher_ ? prefetcher_->points_from_workers() : 0; }

  // The latest error text, or null.
  const char* error() const { return error_.empty() ? nullptr : error_.c_str(); }
  // Whether take_new_warning() has a warning to give.
  bool has_new_warning() const { return warning_is_new_; }
  // The warning set since the last call, once; null when there is none new.
  const char* take_new_warning() {
    if (!warning_is_new_) return nullptr;
    warning_is_new_ = false;
    return warning_.c_str();
  }
  // Whether the points are decoded, not copied from a plain file.
  bool is_compressed() const { return decoder_ != nullptr; }

 private:
  friend class ChunkPrefetcher;

  bool read_in_stream(U8* const* item_pointers);
  // A point inside a chunk begun, by the fused coder, as read_in_stream()
  // reads it there.
  bool read_inside_chunk(U8* const* item_pointers) {
    points_in_chunk_++;
    points_decoded_++;
    resumes_at_ = -1;
    U32 context = 0;
    try {
      point_reader_->read(item_pointers, context);
    } catch (int code) {
      return fail_reading(code);
    } catch (const std::bad_alloc&) {
      return fail_allocating();
    }
    if (checks_chunk_end_ && instream_->position() > chunk_positions_[current_chunk_ + 1]) return fail_beyond_chunk();
    return true;
  }
  bool fail_reading(int code);
  bool fail_allocating();
  U32 read_plain_records(U8* records, U32 max);
  U32 read_whole_plain_records(U8* records, U32 max);
  bool seek_in_stream(U32 current, U32 target);
  // The state of having just begun |chunk|, as when reading on into it.
  void enter_chunk(U32 chunk);
  // The state of having just read the last point of |chunk| whole.
  void leave_chunk(U32 chunk);
  void read_raw_point(U8* const* item_pointers, U32& context);
  bool start_chunk();
  bool read_chunk_boundary();
  void read_first_point(U8* const* item_pointers, U32& context);
  bool checks_chunk(U32 chunk) const;
  void check_chunk_checksum();
  bool needs_decoded_end(U32 chunk) const;
  void keep_checked_positions();
  bool chunk_matches_checksum(U32 chunk);
  void find_decoded_end(U32 chunk);
  I64 decode_to_chunk_end();
  bool read_chunk_table();
  bool ensure_chunk_table();
  void check_chunk_count();
  void take_checksums(I64 table_position, bool position_at_end);
  bool chunk_table_ends_before(U32 chunk);
  // Whether the chunk being read is the last of a complete chunk table.
  bool in_last_listed_chunk() const {
    return chunk_table_complete_ && current_chunk_ + 1 == chunk_total_ && known_chunks_ == chunk_total_ + 1;
  }
  bool fail_beyond_chunk();
  // The chunk being read is the last of a complete table and pointwise:
  // decoding it must not pass its end (see read_in_stream), which the
  // stream's position tells after every point. Set as a chunk begins.
  bool checks_chunk_end_ = false;
  // While points_in_chunk_ is below this, read() decodes the next point
  // with the fused coder and nothing else but the end check
  // (read_inside_chunk()): set when a chunk's first point is read, 0 when
  // there is no such coder, the chunk has not begun or it failed.
  U32 quiet_points_end_ = 0;
  bool read_chunk_table_entries(I64 table_position, I64 first_chunk);
  void recover_chunk_positions(I64 table_position, I64 first_chunk);
  bool keep_increasing_positions(I64 table_position);
  void turn_counts_into_positions(U32 decoded);
  U32 find_chunk(U32 target, U32* offset) const;
  void jump_to_chunk(U32 chunk);
  bool decode_forward(U32 next, U32 target);
  void set_error(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void set_warning(const char* format, ...) __attribute__((format(printf, 2, 3)));

  ByteStreamIn* instream_ = nullptr;
  U32 num_readers_ = 0;
  LASreadItem** readers_ = nullptr;  // the compressed readers once a chunk has begun, or null
  std::vector<std::unique_ptr<LASreadItemRaw>> readers_raw_;
  // A raw point is read from the stream in one piece, where it lies in the
  // stream's window or else into here, and the raw readers take their items
  // from it: a stream read per item costs more than the copying.
  std::vector<U8> raw_point_bytes_;
  ByteStreamInArrayLE raw_point_;
  // When every raw item is a plain copy of its bytes (all point formats but
  // the LAS 1.4 core), their sizes in item order: the items are copied out
  // of the point's bytes without a call per item. Else empty.
  std::vector<U32> raw_copy_sizes_;
  // For raw points of a known layout, the routine that copies a point out
  // of its bytes in one call; else empty, and the readers above serve.
  PlainPointCopy raw_copy_;
  // How read() delivers a point: from the stream through the item
  // readers, from the worker threads, or as plain points with such a
  // routine while a stream is bound.
  enum class ReadPath : U8 { kPlainCopies, kStream, kPrefetcher };
  ReadPath read_path_ = ReadPath::kStream;
  std::vector<LASitem> items_;
  std::vector<U8*> record_items_;  // the items of a record being read
  I64 plain_end_ = -1;              // where the plain points' stream ends, once known
  std::vector<std::unique_ptr<LASreadItemCompressed>> readers_compressed_;
  std::unique_ptr<LASreadPointCompressed> point_reader_;  // one coder of the whole point, or null
  std::vector<LASreadItem*> compressed_view_;
  std::unique_ptr<ArithmeticDecoder> decoder_;
  bool layered_ = false;
  U32 layered_chunk_points_ = 0;  // the points a layered chunk says it holds
  U32 chunk_size_ = CHUNK_SIZE_VARIABLE;
  U32 points_in_chunk_ = 0;
  U32 current_chunk_ = 0;
  U32 chunk_total_ = 0;
  U32 known_chunks_ = 0;
  std::vector<I64> chunk_positions_;
  std::vector<U32> chunk_first_points_;  // only for variable chunk sizes
  bool has_chunk_positions_ = false;
  U32 selective_;
  I64 chunk_begin_ = 0;
  U32 point_size_ = 0;
  std::vector<U8> scratch_;
  std::vector<U8*> scratch_places_;
  std::string error_;
  std::string warning_;
  bool warning_is_new_ = false;
  U64 points_decoded_ = 0;
  U64 expected_points_ = UINT64_MAX;  // the points the caller is to read, once known
  I64 resumes_at_ = -1;
  // A read of the current chunk failed and the decoder's state is broken
  // with it: no further point of this chunk may be decoded until a chunk is
  // started afresh (on recovery or by a seek).
  bool chunk_failed_ = false;
  // The chunk that failed was the last whose start is known: see
  // lost_rest_reason(). Cleared as a chunk is started afresh by a seek.
  bool rest_lost_ = false;
  void lose_rest_of_file();
  void end_reading();
  // The chunk table could not be read or holds nothing: no chunk can be
  // found, so every later read and seek fails.
  bool chunk_table_unusable_ = false;
  // The chunk table was read whole: it lists every chunk of the file.
  bool chunk_table_complete_ = false;
  FoundChecksums checksums_;
  I64 checksums_also_before_ = -1;
  std::vector<U32> chunk_crcs_;  // empty when chunks are not checked
  I64 checked_table_position_ = -1;  // where the chunks the record checks end
  I64 checked_chunk_ = -1;       // the chunk whose bytes matched last
  std::vector<U8> checked_bytes_;  // where a chunk's bytes are read when the stream does not hold them
  bool checksum_failed_ = false;  // why the current chunk is corrupt
  std::unique_ptr<ChunkPrefetcher> prefetcher_;  // null on one thread
};

}  // namespace morlix

#endif  // MORLIX_POINTS_LAS_READ_POINT_H_
