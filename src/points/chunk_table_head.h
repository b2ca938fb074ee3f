// The head of a chunk table, read without decoding the table: how many
// chunks it lists. A reader compares that with the points it is to deliver
// before the first one is read, since chunks are found by that count.
#ifndef MORLIX_POINTS_CHUNK_TABLE_HEAD_H_
#define MORLIX_POINTS_CHUNK_TABLE_HEAD_H_

#include "types.h"

namespace morlix {

class ByteStreamIn;

struct ChunkTableHead {
  I64 first_chunk = 0;     // where the first chunk starts, after the table's pointer
  I64 table_position = 0;  // where the table starts
  U32 chunk_count = 0;
};

// Reads the head of the chunk table of the point block that starts at the
// stream's position, and moves the stream back there. False when the stream
// cannot seek or there is no readable table (never written, cut off,
// another version): reading the points says why.
bool PeekChunkTableHead(ByteStreamIn* stream, ChunkTableHead* head);

}  // namespace morlix

#endif  // MORLIX_POINTS_CHUNK_TABLE_HEAD_H_
