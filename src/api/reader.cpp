// Reading a LAS or MRX file point by point.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <istream>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "api/guard.h"
#include "api/handle.h"
#include "api/index_api.h"
#include "api/item_binding.h"
#include "api/opening.h"
#include "api/organised.h"
#include "api/point_messages.h"
#include "api/progress.h"
#include "entropy/arithmetic_decoder.h"
#include "index/las_index.h"
#include "las/header_reader.h"
#include "las/las_compatibility.h"
#include "points/chunk_checksums.h"
#include "points/compressor_config.h"
#include "points/item_factory.h"
#include "points/las_read_point.h"
#include "stream/bytestream_in_file.h"
#include "stream/bytestream_in_istream.h"

using morlix::api::Fail;
using morlix::api::Guarded;
using morlix::api::kAnyState;
using morlix::api::kIdleOnly;
using morlix::api::StateRule;
using morlix::api::Succeed;

namespace {

// The item whose decompressor this version lacks; the first item when each
// one has a decompressor.
const morlix::LASitem& UnsupportedItem(const morlix::Morlix& config, morlix_U32 selective) {
  // Asks the factory for each item again with a throwaway decoder and takes the first null result
  // as the missing one. The readers made here are dropped at once; the search serves only to word
  // the error in CommonOpen.
  morlix::ArithmeticDecoder decoder;
  for (morlix_U32 i = 0; i < config.num_items; i++) {
    std::unique_ptr<morlix::LASreadItemCompressed> reader(
        morlix::NewCompressedReader(config.items[i], &decoder, selective));
    if (!reader) return config.items[i];
  }
  return config.items[0];
}

// A warning of the point reader at opening joins those given since
// |earlier| (the warning before the opening), which replaced it.
void ForwardOpeningWarning(morlix_dll* dll, const std::string& earlier) {
  const char* warning = dll->point_reader->take_new_warning();
  if (warning == nullptr) return;
  const size_t used = earlier != dll->warning ? strlen(dll->warning) : 0;
  snprintf(dll->warning + used, sizeof(dll->warning) - used, "%s%s", used != 0 ? "; " : "", warning);
}

// The file counts the checksum record as its first EVLR; the header the
// caller sees describes the file without it, as it hides the compression VLR.
void HideChecksumRecord(morlix_header_struct& h, const morlix::FoundChecksums& found) {
  if (found.state == morlix::FoundChecksums::kAbsent || h.number_of_extended_variable_length_records == 0 ||
      h.start_of_first_extended_variable_length_record != static_cast<morlix_U64>(found.position)) {
    return;
  }
  h.number_of_extended_variable_length_records--;
  h.start_of_first_extended_variable_length_record =
      h.number_of_extended_variable_length_records ? static_cast<morlix_U64>(found.position) + found.size : 0;
}

// A LAS 1.4 file written here counts the record of chunk checksums as its
// first EVLR: it is read at opening, so that the header shown can leave it
// out. Elsewhere the point reader finds it behind the chunk table.
morlix::FoundChecksums FindChecksumEvlr(morlix_dll* dll, const morlix::Morlix& config) {
  morlix::ByteStreamIn* in = dll->input_stream.get();
  morlix_header_struct& h = dll->header;
  const bool chunked = config.compressor == morlix::COMPRESSOR_POINTWISE_CHUNKED ||
                       config.compressor == morlix::COMPRESSOR_LAYERED_CHUNKED;
  if (!chunked || !in->canSeek() || h.version_major != 1 || h.version_minor < 4 ||
      h.number_of_extended_variable_length_records == 0) {
    return {};
  }
  const morlix::I64 point_block = in->position();
  morlix::FoundChecksums found =
      morlix::ReadChecksumEvlr(in, static_cast<morlix::I64>(h.start_of_first_extended_variable_length_record));
  in->seekTo(point_block);
  HideChecksumRecord(h, found);
  return found;
}

}  // namespace

// Everything after the input stream exists: header, item bindings, reader.
morlix_I32 morlix::api::FinishOpeningReader(morlix_dll* dll, morlix_BOOL* is_compressed) {
  const std::string earlier_warning = dll->warning;
  std::unique_ptr<morlix::Morlix> config = morlix::read_las_header(dll, dll->input_stream.get(), is_compressed);
  if (!config) return 1;
  morlix::FoundChecksums checksums = FindChecksumEvlr(dll, *config);
  if (morlix::api::BindItems(dll, *config)) return 1;
  morlix_header_struct& h = dll->header;
  dll->compatibility_mode = 0;
  const morlix_U8 format = h.point_data_format;
  if (dll->request_compatibility_mode && h.version_minor < 4 &&
      (format == 1 || format == 3 || format == 4 || format == 5) && morlix::find_compatibility_vlr(dll)) {
    if (morlix::restore_compatibility_on_reading(dll)) return 1;
  } else if ((!dll->request_compatibility_mode || h.version_minor == 4) && format >= 6) {
    dll->point.extended_point_type = 1;
  }

  dll->point_reader.reset(new (std::nothrow) morlix::LASreadPoint(dll->selective_layers));
  if (!dll->point_reader) return Fail(dll, "could not alloc LASreadPoint");
  if (!dll->point_reader->setup(config->num_items, config->items, config.get())) {
    dll->point_reader.reset();
    if (config->compressor != morlix::COMPRESSOR_NONE) {
      const morlix::LASitem& item = UnsupportedItem(*config, dll->selective_layers);
      return Fail(dll, "setup of LASreadPoint failed: decompressing the items of this file (point format %d, "
                  "item type %d version %d) is not supported by this version", h.point_data_format,
                  static_cast<int>(item.type), item.version);
    }
    return Fail(dll, "setup of LASreadPoint failed");
  }
  if (!dll->point_reader->init(dll->input_stream.get())) {
    dll->point_reader.reset();
    return Fail(dll, "init of LASreadPoint failed");
  }
  // A copy puts a waveform record that follows the points behind the
  // checksum record.
  const bool waveform_after = h.version_major == 1 && h.version_minor >= 3;
  dll->point_reader->expect_checksums(
      std::move(checksums),
      waveform_after ? static_cast<morlix::I64>(h.start_of_waveform_data_packet_record) : -1);
  // The restored LAS 1.4 count comes from a VLR; the points the stored file
  // holds are those its own header counts.
  dll->points_total = dll->compatibility_mode && h.number_of_point_records != 0
                          ? h.number_of_point_records
                          : morlix::declared_point_count(h);
  dll->points_done = 0;
  dll->point_reader->use_threads(morlix::api::ThreadsOf(dll), *config, static_cast<morlix::U64>(dll->points_total));
  if (dll->points_total >= 0) {
    dll->point_reader->read_chunk_table_for(static_cast<morlix::U64>(dll->points_total));
    ForwardOpeningWarning(dll, earlier_warning);
  }
  morlix::api::StartProgress(dll);
  return 0;
}

void morlix::api::ReleaseReader(morlix_dll* dll) {
  morlix::api::ClearQuietPoints(dll);
  dll->organised_reading.reset();
  dll->point_reader.reset();
  delete[] dll->point_items;
  dll->point_items = nullptr;
  dll->input_stream.reset();
  dll->spatial_index.reset();
  if (dll->file) {
    fclose(dll->file);
    dll->file = nullptr;
  }
}

namespace {

// Shared by the file and the stream variant, so that both refuse a busy handle in the same words.
const StateRule kOpenReaderRule{"reader is already open", "writer is already open", true};

}  // namespace

MORLIX_API morlix_I32 morlix_decompress_selective(morlix_POINTER pointer, const morlix_U32 decompress_selective) {
  return Guarded(pointer, "morlix_decompress_selective", {}, kIdleOnly, [&](morlix_dll* dll) {
    // The mask is only stored here. CommonOpen passes it to LASreadPoint at the next open, which
    // is why the handle must be idle.
    dll->selective_layers = decompress_selective;
    return Succeed(dll);
  });
}

MORLIX_API morlix_I32 morlix_open_reader(morlix_POINTER pointer, const morlix_CHAR* file_name,
                                         morlix_BOOL* is_compressed) {
  return Guarded(pointer, "morlix_open_reader",
                 {{file_name, "morlix_CHAR pointer 'file_name' is zero"},
                  {is_compressed, "morlix_BOOL pointer 'is_compressed' is zero"}},
                 kOpenReaderRule, [&](morlix_dll* dll) {
                   morlix::api::ReleaseLeftoverIo(dll);
                   dll->file = morlix::api::OpenFile(dll, file_name, "rb");
                   if (dll->file == nullptr) return Fail(dll, "cannot open file '%s': %s", file_name, strerror(errno));
                   dll->input_stream.reset(new (std::nothrow) morlix::ByteStreamInFileLE(dll->file));
                   if (!dll->input_stream) return Fail(dll, "could not alloc ByteStreamInFile");
                   if (morlix::api::FinishOpeningReader(dll, is_compressed)) return 1;
                   if (dll->exploit_index) morlix::api::LoadIndex(dll, file_name);
                   return Succeed(dll);
                 });
}

MORLIX_API morlix_I32 morlix_open_reader_stream(morlix_POINTER pointer, std::istream& stream,
                                                morlix_BOOL* is_compressed) {
  return Guarded(pointer, "morlix_open_reader", {{is_compressed, "morlix_BOOL pointer 'is_compressed' is zero"}},
                 kOpenReaderRule, [&](morlix_dll* dll) {
                   morlix::api::ReleaseLeftoverIo(dll);
                   dll->input_stream.reset(new (std::nothrow) morlix::ByteStreamInIstreamLE(stream, true));
                   if (!dll->input_stream) return Fail(dll, "could not alloc ByteStreamInIstream");
                   if (morlix::api::FinishOpeningReader(dll, is_compressed)) return 1;
                   return Succeed(dll);
                 });
}

MORLIX_API morlix_I32 morlix_get_chunk_points(morlix_POINTER pointer, morlix_I64 chunk, morlix_I64* first_point,
                                              morlix_I64* point_count) {
  return Guarded(pointer, "morlix_get_chunk_points",
                 {{first_point, "morlix_I64 pointer 'first_point' is zero"},
                  {point_count, "morlix_I64 pointer 'point_count' is zero"}},
                 kAnyState, [&](morlix_dll* dll) {
                   if (!dll->point_reader) return Fail(dll, "reader is not open");
                   morlix::U64 first = 0, points = 0;
                   const morlix::U64 total = static_cast<morlix::U64>(std::max<morlix_I64>(dll->points_total, 0));
                   if (chunk < 0 || chunk > static_cast<morlix_I64>(UINT32_MAX) ||
                       !dll->point_reader->chunk_points(static_cast<morlix::U32>(chunk), total, &first, &points)) {
                     return Fail(dll, "chunk %lld is not listed in a chunk table read whole", static_cast<long long>(chunk));
                   }
                   *first_point = static_cast<morlix_I64>(first);
                   *point_count = static_cast<morlix_I64>(points);
                   return Succeed(dll);
                 });
}

MORLIX_API morlix_I32 morlix_has_chunk_checksums(morlix_POINTER pointer, morlix_BOOL* is_present,
                                                morlix_BOOL* is_whole) {
  return Guarded(pointer, "morlix_has_chunk_checksums", {{is_present, "morlix_BOOL pointer 'is_present' is zero"}},
                 kAnyState, [&](morlix_dll* dll) {
                   if (!dll->point_reader) return Fail(dll, "reader is not open");
                   bool present = false, whole = false;
                   dll->point_reader->checksum_state(&present, &whole);
                   morlix::api::ForwardReaderWarning(dll);
                   *is_present = present;
                   if (is_whole) *is_whole = whole;
                   return Succeed(dll);
                 });
}

MORLIX_API morlix_I32 morlix_seek_point(morlix_POINTER pointer, morlix_I64 index) {
  return Guarded(pointer, "morlix_seek_point", {}, kAnyState, [&](morlix_dll* dll) {
    if (!dll->point_reader) return Fail(dll, "seeking before reader was opened");
    // The point reader counts in 32 bits.
    const bool in_range = index >= 0 && index <= static_cast<morlix_I64>(UINT32_MAX) && index < dll->points_total;
    const bool moved = in_range && dll->point_reader->seek(static_cast<morlix_U32>(dll->points_done),
                                                           static_cast<morlix_U32>(index));
    morlix::api::ForwardReaderWarning(dll);
    if (!moved) {
      Fail(dll, "seeking from index %lld to index %lld for file with %lld points",
           static_cast<long long>(dll->points_done), static_cast<long long>(index),
           static_cast<long long>(dll->points_total));
      // A target inside the damaged part of a corrupt chunk leaves the
      // reader at the next chunk: the count follows it there.
      const morlix_I64 resumes_at = dll->point_reader->resumes_at();
      if (in_range && resumes_at >= 0) dll->points_done = std::min(resumes_at, dll->points_total);
      return 1;
    }
    dll->points_done = index;
    morlix::api::StartProgress(dll);
    return Succeed(dll);
  });
}

namespace {

// What follows reading a point into the handle's point (|read| tells whether
// the reader delivered it), as morlix_read_point() returns it.
morlix_I32 FinishReadingPoint(morlix_dll* dll, bool read) {
  morlix::api::ForwardReaderWarning(dll);
  if (!read) return morlix::api::FailReadingFromReader(dll);
  // The header may count other points than the file holds: the last one
  // must still come from inside its chunk, and end it when it is the
  // chunk's last.
  if (dll->points_done + 1 == dll->points_total) {
    if (const char* problem = dll->point_reader->last_point_problem()) {
      return morlix::api::FailReadingPoint(dll, problem);
    }
  }
  if (dll->compatibility_mode) morlix::restore_point_on_reading(dll);
  dll->points_done++;
  if (morlix::api::ProgressDue(dll) && morlix::api::ReportProgress(dll)) return 1;
  // Until the last point or the next report none of the above applies but
  // the read itself and its warnings.
  if (!dll->compatibility_mode) dll->quiet_points_until = std::min(dll->points_total, dll->progress_at) - 1;
  return Succeed(dll);
}

}  // namespace

MORLIX_API morlix_I32 morlix_read_point(morlix_POINTER pointer) {
  return Guarded(pointer, "morlix_read_point", {}, kAnyState, [&](morlix_dll* dll) {
    // The common case first: a point in the middle of the file that the
    // reader delivers without a warning needs none of the other tests.
    if (dll->points_done < dll->quiet_points_until) {
      if (dll->point_reader->read_plain_in_window(dll->point_items)) {
        dll->points_done++;  // a plain point read so never warns
        return Succeed(dll);
      }
      const bool read = dll->point_reader->read(dll->point_items);
      if (!read || dll->point_reader->has_new_warning()) return FinishReadingPoint(dll, read);
      dll->points_done++;
      return Succeed(dll);
    }
    if (!dll->point_reader) return Fail(dll, "reading point before reader was opened");
    if (dll->points_done >= dll->points_total) {
      // Where a corrupt chunk ended the reading, each later read says why.
      return morlix::api::FailReadingPoint(dll, dll->point_reader->lost_rest_reason());
    }
    return FinishReadingPoint(dll, dll->point_reader->read(dll->point_items));
  });
}

MORLIX_API morlix_I32 morlix_close_reader(morlix_POINTER pointer) {
  return Guarded(pointer, "morlix_close_reader", {}, kAnyState, [&](morlix_dll* dll) {
    if (!dll->point_reader) {
      if (morlix::api::TakeCancellation(dll)) return Succeed(dll);  // the reader closed when it was cancelled
      return Fail(dll, "closing reader before it was opened");
    }
    if (!dll->point_reader->done()) return Fail(dll, "done of LASreadPoint failed");
    morlix::api::ReleaseReader(dll);
    return Succeed(dll);
  });
}
