#include "points/chunk_table_head.h"

#include "stream/bytestream_in.h"

namespace morlix {

bool PeekChunkTableHead(ByteStreamIn* stream, ChunkTableHead* head) {
  if (stream == nullptr || !stream->canSeek()) return false;
  const I64 start = stream->position();
  bool found = false;
  try {
    I64 table_position = 0;
    stream->read64LE(reinterpret_cast<U8*>(&table_position));
    head->first_chunk = stream->position();
    if (table_position == -1) {
      // The writer could not seek: the table's position follows the table.
      if (!stream->seekFromEnd(8)) throw kEndOfInput;
      stream->read64LE(reinterpret_cast<U8*>(&table_position));
    }
    // A pointer at itself means the table was never written.
    if (table_position > head->first_chunk && stream->seekTo(table_position) &&
        stream->position() == table_position) {
      U32 version = 0;
      stream->read32LE(reinterpret_cast<U8*>(&version));
      stream->read32LE(reinterpret_cast<U8*>(&head->chunk_count));
      head->table_position = table_position;
      found = version == 0;
    }
  } catch (int) {
    found = false;
  }
  stream->seekTo(start);
  return found;
}

}  // namespace morlix
