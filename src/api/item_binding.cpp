/*
 * Ties a handle's point record to the items of a point format, opens files with a large stdio
 * buffer and clears out what an earlier open left behind. BindItems first adds up the extra bytes,
 * then walks the items in order and stores pointers into dll->point, so later reads and writes
 * touch that record directly. ReleaseLeftoverIo drops the streams before the memory blocks, sinks
 * and file that they may still refer to.
 */
#include "api/item_binding.h"

#include "api/guard.h"
#include "stream/bytestream_in.h"
#include "stream/bytestream_out.h"
#include "stream/memory_sink.h"
#include "stream/memory_source.h"
#include "points/compressor_config.h"

namespace morlix::api {

morlix_I32 BindItems(morlix_dll* dll, const Morlix& config) {
  // A file may declare several BYTE items. They share one extra-bytes buffer,
  // each bound to its own part: a buffer per item would free the place bound
  // to the item before it, and reading would write into freed memory.
  U32 extra_total = 0;
  for (U32 i = 0; i < config.num_items; i++) {
    const LASitem::Type type = config.items[i].type;
    if (type == LASitem::BYTE || type == LASitem::BYTE14) extra_total += config.items[i].size;
  }
  // A LAS point record states its length in 16 bits: extra items of 40000 and 25535 bytes pass,
  // one byte more is refused.
  if (extra_total > UINT16_MAX) {
    return Fail(dll, "%u extra bytes do not fit a point record", extra_total);
  }
  U32 extra_offset = 0;
  bool extra_allocated = false;
  // The new array goes straight into the field, so a failed allocation leaves null there rather
  // than a freed pointer.
  delete[] dll->point_items;
  dll->point_items = new (std::nothrow) morlix_U8*[config.num_items];
  if (dll->point_items == nullptr) return Fail(dll, "could not alloc point_items");
  morlix_point_struct& point = dll->point;
  for (U32 i = 0; i < config.num_items; i++) {
    const LASitem& item = config.items[i];
    switch (item.type) {
      case LASitem::POINT10:
      case LASitem::POINT14:
        dll->point_items[i] = reinterpret_cast<morlix_U8*>(&point.X);
        break;
      case LASitem::GPSTIME11:
        dll->point_items[i] = reinterpret_cast<morlix_U8*>(&point.gps_time);
        break;
      case LASitem::RGB12:
      case LASitem::RGB14:
      case LASitem::RGBNIR14:
        dll->point_items[i] = reinterpret_cast<morlix_U8*>(point.rgb);
        break;
      case LASitem::WAVEPACKET13:
      case LASitem::WAVEPACKET14:
        dll->point_items[i] = point.wave_packet;
        break;
      case LASitem::BYTE:
      case LASitem::BYTE14:
        if (!extra_allocated) {
          point.num_extra_bytes = static_cast<morlix_I32>(extra_total);
          delete[] point.extra_bytes;
          point.extra_bytes = new morlix_U8[extra_total]();
          extra_allocated = true;
        }
        // Two BYTE items of 4 and 2 bytes share a buffer of 6 and are bound at offsets 0 and 4.
        dll->point_items[i] = point.extra_bytes + extra_offset;
        extra_offset += item.size;
        break;
      default:
        return Fail(dll, "unknown LASitem type %d", static_cast<int>(item.type));
    }
  }
  return 0;
}

FILE* OpenFile(morlix_dll* dll, const char* file_name, const char* mode) {
  FILE* file = fopen(file_name, mode);
  if (file == nullptr) return nullptr;
  // The C library accepts a new buffer only before the first other operation on the stream, so
  // this directly follows fopen.
  if (setvbuf(file, nullptr, _IOFBF, 262144) != 0) Warn(dll, "setvbuf() failed with buffer size 262144\n");
  return file;
}

void ReleaseLeftoverIo(morlix_dll* dll) {
  dll->input_stream.reset();
  dll->output_stream.reset();
  dll->memory_source.reset();
  dll->memory_index_source.reset();
  dll->memory_sink.reset();  // a written block the caller did not take
  dll->output_sink = ByteSink();
  dll->index_sink = ByteSink();
  dll->output_file_name.clear();
  dll->cancelled = false;
  if (dll->file) {
    fclose(dll->file);
    dll->file = nullptr;
  }
}

}  // namespace morlix::api
