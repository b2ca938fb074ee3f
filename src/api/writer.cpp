// Writing a LAS or MRX file point by point.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <string>

#include "api/guard.h"
#include "api/handle.h"
#include "api/index_api.h"
#include "api/inventory.h"
#include "api/item_binding.h"
#include "api/opening.h"
#include "api/organised.h"
#include "api/point_messages.h"
#include "api/point_writing.h"
#include "api/progress.h"
#include "api/writer_setup.h"
#include "codecs/las_item.h"
#include "index/las_index.h"
#include "las/header_writer.h"
#include "las/las_compatibility.h"
#include "las/las_format.h"
#include "points/compressor_config.h"
#include "points/las_write_point.h"
#include "stream/bytestream_out_file.h"
#include "stream/bytestream_out_ostream.h"

using morlix::api::Fail;
using morlix::api::Guarded;
using morlix::api::kAnyState;
using morlix::api::kIdleOnly;
using morlix::api::ReleaseUnfinishedWriter;
using morlix::api::StateRule;
using morlix::api::Succeed;

namespace morlix::api {

// Runs config.setup once without a compressor, to check the format and bind the items, and a
// second time with the chosen compressor if the output is compressed.
morlix_I32 configure_items_for_writing(morlix_dll* dll, Morlix& config, bool compress) {
  const morlix_header_struct& h = dll->header;
  // The request must come before setup, which then builds items that leave room for the LAS 1.4
  // fields. Formats 0 to 5 need no conversion and skip it.
  if (h.point_data_format >= 6 && dll->request_compatibility_mode && !config.request_compatibility_mode(1)) {
    return Fail(dll, "requesting 'compatibility mode' has failed");
  }
  // This plain setup runs for compressed output too, so a record length that does not suit the
  // format is reported as such before compression comes into it.
  if (!config.setup(h.point_data_format, h.point_data_record_length, COMPRESSOR_NONE)) {
    return Fail(dll, "invalid combination of point_type %d and point_size %d", h.point_data_format,
                h.point_data_record_length);
  }
  if (BindItems(dll, config)) return 1;
  // Uncompressed output ends here with item version 0; compressor and chunk size do not matter to
  // it.
  if (!compress) {
    config.request_version(0);
    return 0;
  }
  // Both conditions are needed: format 7 with the native request gets the layered compressor,
  // while format 3 gets the pointwise one even with the request.
  const bool native = h.point_data_format > 5 && dll->request_native_extension;
  if (!config.setup(h.point_data_format, h.point_data_record_length,
                    native ? COMPRESSOR_LAYERED_CHUNKED : COMPRESSOR_POINTWISE_CHUNKED)) {
    return Fail(dll, native ? "cannot compress point_type %d with point_size %d using native"
                            : "cannot compress point_type %d with point_size %d",
                h.point_data_format, h.point_data_record_length);
  }
  config.request_version(2);
  // The default size is left to the configuration; only a different value is handed over, and a
  // value it rejects fails the open here.
  if (dll->chunk_size != CHUNK_SIZE_DEFAULT && !config.set_chunk_size(dll->chunk_size)) {
    return Fail(dll, "setting chunk size %d has failed", dll->chunk_size);
  }
  return 0;
}

void ReleaseUnfinishedWriter(morlix_dll* dll) {
  ClearQuietPoints(dll);
  dll->point_writer.reset();
  delete[] dll->point_items;
  dll->point_items = nullptr;
  dll->spatial_index.reset();
  free(dll->index_file_name);
  dll->index_file_name = nullptr;
  dll->inventory.reset();
  dll->output_stream.reset();
  if (dll->file) {
    fclose(dll->file);
    dll->file = nullptr;
  }
}

}  // namespace morlix::api

// Header checks and header writing, then the point writer over
// dll->output_stream.
morlix_I32 morlix::api::StartWriting(morlix_dll* dll, bool compress, bool write_header) {
  morlix::Morlix config;
  if (morlix::api::configure_items_for_writing(dll, config, compress)) return 1;
  // The LAS 1.4 fields of the point record are the ones written for point
  // formats 6 to 10; a caller filling a fresh point need not know the flag.
  dll->point.extended_point_type = dll->header.point_data_format >= 6 ? 1 : 0;
  dll->compatibility_mode = 0;
  dll->header_written = write_header;
  if (morlix::api::PrepareOrganisedWriting(dll, compress, write_header)) return 1;
  if (write_header) {
    if (morlix::check_header_counters(dll)) return 1;
    if (morlix::prepare_compatibility_for_writing(dll)) return 1;
    if (morlix::check_point_data_offset(dll)) return 1;
    if (morlix::write_las_header(dll, dll->output_stream.get(), config, compress)) return 1;
  } else if (dll->header.point_data_format >= 6 && dll->request_compatibility_mode) {
    // The items already leave room for the LAS 1.4 fields, but only the
    // header says where they are: without it they would be lost.
    return Fail(dll, "LAS 1.4 compatibility mode needs the header that the writer writes");
  }
  dll->point_writer.reset(new (std::nothrow) morlix::LASwritePoint());
  if (!dll->point_writer) return Fail(dll, "could not alloc LASwritePoint");
  if (!dll->point_writer->setup(config.num_items, config.items, &config)) {
    dll->point_writer.reset();
    return Fail(dll, "setup of LASwritePoint failed");
  }
  dll->point_writer->write_checksums(dll->write_chunk_checksums != 0);
  // An organised writer ends its chunks, the nodes, while they are small.
  if (!dll->point_writer->use_threads(morlix::api::ThreadsOf(dll), config, dll->organised_writing != nullptr)) {
    dll->point_writer.reset();
    return Fail(dll, "setup of LASwritePoint failed: cannot set up %u coding threads", morlix::api::ThreadsOf(dll));
  }
  if (!dll->point_writer->init(dll->output_stream.get())) {
    dll->point_writer.reset();
    return Fail(dll, "init of LASwritePoint failed");
  }
  const morlix_header_struct& h = dll->header;
  dll->points_total = h.number_of_point_records ? h.number_of_point_records
                                                : static_cast<morlix_I64>(h.extended_number_of_point_records);
  dll->points_done = 0;
  const bool chunked = compress && dll->chunk_size != morlix::CHUNK_SIZE_VARIABLE;
  morlix::api::StartProgress(dll, chunked ? dll->chunk_size : morlix::CHUNK_SIZE_DEFAULT);
  return 0;
}

namespace {

// Compares the fields a LAS 1.4 point holds twice, so that no point is stored with two answers.
// Legacy points have nothing to compare and pass at once.
morlix_I32 CheckLas14Consistency(morlix_dll* dll) {
  const morlix_point_struct& p = dll->point;
  if (p.extended_point_type == 0) return 0;
  // Puts the three legacy flags in the bit order of the extended ones: synthetic and withheld set,
  // keypoint clear, gives 1 | 0 | 4 = 5.
  const unsigned legacy_flags = p.synthetic_flag | (p.keypoint_flag << 1) | (p.withheld_flag << 2);
  // The mask keeps the three low bits, as the higher ones have no legacy partner here: extended
  // flags 13 match legacy flags 5, since 13 & 7 = 5.
  if ((p.extended_classification_flags & 7u) != legacy_flags) {
    return Fail(dll, "legacy flags and extended flags are not identical");
  }
  // A legacy class of 0 counts as not given and goes with any extended class. Legacy 0 with
  // extended 64 passes, legacy 2 with extended 6 fails.
  if (p.classification != 0 && p.classification != p.extended_classification) {
    return Fail(dll, "legacy classification %d and extended classification %d are not consistent",
                p.classification, p.extended_classification);
  }
  return 0;
}

// Writing a point, inline in morlix_write_point, which runs for every point.
inline morlix_I32 WritePoint(morlix_dll* dll) {
  // Layered coding works on the LAS 1.4 fields only: a point marked as
  // legacy would be stored raw from other fields than the coders seed from.
  if (dll->point_writer->is_layered()) dll->point.extended_point_type = 1;
  // The check comes before the conversion below, so it judges the point as the caller filled it.
  if (CheckLas14Consistency(dll)) return 1;
  if (dll->compatibility_mode) morlix::convert_point_for_writing(dll);
  // A block the coders handed to the stream may have been refused while
  // the point itself went into the coder: stop at that point.
  if (!dll->point_writer->write(dll->point_items) || morlix::api::OutputRefused(dll)) {
    return morlix::api::FailWritingPoint(dll);
  }
  return 0;
}

// Writes the bytes of the value as they lie in memory. Any size other than 4 goes to write64LE, so
// T must be 4 or 8 bytes wide.
template <typename T>
bool WriteValue(morlix::ByteStreamOut* out, const T& value) {
  const auto* bytes = reinterpret_cast<const morlix::U8*>(&value);
  return sizeof(T) == 4 ? out->write32LE(bytes) : out->write64LE(bytes);
}

// The LAS 1.4 counts of a file in compatibility mode live in the
// "lascompatible" VLR; they must agree with the legacy ones.
morlix_I32 WriteCompatibilityCounts(morlix_dll* dll) {
  morlix::ByteStreamOut* out = dll->output_stream.get();
  const morlix_inventory& inv = *dll->inventory;
  // A negative position means there is no place for the counts, which is no error.
  const morlix_I64 position = morlix::compatibility_point_count_position(dll->header);
  if (position < 0) return 0;
  out->seekTo(position);
  // The copy fixes the width: WriteValue chooses 4 or 8 bytes by the type, and these fields take
  // 8.
  const morlix_U64 total = inv.number_of_point_records;
  if (!WriteValue(out, total)) return Fail(dll, "updating morlix_dll->inventory->extended_number_of_point_records");
  for (int i = 0; i < 15; i++) {
    // Entry 0 of the tally is skipped: the first count written is that of return 1, the last that
    // of return 15.
    const morlix_U64 count = inv.number_of_points_by_return[i + 1];
    if (!WriteValue(out, count)) {
      return Fail(dll, "updating morlix_dll->inventory->extended_number_of_points_by_return[%d]\n", i);
    }
  }
  return 0;
}

// A count of the inventory in a 32-bit field of the header: 0 where the
// points are too many for them.
morlix_U32 LegacyCount(morlix_U64 count, bool counts_fit) { return counts_fit ? static_cast<morlix_U32>(count) : 0; }

// Rewrites counts and bounds in the written header from the inventory.
morlix_I32 WriteInventory(morlix_dll* dll) {
  morlix::ByteStreamOut* out = dll->output_stream.get();
  const morlix_inventory& inv = *dll->inventory;
  const morlix_header_struct& h = dll->header;
  // A stream that cannot go back would get the header bytes appended after
  // the point block, corrupting the file: leave its header as written.
  if (!out->canSeek()) {
    morlix::api::Warn(dll, "cannot update counts and bounds in the header of an output stream that cannot seek");
    dll->inventory.reset();
    return 0;
  }
  if (h.point_data_format <= 5) {
    // The legacy counts hold 32 bits: LAS 1.4 (and the record of
    // compatibility mode) counts more points elsewhere and sets them to 0;
    // an older header has no other place to count them.
    const bool counts_fit = inv.number_of_point_records <= UINT32_MAX;
    if (!counts_fit && h.version_minor < 4 && !dll->compatibility_mode) {
      return Fail(dll, "a LAS 1.%d header cannot count %llu points", h.version_minor,
                  static_cast<unsigned long long>(inv.number_of_point_records));
    }
    out->seekTo(morlix::kPointCountOffset);
    if (!WriteValue(out, LegacyCount(inv.number_of_point_records, counts_fit))) {
      return Fail(dll, "updating morlix_dll->inventory->number_of_point_records");
    }
    for (int i = 0; i < 5; i++) {
      if (!WriteValue(out, LegacyCount(inv.number_of_points_by_return[i + 1], counts_fit))) {
        return Fail(dll, "updating morlix_dll->inventory->number_of_points_by_return[%d]\n", i);
      }
    }
  }
  out->seekTo(morlix::kBoundsOffset);
  const struct {
    double value;
    const char* message;
  } bounds[6] = {
      {inv.max_X * h.x_scale_factor + h.x_offset, "updating morlix_dll->inventory->max_X"},
      {inv.min_X * h.x_scale_factor + h.x_offset, "updating morlix_dll->inventory->min_X"},
      {inv.max_Y * h.y_scale_factor + h.y_offset, "updating morlix_dll->inventory->max_Y"},
      {inv.min_Y * h.y_scale_factor + h.y_offset, "updating morlix_dll->inventory->min_Y"},
      {inv.max_Z * h.z_scale_factor + h.z_offset, "updating morlix_dll->inventory->max_Z"},
      {inv.min_Z * h.z_scale_factor + h.z_offset, "updating morlix_dll->inventory->min_Z"},
  };
  for (const auto& bound : bounds) {
    if (!WriteValue(out, bound.value)) return Fail(dll, "%s", bound.message);
  }
  if (h.version_minor >= 4) {
    out->seekTo(morlix::kExtendedPointCountOffset);
    const morlix_U64 total = inv.number_of_point_records;
    if (!WriteValue(out, total)) return Fail(dll, "updating morlix_dll->inventory->extended_number_of_point_records");
    for (int i = 0; i < 15; i++) {
      const morlix_U64 count = inv.number_of_points_by_return[i + 1];
      if (!WriteValue(out, count)) {
        return Fail(dll, "updating morlix_dll->inventory->extended_number_of_points_by_return[%d]\n", i);
      }
    }
  }
  if (dll->compatibility_mode && WriteCompatibilityCounts(dll)) return 1;
  out->seekToEnd();
  dll->inventory.reset();
  return 0;
}

// A header or a record after the points that could not be written at
// closing: the output's reason joins the message, and the writer goes.
morlix_I32 FailUpdatingHeader(morlix_dll* dll) {
  if (const char* reason = morlix::api::OutputFailureReason(dll)) {
    const std::string message = dll->error;
    morlix::api::Fail(dll, "%s (%s)", message.c_str(), reason);
  }
  ReleaseUnfinishedWriter(dll);
  return 1;
}

// The EVLRs a writer appends after the chunk table: the chunks' checksum
// record at |checksum_record|, then an organised file's hierarchy at
// |hierarchy| (each -1 when there is none). Only a LAS 1.4 header already
// written can count them; elsewhere the checksum record is just bytes after
// the chunk table (an organised writer always has such a header).
morlix_I32 CountEvlrs(morlix_dll* dll, morlix::I64 checksum_record, morlix::I64 hierarchy) {
  morlix::ByteStreamOut* out = dll->output_stream.get();
  const morlix_header_struct& h = dll->header;
  if ((checksum_record < 0 && hierarchy < 0) || !dll->header_written || h.version_major != 1 ||
      h.version_minor < 4 || !out->canSeek()) {
    return 0;
  }
  const morlix_U64 start = static_cast<morlix_U64>(checksum_record >= 0 ? checksum_record : hierarchy);
  const morlix_U32 count = (checksum_record >= 0 ? 1 : 0) + (hierarchy >= 0 ? 1 : 0);
  if (!out->seekTo(morlix::kEvlrStartOffset) || !WriteValue(out, start) || !WriteValue(out, count) ||
      !out->seekToEnd()) {
    return Fail(dll, "updating header.start_of_first_extended_variable_length_record");
  }
  return 0;
}

// What follows the chunk table: the EVLRs, counted in the header.
morlix_I32 WriteEvlrs(morlix_dll* dll) {
  const morlix::I64 checksum_record = dll->point_writer->checksum_record_position();
  morlix::I64 hierarchy = -1;
  if (dll->organised_writing && morlix::api::WriteHierarchy(dll, &hierarchy)) return 1;
  return CountEvlrs(dll, checksum_record, hierarchy);
}

// The setter is a plain function pointer, so the lambdas passed in cannot capture anything and get
// the value as their second argument. The idle rule keeps options from changing under an open
// file.
morlix_I32 SetOption(morlix_POINTER pointer, const char* name, void (*apply)(morlix_dll*, morlix_U32),
                     morlix_U32 value) {
  return Guarded(pointer, name, {}, kIdleOnly, [&](morlix_dll* dll) {
    apply(dll, value);
    return Succeed(dll);
  });
}

}  // namespace

MORLIX_API morlix_I32 morlix_preserve_generating_software(morlix_POINTER pointer, const morlix_BOOL preserve) {
  return SetOption(pointer, "morlix_preserve_generating_software",
                   [](morlix_dll* dll, morlix_U32 v) { dll->preserve_generating_software = v != 0; }, preserve);
}

MORLIX_API morlix_I32 morlix_request_native_extension(morlix_POINTER pointer, const morlix_BOOL request) {
  return SetOption(pointer, "morlix_request_native_extension",
                   [](morlix_dll* dll, morlix_U32 v) {
                     dll->request_native_extension = v != 0;
                     // Native and compatibility mode exclude each other, so switching one on
                     // switches the other off. Passing 0 leaves the other alone, and both may be
                     // off.
                     if (v) dll->request_compatibility_mode = 0;
                   },
                   request);
}

MORLIX_API morlix_I32 morlix_request_compatibility_mode(morlix_POINTER pointer, const morlix_BOOL request) {
  return SetOption(pointer, "morlix_request_compatibility_mode",
                   [](morlix_dll* dll, morlix_U32 v) {
                     dll->request_compatibility_mode = v != 0;
                     // The mirror of the native request: if both are switched on in turn, the
                     // later call wins.
                     if (v) dll->request_native_extension = 0;
                   },
                   request);
}

MORLIX_API morlix_I32 morlix_set_chunk_size(morlix_POINTER pointer, const morlix_U32 chunk_size) {
  // The size is not checked here; a bad one is reported when a compressed file is opened and
  // configure_items_for_writing applies it.
  return SetOption(pointer, "morlix_set_chunk_size", [](morlix_dll* dll, morlix_U32 v) { dll->chunk_size = v; },
                   chunk_size);
}

MORLIX_API morlix_I32 morlix_request_chunk_checksums(morlix_POINTER pointer, const morlix_BOOL request) {
  return SetOption(pointer, "morlix_request_chunk_checksums",
                   [](morlix_dll* dll, morlix_U32 v) { dll->write_chunk_checksums = v != 0; }, request);
}

MORLIX_API morlix_I32 morlix_open_writer(morlix_POINTER pointer, const morlix_CHAR* file_name, morlix_BOOL compress) {
  char name[1024];
  snprintf(name, sizeof(name), "morlix_open_writer '%s'", file_name ? file_name : "");
  return Guarded(pointer, name, {{file_name, "morlix_CHAR pointer 'file_name' is zero"}}, kIdleOnly,
                 [&](morlix_dll* dll) {
                   morlix::api::ReleaseLeftoverIo(dll);
                   dll->file = morlix::api::OpenFile(dll, file_name, "wb");
                   if (dll->file == nullptr) return Fail(dll, "cannot open file '%s': %s", file_name, strerror(errno));
                   dll->output_file_name = file_name;
                   dll->output_stream.reset(new (std::nothrow) morlix::ByteStreamOutFileLE(dll->file));
                   if (!dll->output_stream) return Fail(dll, "could not alloc ByteStreamOutFile");
                   if (morlix::api::StartWriting(dll, compress != 0, true)) return 1;
                   if (dll->create_index) morlix::api::BeginIndexBuild(dll, file_name);
                   return Succeed(dll);
                 });
}

MORLIX_API morlix_I32 morlix_open_writer_stream(morlix_POINTER pointer, std::ostream& stream, morlix_BOOL compress,
                                                morlix_BOOL do_not_write_header) {
  static const StateRule kRule{"reader is already open", "writer is already open", true};
  return Guarded(pointer, "morlix_open_writer_stream.", {}, kRule, [&](morlix_dll* dll) {
    morlix::api::ReleaseLeftoverIo(dll);
    dll->output_stream.reset(new (std::nothrow) morlix::ByteStreamOutOstreamLE(stream));
    if (!dll->output_stream) return Fail(dll, "could not alloc ByteStreamOutOstream");
    if (morlix::api::StartWriting(dll, compress != 0, do_not_write_header == 0)) return 1;
    return Succeed(dll);
  });
}

MORLIX_API morlix_I32 morlix_write_point(morlix_POINTER pointer) {
  return Guarded(pointer, "morlix_write_point", {}, kAnyState, [&](morlix_dll* dll) {
    // The common case first: with no report due and no conversion, a
    // point needs none of the other steps, and one that fits the output's
    // window or stays inside the open chunk skips the writer's own tests.
    if (dll->points_done < dll->quiet_points_until) {
      morlix::LASwritePoint* writer = dll->point_writer.get();
      if (writer->is_layered()) dll->point.extended_point_type = 1;
      if (CheckLas14Consistency(dll)) return 1;
      if (writer->write_plain_in_window(dll->point_items)) {
        dll->points_done++;
        return Succeed(dll);
      }
      const bool written =
          writer->in_open_chunk() ? writer->write_in_open_chunk(dll->point_items) : writer->write(dll->point_items);
      if (!written || morlix::api::OutputRefused(dll)) return morlix::api::FailWritingPoint(dll);
      dll->points_done++;
      return Succeed(dll);
    }
    if (!dll->point_writer) return Fail(dll, "writing point before writer was opened");
    if (WritePoint(dll)) return 1;
    dll->points_done++;
    if (morlix::api::ProgressDue(dll) && morlix::api::ReportProgress(dll)) return 1;
    if (!dll->compatibility_mode) dll->quiet_points_until = dll->progress_at - 1;
    return Succeed(dll);
  });
}

MORLIX_API morlix_I32 morlix_end_chunk(morlix_POINTER pointer) {
  return Guarded(pointer, "morlix_end_chunk", {}, kAnyState, [&](morlix_dll* dll) {
    if (!dll->point_writer) return Fail(dll, "ending a chunk before writer was opened");
    if (!dll->point_writer->end_chunk()) {
      return Fail(dll, "cannot end a chunk: the writer must compress into chunks of variable size, and the output "
                  "must take the chunk");
    }
    return Succeed(dll);
  });
}

MORLIX_API morlix_I32 morlix_update_inventory(morlix_POINTER pointer) {
  return Guarded(pointer, "morlix_update_inventory", {}, kAnyState, [&](morlix_dll* dll) {
    const morlix_point_struct& p = dll->point;
    // Writing a point does not tally it, so the caller has to make this call for each point the
    // header should count. The return number is taken from the field set that the point's type
    // flag selects.
    morlix::api::TallyPoint(dll, p.X, p.Y, p.Z, p.extended_point_type ? p.extended_return_number : p.return_number);
    return Succeed(dll);
  });
}

MORLIX_API morlix_I32 morlix_close_writer(morlix_POINTER pointer) {
  return Guarded(pointer, "morlix_writer_close", {}, kAnyState, [&](morlix_dll* dll) {
    if (!dll->point_writer) {
      if (morlix::api::TakeCancellation(dll)) return Succeed(dll);  // the writer closed when it was cancelled
      return Fail(dll, "closing writer before it was opened");
    }
    if (dll->organised_writing && morlix::api::CheckAllPointsInNodes(dll)) return 1;
    if (morlix::api::FinishWritingProgress(dll)) return 1;
    if (!dll->point_writer->done()) {
      // The points cannot be finished (the output refused bytes): the
      // writer goes all the same, or the handle could never open again.
      const morlix_I32 failed = morlix::api::FailFinishingPoints(dll);
      ReleaseUnfinishedWriter(dll);
      return failed;
    }
    if (WriteEvlrs(dll)) return FailUpdatingHeader(dll);
    morlix::api::ClearQuietPoints(dll);
    dll->point_writer.reset();
    delete[] dll->point_items;
    dll->point_items = nullptr;
    if (dll->inventory && WriteInventory(dll)) return FailUpdatingHeader(dll);
    if (dll->spatial_index && morlix::api::FinishIndexBuild(dll)) return 1;
    // A file or sink that refused bytes lacks them, even when closing it
    // succeeds; a sink gets its last block only now.
    const bool to_sink = dll->output_sink.write != nullptr;
    if (to_sink || dll->file) dll->output_stream->flush();
    const char* refused = dll->file || to_sink ? morlix::api::OutputFailureReason(dll) : nullptr;
    char reason[256] = "";
    if (refused) snprintf(reason, sizeof(reason), "%s", refused);
    dll->output_stream.reset();
    if (dll->file) {
      // Buffered bytes that cannot be stored only show up here.
      const bool closed = fclose(dll->file) == 0;
      if (!closed && !refused) snprintf(reason, sizeof(reason), "%s", strerror(errno));
      dll->file = nullptr;
      if (!closed || refused) return Fail(dll, "cannot write all of the file (%s)", reason);
    }
    if (refused) return Fail(dll, "cannot write all of the file (%s)", reason);
    return Succeed(dll);
  });
}

// Gives other files access to the inline function above, which has no linkage outside this one.
morlix_I32 morlix::api::WriteHandlePoint(morlix_dll* dll) { return WritePoint(dll); }
