// Reading and writing many points per call as LAS point records, so that
// callers in other languages pay one call per block instead of per point.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "api/guard.h"
#include "api/handle.h"
#include "api/inventory.h"
#include "api/organised.h"
#include "api/point_messages.h"
#include "api/progress.h"
#include "codecs/raw_items.h"
#include "points/compressor_config.h"
#include "points/las_read_point.h"
#include "points/las_write_point.h"
#include "stream/bytestream_in_array.h"
#include "stream/bytestream_out_array.h"

using morlix::api::Fail;
using morlix::api::Guarded;
using morlix::api::kAnyState;
using morlix::api::Succeed;
using morlix::U32;

namespace {

// The items of the header's point format, each with its place in the
// handle's point record. A record is the items' on-disk forms in order,
// exactly as an uncompressed LAS file stores the point.
class RecordLayout {
 public:
  // Builds the layout of the header's point format; returns 0, or 1 with
  // the reason in the handle.
  morlix_I32 build(morlix_dll* dll) {
    const morlix_header_struct& h = dll->header;
    if (!config_.setup(h.point_data_format, h.point_data_record_length, morlix::COMPRESSOR_NONE)) {
      return Fail(dll, "invalid combination of point_type %d and point_size %d", h.point_data_format,
                  h.point_data_record_length);
    }
    U32 extra_offset = 0;
    for (U32 i = 0; i < config_.num_items; i++) {
      const morlix::LASitem& item = config_.items[i];
      record_size_ += item.size;
      morlix_U8* place = PlaceOf(&dll->point, item, &extra_offset);
      if (place == nullptr) {
        return Fail(dll, "the point record holds %d extra bytes but point format %d with record length %d needs %u",
                    dll->point.num_extra_bytes, h.point_data_format, h.point_data_record_length, extra_offset);
      }
      places_.push_back(place);
    }
    // The item list assumes the least size of a record that is too short.
    if (record_size_ != h.point_data_record_length) {
      return Fail(dll, "point format %d needs records of at least %u bytes, not %d", h.point_data_format,
                  record_size_, h.point_data_record_length);
    }
    return 0;
  }

  U32 record_size() const { return record_size_; }
  U32 num_items() const { return config_.num_items; }
  const morlix::LASitem& item(U32 i) const { return config_.items[i]; }
  const morlix::LASitem* items() const { return config_.items; }
  // Whether a record is the point's items one after the other, each as it
  // is in memory (every point format without the LAS 1.4 core), as writing
  // a run of records needs.
  bool is_plain() const {
    for (U32 i = 0; i < num_items(); i++) {
      if (item(i).type == morlix::LASitem::POINT14) return false;
    }
    return true;
  }
  morlix_U8* place(U32 i) const { return places_[i]; }

 private:
  // Where |item| lives in |point|; null when the extra-bytes buffer is too
  // short for it. |extra_offset| advances past BYTE items.
  static morlix_U8* PlaceOf(morlix_point_struct* point, const morlix::LASitem& item, U32* extra_offset) {
    switch (item.type) {
      case morlix::LASitem::POINT10:
      case morlix::LASitem::POINT14:
        return reinterpret_cast<morlix_U8*>(&point->X);
      case morlix::LASitem::GPSTIME11:
        return reinterpret_cast<morlix_U8*>(&point->gps_time);
      case morlix::LASitem::RGB12:
      case morlix::LASitem::RGB14:
      case morlix::LASitem::RGBNIR14:
        return reinterpret_cast<morlix_U8*>(point->rgb);
      case morlix::LASitem::WAVEPACKET13:
      case morlix::LASitem::WAVEPACKET14:
        return point->wave_packet;
      case morlix::LASitem::BYTE:
      case morlix::LASitem::BYTE14:
        break;
    }
    const U32 offset = *extra_offset;
    *extra_offset += item.size;
    if (point->extra_bytes == nullptr || point->num_extra_bytes < 0 ||
        *extra_offset > static_cast<U32>(point->num_extra_bytes)) {
      return nullptr;
    }
    return point->extra_bytes + offset;
  }

  morlix::Morlix config_;
  U32 record_size_ = 0;
  std::vector<morlix_U8*> places_;
};

// Turns the handle's point into a record.
class RecordWriter {
 public:
  explicit RecordWriter(const RecordLayout& layout) : layout_(layout), stream_(layout.record_size()) {
    for (U32 i = 0; i < layout.num_items(); i++) {
      items_.emplace_back(morlix::NewRawWriter(layout.item(i)));
      items_.back()->init(&stream_);
      const auto* bytes = dynamic_cast<const morlix::LASwriteItemRawBytes*>(items_.back().get());
      if (bytes != nullptr && bytes->size() == layout.item(i).size) {
        copies_.push_back(bytes->size());
      } else if (layout.item(i).type == morlix::LASitem::POINT14 && layout.item(i).size == 30) {
        copies_.push_back(kPoint14);
      } else {
        direct_ = false;
      }
    }
  }

  // Stores the point's record at |record|; false if a part did not fit.
  bool store(morlix_U8* record) {
    if (direct_) {
      // Each item straight into its place in the record: a copy of its
      // bytes, or the LAS 1.4 core made from the point.
      for (U32 i = 0; i < layout_.num_items(); i++) {
        if (copies_[i] == kPoint14) {
          morlix::StorePoint14Record(layout_.place(i), record);
          record += 30;
        } else {
          memcpy(record, layout_.place(i), copies_[i]);
          record += copies_[i];
        }
      }
      return true;
    }
    stream_.seekTo(0);
    U32 context = 0;
    for (U32 i = 0; i < layout_.num_items(); i++) {
      if (!items_[i]->write(layout_.place(i), context)) return false;
    }
    if (stream_.position() != layout_.record_size()) return false;
    memcpy(record, stream_.buffer(), layout_.record_size());
    return true;
  }

 private:
  static constexpr U32 kPoint14 = UINT32_MAX;  // not a size: the LAS 1.4 core
  const RecordLayout& layout_;
  morlix::ByteStreamOutArrayLE stream_;
  std::vector<std::unique_ptr<morlix::LASwriteItemRaw>> items_;
  std::vector<U32> copies_;  // per item: the bytes to copy, or kPoint14
  bool direct_ = true;
};

// Turns a record into the handle's point.
class RecordReader {
 public:
  explicit RecordReader(const RecordLayout& layout) : layout_(layout) {
    for (U32 i = 0; i < layout.num_items(); i++) {
      items_.emplace_back(morlix::NewRawReader(layout.item(i)));
      items_.back()->init(&stream_);
    }
  }

  void load(const morlix_U8* record) {
    stream_.setData(record, layout_.record_size());
    U32 context = 0;
    for (U32 i = 0; i < layout_.num_items(); i++) items_[i]->read(layout_.place(i), context);
  }

 private:
  const RecordLayout& layout_;
  morlix::ByteStreamInArrayLE stream_;
  std::vector<std::unique_ptr<morlix::LASreadItemRaw>> items_;
};

// Refuses a block whose |count| records of |record_size| bytes would not
// fit the |records_size| bytes the caller has.
morlix_I32 CheckBlock(morlix_dll* dll, morlix_I64 count, morlix_I64 records_size, U32 record_size) {
  if (count < 0) return Fail(dll, "a count of %lld points is negative", static_cast<long long>(count));
  if (records_size < 0 || count > records_size / record_size) {
    return Fail(dll, "%lld point records of %u bytes do not fit %lld bytes", static_cast<long long>(count),
                record_size, static_cast<long long>(records_size));
  }
  return 0;
}

// Points per run of records, so that a run's count fits the coders' counts.
constexpr morlix_I64 kMostPerRun = morlix_I64{1} << 20;

// Reads the next points straight into records where the reader can (plain
// points, and points decoded ahead as a run): the points, counts, errors,
// warnings and handle's point are those of reading them one by one. The
// last point of the file is read on its own, which checks that it lies
// inside its chunk. Returns how many were read; 0 when the next point must
// be read on its own. |failed| tells that the point after them failed.
morlix_I64 ReadRun(morlix_dll* dll, RecordReader& loader, U32 record_size, morlix_U8* records, morlix_I64 room,
                   bool* failed) {
  *failed = false;
  // A run ends where progress is reported next.
  const morlix_I64 left = std::min({room, dll->points_total - dll->points_done - 1, kMostPerRun,
                                    dll->progress_at - dll->points_done});
  if (left <= 0) return 0;
  const U32 run = dll->point_reader->read_records(records, static_cast<U32>(left), failed);
  dll->points_done += run;
  if (run != 0) loader.load(records + static_cast<size_t>(run - 1) * record_size);
  if (run != 0 || *failed) morlix::api::ForwardReaderWarning(dll);
  return run;
}

// Tallies a plain record as morlix_update_inventory() tallies the point:
// the return number is the low bits of the byte after the intensity, three
// of them in the legacy cores, four in the LAS 1.4 core.
void TallyRecord(morlix_dll* dll, const morlix_U8* record, bool las14_core) {
  morlix_I32 xyz[3];
  std::memcpy(xyz, record, sizeof(xyz));
  const unsigned return_number = record[14] & (las14_core ? 0x0Fu : 7u);
  morlix::api::TallyPoint(dll, xyz[0], xyz[1], xyz[2], return_number);
}

// Writes the next records in one go where the writer takes them so (plain
// points, no spatial index being built): bytes, counts, inventory and the
// handle's point are those of writing them one by one. Returns how many; 0
// when the next point must be written on its own. |failed| tells that the
// point after them failed, as morlix_write_point() fails it.
morlix_I64 WriteRun(morlix_dll* dll, RecordReader& loader, U32 record_size, const morlix_U8* records,
                    morlix_I64 count, bool update_inventory, bool* failed) {
  *failed = false;
  // An output that refused bytes fails the next point written on its own.
  if (morlix::api::OutputRefused(dll)) return 0;
  const U32 most = static_cast<U32>(std::min({count, kMostPerRun, dll->progress_at - dll->points_done}));
  const U32 run = dll->point_writer->write_records(records, record_size, most, failed);
  const U32 tallied = run + (*failed ? 1 : 0);
  if (update_inventory) {
    const bool las14_core = dll->point.extended_point_type != 0;
    for (U32 i = 0; i < tallied; i++) TallyRecord(dll, records + static_cast<size_t>(i) * record_size, las14_core);
  }
  dll->points_done += run;
  if (tallied != 0) loader.load(records + static_cast<size_t>(tallied - 1) * record_size);
  return run;
}

// Writes |record| through the handle's point, as morlix_write_point() (or
// morlix_write_indexed_point()) writes the point.
morlix_I32 WriteThroughPoint(morlix_dll* dll, RecordReader& reader, const morlix_U8* record, bool update_inventory) {
  reader.load(record);
  if (update_inventory && morlix_update_inventory(dll)) return 1;
  return dll->create_index ? morlix_write_indexed_point(dll) : morlix_write_point(dll);
}

// Reads the next point, or the next one of the query (the organised one
// when set, else the rectangle); sets
// |has_point| to false once there is none.
morlix_I32 ReadNext(morlix_dll* dll, bool only_inside, bool* has_point) {
  if (only_inside) {
    morlix_BOOL is_done = 0;
    const bool organised = morlix::api::HasOrganisedQuery(dll);
    if (organised ? morlix_read_organised_point(dll, &is_done) : morlix_read_inside_point(dll, &is_done)) return 1;
    *has_point = !is_done;
    return 0;
  }
  *has_point = dll->points_done < dll->points_total;
  return *has_point ? morlix_read_point(dll) : 0;
}

}  // namespace

MORLIX_API morlix_I32 morlix_read_point_records(morlix_POINTER pointer, morlix_I64 count, morlix_U8* records,
                                                morlix_I64 records_size, morlix_BOOL only_inside,
                                                morlix_I64* read) {
  return Guarded(pointer, "morlix_read_point_records",
                 {{records, "morlix_U8 pointer 'records' is zero"}, {read, "morlix_I64 pointer 'read' is zero"}},
                 kAnyState, [&](morlix_dll* dll) {
                   *read = 0;
                   if (!dll->point_reader) return Fail(dll, "reading points before reader was opened");
                   RecordLayout layout;
                   if (layout.build(dll) || CheckBlock(dll, count, records_size, layout.record_size())) return 1;
                   RecordWriter writer(layout);
                   RecordReader loader(layout);
                   // Compatibility mode changes each point after reading it. The
                   // reader knows whether its points are records (a plain file's
                   // are, LAS 1.4 cores included). A decoded LAS 1.4 core makes
                   // its record as a point of the reader's type; a caller who
                   // changed the type gets the record of its legacy fields.
                   const bool las14_type_kept = layout.is_plain() || !dll->point_reader->is_compressed() ||
                                                dll->point.extended_point_type != 0;
                   const bool runs = !only_inside && !dll->compatibility_mode && las14_type_kept &&
                                     dll->point_reader->reads_records_of(layout.num_items(), layout.items());
                   while (*read < count) {
                     if (runs) {
                       bool failed = false;
                       const morlix_I64 run = ReadRun(dll, loader, layout.record_size(),
                                                      records + *read * layout.record_size(), count - *read, &failed);
                       *read += run;
                       if (failed) return morlix::api::FailReadingFromReader(dll);
                       if (morlix::api::ProgressDue(dll) && morlix::api::ReportProgress(dll)) return 1;
                       if (run != 0) continue;
                     }
                     bool has_point = false;
                     // A failed read leaves its own message; the points before it stay delivered.
                     if (ReadNext(dll, only_inside != 0, &has_point)) return 1;
                     if (!has_point) break;
                     if (!writer.store(records + *read * layout.record_size())) {
                       return Fail(dll, "point %lld does not fit a record of %u bytes",
                                   static_cast<long long>(dll->points_done - 1), layout.record_size());
                     }
                     (*read)++;
                   }
                   return Succeed(dll);
                 });
}

MORLIX_API morlix_I32 morlix_write_point_records(morlix_POINTER pointer, morlix_I64 count,
                                                 const morlix_U8* records, morlix_I64 records_size,
                                                 morlix_BOOL update_inventory, morlix_I64* written) {
  return Guarded(pointer, "morlix_write_point_records",
                 {{records, "morlix_U8 pointer 'records' is zero"},
                  {written, "morlix_I64 pointer 'written' is zero"}},
                 kAnyState, [&](morlix_dll* dll) {
                   *written = 0;
                   if (!dll->point_writer) return Fail(dll, "writing points before writer was opened");
                   // Compatibility mode rewrites the header's point format at opening,
                   // so records in the caller's format could not be told from it.
                   if (dll->compatibility_mode) {
                     return Fail(dll, "point records cannot be written in compatibility mode");
                   }
                   RecordLayout layout;
                   if (layout.build(dll) || CheckBlock(dll, count, records_size, layout.record_size())) return 1;
                   RecordReader reader(layout);
                   // Layered coding checks and changes each point. A LAS 1.4
                   // core written from its record's fields is that record
                   // again, but not from legacy fields alone.
                   const bool las14_core = !layout.is_plain();
                   const bool runs = !dll->create_index && !dll->point_writer->is_layered() &&
                                     (dll->point.extended_point_type != 0) == las14_core;
                   while (*written < count) {
                     const morlix_U8* record = records + *written * layout.record_size();
                     if (runs) {
                       bool failed = false;
                       const morlix_I64 run = WriteRun(dll, reader, layout.record_size(), record, count - *written,
                                                       update_inventory != 0, &failed);
                       *written += run;
                       if (failed) return morlix::api::FailWritingPoint(dll);
                       if (morlix::api::ProgressDue(dll) && morlix::api::ReportProgress(dll)) return 1;
                       if (run != 0) continue;
                     }
                     // The point that begins a chunk, or follows a refusal, goes on its own.
                     if (WriteThroughPoint(dll, reader, record, update_inventory != 0)) return 1;
                     (*written)++;
                   }
                   return Succeed(dll);
                 });
}
