// Writing and reading organised files: nodes as chunks, the hierarchy EVLR,
// and queries that read only the chunks of the nodes they need.
#include "api/organised.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "api/guard.h"
#include "api/index_api.h"
#include "codecs/las_item.h"
#include "las/las_format.h"
#include "las/vlr_records.h"
#include "points/las_read_point.h"
#include "points/las_write_point.h"
#include "stream/bytestream_in.h"
#include "stream/bytestream_out.h"
#include "stream/record_fields.h"

using morlix::api::Fail;
using morlix::api::Guarded;
using morlix::api::kAnyState;
using morlix::api::kIdleOnly;
using morlix::api::Succeed;

namespace morlix::api {

namespace {

// A hierarchy record larger than this is refused rather than allocated:
// it would list millions of nodes.
constexpr U64 kMostHierarchyBytes = U64{256} << 20;
// The hierarchy goes out in pieces of this size.
constexpr size_t kPieceBytes = size_t{1} << 20;
// EVLRs looked through for the hierarchy.
constexpr U32 kMostEvlrs = 1u << 16;

// Reads the hierarchy EVLR's payload; the stream goes back to where it was.
bool ReadHierarchyBytes(morlix_dll* dll, std::vector<U8>* bytes, std::string* error) {
  const morlix_header_struct& h = dll->header;
  ByteStreamIn* in = dll->input_stream.get();
  if (h.version_minor < 4 || h.number_of_extended_variable_length_records == 0 || !in->canSeek()) {
    *error = "the file has no hierarchy record";
    return false;
  }
  // The points are read from this same stream, so its place is kept here and put back before
  // either return below.
  const I64 resume = in->position();
  bool found = false;
  try {
    if (!in->seekFromEnd(0)) throw kEndOfInput;
    const U64 file_size = static_cast<U64>(in->position());
    U64 at = h.start_of_first_extended_variable_length_record;
    const U32 count = std::min(h.number_of_extended_variable_length_records, kMostEvlrs);
    // An EVLR header takes 60 bytes and must fit whole: in a file of 1000 bytes a record at 940 is
    // looked at, one at 941 ends the walk.
    for (U32 i = 0; i < count && !found && at + kEvlrHeaderSize <= file_size; i++) {
      U8 head[kEvlrHeaderSize];
      if (!in->seekTo(static_cast<I64>(at))) throw kEndOfInput;
      in->readBytes(head, kEvlrHeaderSize);
      const U64 length = Take<U64>(head + 20);
      const U64 payload = at + kEvlrHeaderSize;
      // The loop condition keeps payload at or below file_size, so this subtraction cannot wrap,
      // whereas adding a huge length to payload could. With payload at 960 in a file of 1000
      // bytes, a length of 40 passes and 41 ends the walk.
      if (length > file_size - payload) break;
      if (EvlrHeaderIs(head, kOrganisedUserId, kHierarchyRecordId)) {
        if (length > kMostHierarchyBytes) {
          *error = "the hierarchy record of " + std::to_string(length) + " bytes is larger than any this library reads";
          // This return skips the common ending, which would replace the message with the general
          // one, so it restores the position itself.
          in->seekTo(resume);
          return false;
        }
        bytes->resize(length);
        in->willRead(length);
        if (length > 0) in->readBytes(bytes->data(), static_cast<U32>(length));
        found = true;
      }
      at = payload + length;
    }
  } catch (int) {
    found = false;
  } catch (const std::bad_alloc&) {
    found = false;
  }
  in->seekTo(resume);
  if (!found) *error = "the file has no whole hierarchy record";
  return found;
}

// Loads and checks the hierarchy once per reader; false with the reason
// in dll->error. |is_organised| false (and true returned) for a file that
// has no organisation record.
morlix_I32 LoadOrganisation(morlix_dll* dll, bool* is_organised) {
  *is_organised = dll->organised_reading != nullptr;
  // A loaded organisation is reused. A load that failed stored nothing, so the next call tries
  // again from the start.
  if (*is_organised) return 0;
  const I64 found = find_vlr(dll->header, kOrganisedUserId, kOrganisationRecordId);
  if (found < 0) return 0;
  const morlix_vlr_struct* vlr = &dll->header.vlrs[found];
  // The parts are gathered in a local object that the handle receives only at the end, so a
  // failure halfway leaves no partly checked organisation for later calls to find.
  auto reading = std::make_unique<OrganisedReading>();
  std::string error;
  if (!decode_organisation(vlr->data, vlr->record_length_after_header, &reading->organisation, &error)) {
    return Fail(dll, "%s", error.c_str());
  }
  std::vector<I64> positions;
  std::vector<U32> first_points;
  // A file of no points has no chunk to list, and its hierarchy no node.
  if (dll->points_total != 0 && !dll->point_reader->variable_chunk_layout(&positions, &first_points)) {
    const char* reason = dll->point_reader->error();
    return Fail(dll, "an organised file needs a whole table of variable-size chunks%s%s", reason ? ": " : "",
                reason ? reason : "");
  }
  std::vector<U8> bytes;
  // The steps stop at the first failure, whose reason is in error: the bytes are fetched, decoded
  // into nodes, and the nodes compared with the chunk table. For a file of no points both chunk
  // lists are still empty here.
  if (!ReadHierarchyBytes(dll, &bytes, &error) ||
      !decode_hierarchy(bytes.data(), bytes.size(), &reading->nodes, &error) ||
      !check_nodes_against_chunks(&reading->nodes, positions, first_points, &error)) {
    return Fail(dll, "%s", error.c_str());
  }
  // Levels count from 0, so the deepest one plus one is the number of levels: nodes at levels 0, 1
  // and 3 give 4.
  for (const OrganisedNode& node : reading->nodes) reading->levels = std::max(reading->levels, node.level + 1);
  dll->organised_reading = std::move(reading);
  *is_organised = true;
  return 0;
}

// An organised file is LAS 1.4, its hierarchy an EVLR that the header
// points at; compatibility mode would store a LAS 1.2 or 1.3 file instead.
morlix_I32 CheckOrganisableHeader(morlix_dll* dll) {
  const morlix_header_struct& h = dll->header;
  if (h.version_major != 1 || h.version_minor != 4) {
    return Fail(dll, "an organised file is LAS 1.4 (its hierarchy is an EVLR), not LAS %d.%d", h.version_major,
                h.version_minor);
  }
  if (h.point_data_format >= 6 && dll->request_compatibility_mode) {
    return Fail(dll, "an organised file is LAS 1.4 (its hierarchy is an EVLR), which compatibility mode would store "
                "as LAS 1.2 or 1.3");
  }
  return 0;
}

// Gives the node and query calls one precondition: after a return of 0, dll->organised_reading is
// set and can be dereferenced.
morlix_I32 LoadRequiredOrganisation(morlix_dll* dll) {
  if (!dll->point_reader) return Fail(dll, "no reader is open");
  bool is_organised = false;
  if (LoadOrganisation(dll, &is_organised)) return 1;
  if (!is_organised) return Fail(dll, "the file is not organised");
  return 0;
}

}  // namespace

// Must run before the header is written. It makes the header's VLR and dll->organised_writing
// agree, or refuses to go on.
morlix_I32 PrepareOrganisedWriting(morlix_dll* dll, bool compress, bool write_header) {
  const bool has_vlr = find_vlr(dll->header, kOrganisedUserId, kOrganisationRecordId) >= 0;
  if (!dll->organised_writing) {
    // A header taken from an organised file may still carry the record. In a plain file it would
    // announce a hierarchy that is not there, so it is removed, unless no header is written.
    return write_header && has_vlr ? remove_vlr(dll, kOrganisedUserId, kOrganisationRecordId) : 0;
  }
  morlix_I32 refused = 0;
  if (!write_header) {
    // The header points at the hierarchy: without one, the pointer would
    // be written over the points.
    refused = Fail(dll, "an organised file needs the header that the writer writes");
  } else if (!compress || dll->chunk_size != CHUNK_SIZE_VARIABLE) {
    // Chunks must end where nodes end, which a fixed chunk size cannot offer, and an uncompressed
    // file has no chunks.
    refused = Fail(dll, "an organised file is compressed into chunks of variable size (chunk size 0xFFFFFFFF)");
  } else if (!dll->output_stream->canSeek()) {
    // Known now, rather than after every point is written.
    refused = Fail(dll, "an organised file needs an output that can seek");
  } else if (!has_vlr) {
    refused = Fail(dll, "the header lost its organisation VLR: call morlix_set_organisation after morlix_set_header");
  } else {
    refused = CheckOrganisableHeader(dll);
  }
  // After a refusal the request is gone: the next open writes a plain file unless
  // morlix_set_organisation is called again.
  if (refused) dll->organised_writing.reset();
  return refused;
}

// Needs dll->organised_writing to be set. morlix_end_node copies points_done into points_in_nodes,
// so the two differ by the points written since: 1000 written with 900 in nodes is refused, with
// 100 left over.
morlix_I32 CheckAllPointsInNodes(morlix_dll* dll) {
  if (dll->points_done == dll->organised_writing->points_in_nodes) return 0;
  return Fail(dll, "the last %lld points belong to no node: end each node with morlix_end_node",
              static_cast<long long>(dll->points_done - dll->organised_writing->points_in_nodes));
}

// Must run once the point writer has finished its chunks, so that their positions are final, and
// with the output standing where the record is to start. |position| receives that place for the
// caller.
morlix_I32 WriteHierarchy(morlix_dll* dll, I64* position) {
  ByteStreamOut* out = dll->output_stream.get();
  std::vector<OrganisedNode> nodes = std::move(dll->organised_writing->nodes);
  dll->organised_writing.reset();
  // The chunks are coded, perhaps on worker threads, before their bytes
  // are known: the node's bytes are its chunk's in the table.
  const std::vector<I64> positions = dll->point_writer->chunk_positions();
  // N chunks are bounded by N + 1 positions, so 3 nodes need 4. This also keeps the index chunk +
  // 1 below inside the table, as chunk numbers run from 0 to N - 1.
  if (positions.size() != nodes.size() + 1 || !out->canSeek()) {
    return Fail(dll, "an organised file needs an output that can seek, with one chunk per node");
  }
  for (OrganisedNode& node : nodes) {
    node.offset = static_cast<U64>(positions[node.chunk]);
    // With positions 400, 1000 and 1800, chunk 0 gets offset 400 and size 600, chunk 1 offset 1000
    // and size 800.
    node.size = static_cast<U64>(positions[node.chunk + 1] - positions[node.chunk]);
  }
  const std::vector<U8> payload = encode_hierarchy(nodes);
  const std::vector<U8> head = EncodeEvlrHeader(kOrganisedUserId, kHierarchyRecordId, payload.size(),
                                                "octree hierarchy");
  *position = out->position();
  bool ok = out->writeBytes(head.data(), static_cast<U32>(head.size()));
  // A payload of 2.5 MiB goes out as pieces of 1, 1 and 0.5 MiB, so the length of a piece fits the
  // U32 that writeBytes takes. The first refused piece ends the loop.
  for (size_t at = 0; ok && at < payload.size(); at += kPieceBytes) {
    const size_t piece = std::min<size_t>(kPieceBytes, payload.size() - at);
    ok = out->writeBytes(payload.data() + at, static_cast<U32>(piece));
  }
  return ok ? 0 : Fail(dll, "cannot write the hierarchy record");
}

}  // namespace morlix::api

// Prepares the next writer: the values are checked, stored in the header as a VLR, and the state
// that morlix_end_node fills is created. This has to precede opening, which writes the header.
MORLIX_API morlix_I32 morlix_set_organisation(morlix_POINTER pointer, const morlix_organisation_struct* organisation) {
  return Guarded(pointer, "morlix_set_organisation",
                 {{organisation, "morlix_organisation_struct pointer 'organisation' is zero"}}, kIdleOnly,
                 [&](morlix_dll* dll) {
                   if (morlix::api::CheckOrganisableHeader(dll)) return 1;
                   morlix::Organisation stored;
                   stored.cube_min[0] = organisation->cube_min_x;
                   stored.cube_min[1] = organisation->cube_min_y;
                   stored.cube_min[2] = organisation->cube_min_z;
                   stored.cube_size = organisation->cube_size;
                   stored.spacing = organisation->spacing;
                   stored.gps_time_min = organisation->gps_time_min;
                   stored.gps_time_max = organisation->gps_time_max;
                   if (!morlix::organisation_is_usable(stored)) return Fail(dll, "%s", morlix::kUnusableOrganisation);
                   const std::vector<morlix::U8> bytes = morlix::encode_organisation(stored);
                   if (morlix::add_vlr(dll, morlix::kOrganisedUserId, morlix::kOrganisationRecordId,
                                       static_cast<morlix::U16>(bytes.size()), "octree organisation", bytes.data())) {
                     return 1;
                   }
                   // Comes last because PrepareOrganisedWriting takes its presence as the request
                   // for an organised file. It replaces any earlier state and starts with no
                   // nodes.
                   dll->organised_writing = std::make_unique<morlix::api::OrganisedWriting>();
                   return Succeed(dll);
                 });
}

// Ends the current chunk and records it as one node. The caller writes a node's points first and
// names the node afterwards.
MORLIX_API morlix_I32 morlix_end_node(morlix_POINTER pointer, morlix_U32 level, morlix_U32 x, morlix_U32 y,
                                      morlix_U32 z) {
  return Guarded(pointer, "morlix_end_node", {}, kAnyState, [&](morlix_dll* dll) {
    if (!dll->point_writer || !dll->organised_writing) {
      return Fail(dll, "ending a node needs an open writer of an organised file");
    }
    if (!morlix::key_in_octree(level, x, y, z)) {
      return Fail(dll, "the node key (%u, %u, %u, %u) lies outside the octree", level, x, y, z);
    }
    morlix::api::OrganisedWriting& writing = *dll->organised_writing;
    // points_in_nodes still holds the count at the previous node's end: with 900 there and 1000
    // points done, this node has 100.
    const morlix_I64 points = dll->points_done - writing.points_in_nodes;
    if (points <= 0) return Fail(dll, "node (%u, %u, %u, %u) holds no points", level, x, y, z);
    if (!dll->point_writer->end_chunk()) {
      return Fail(dll, "cannot end node (%u, %u, %u, %u): the output refused the bytes of its chunk", level, x, y, z);
    }
    morlix::OrganisedNode node;
    node.level = level;
    node.x = x;
    node.y = y;
    node.z = z;
    // Nodes are numbered as they end, so a node's place in the list is also its chunk's place in
    // the table. Offset and size wait for WriteHierarchy.
    node.chunk = static_cast<morlix::U32>(writing.nodes.size());
    node.point_count = static_cast<morlix::U64>(points);
    writing.nodes.push_back(node);
    writing.points_in_nodes = dll->points_done;
    return Succeed(dll);
  });
}

MORLIX_API morlix_I32 morlix_get_organisation(morlix_POINTER pointer, morlix_organisation_struct* organisation,
                                              morlix_BOOL* is_organised) {
  return Guarded(pointer, "morlix_get_organisation",
                 {{organisation, "morlix_organisation_struct pointer 'organisation' is zero"},
                  {is_organised, "morlix_BOOL pointer 'is_organised' is zero"}},
                 kAnyState, [&](morlix_dll* dll) {
                   if (!dll->point_reader) return Fail(dll, "no reader is open");
                   bool organised = false;
                   if (morlix::api::LoadOrganisation(dll, &organised)) return 1;
                   *is_organised = organised ? 1 : 0;
                   *organisation = morlix_organisation_struct();
                   // A plain file is no error: the caller gets is_organised 0 and a structure of
                   // zeros. When the load above fails, neither output has been touched.
                   if (!organised) return Succeed(dll);
                   const morlix::api::OrganisedReading& reading = *dll->organised_reading;
                   const morlix::Organisation& o = reading.organisation;
                   organisation->cube_min_x = o.cube_min[0];
                   organisation->cube_min_y = o.cube_min[1];
                   organisation->cube_min_z = o.cube_min[2];
                   organisation->cube_size = o.cube_size;
                   organisation->spacing = o.spacing;
                   organisation->gps_time_min = o.gps_time_min;
                   organisation->gps_time_max = o.gps_time_max;
                   organisation->levels = reading.levels;
                   organisation->node_count = static_cast<morlix_U32>(reading.nodes.size());
                   return Succeed(dll);
                 });
}

MORLIX_API morlix_I32 morlix_get_organised_node(morlix_POINTER pointer, morlix_U32 index, morlix_node_struct* node) {
  return Guarded(pointer, "morlix_get_organised_node", {{node, "morlix_node_struct pointer 'node' is zero"}},
                 kAnyState, [&](morlix_dll* dll) {
                   if (morlix::api::LoadRequiredOrganisation(dll)) return 1;
                   const std::vector<morlix::OrganisedNode>& nodes = dll->organised_reading->nodes;
                   if (index >= nodes.size()) {
                     return Fail(dll, "node %u asked for but the file has %zu nodes", index, nodes.size());
                   }
                   const morlix::OrganisedNode& n = nodes[index];
                   *node = {n.level, n.x, n.y, n.z, n.chunk, n.offset, n.size, n.point_count, n.first_point};
                   return Succeed(dll);
                 });
}

MORLIX_API morlix_I32 morlix_query_organised(morlix_POINTER pointer, morlix_F64 min_x, morlix_F64 min_y,
                                             morlix_F64 max_x, morlix_F64 max_y, morlix_U32 min_level,
                                             morlix_U32 max_level, morlix_I64* points_in_nodes) {
  return Guarded(pointer, "morlix_query_organised",
                 {{points_in_nodes, "morlix_I64 pointer 'points_in_nodes' is zero"}}, kAnyState,
                 [&](morlix_dll* dll) {
                   if (morlix::api::LoadRequiredOrganisation(dll)) return 1;
                   morlix::api::OrganisedReading& q = *dll->organised_reading;
                   q.chosen.clear();
                   // morlix_inside_rectangle clears this flag and overwrites the same rectangle
                   // fields, so of the two kinds of query the latest one counts.
                   q.query_set = true;
                   q.next_chosen = 0;
                   q.left_in_node = 0;
                   dll->query_min_x = min_x;
                   dll->query_min_y = min_y;
                   dll->query_max_x = max_x;
                   dll->query_max_y = max_y;
                   morlix_I64 points = 0;
                   for (morlix::U32 i = 0; i < q.nodes.size(); i++) {
                     const morlix::OrganisedNode& node = q.nodes[i];
                     // Both limits are inclusive: 1 and 2 choose the nodes of levels 1 and 2. With
                     // min_level above max_level nothing is chosen, and the first read reports the
                     // end.
                     if (node.level < min_level || node.level > max_level ||
                         !morlix::node_meets_box(q.organisation, node, min_x, min_y, max_x, max_y)) {
                       continue;
                     }
                     q.chosen.push_back(i);
                     // Whole nodes are added, so the total is an upper bound: nodes of 500 and 300
                     // points give 800 even if only 120 of those lie in the rectangle.
                     points += static_cast<morlix_I64>(node.point_count);
                   }
                   *points_in_nodes = points;
                   return Succeed(dll);
                 });
}

// Two counters keep the place between calls: next_chosen is the next entry of chosen to start,
// left_in_node the points still unread in the current one. The loop runs until a point passes the
// rectangle test, the nodes run out or a step fails.
MORLIX_API morlix_I32 morlix_read_organised_point(morlix_POINTER pointer, morlix_BOOL* is_done) {
  return Guarded(pointer, "morlix_read_organised_point", {{is_done, "morlix_BOOL pointer 'is_done' is zero"}},
                 kAnyState, [&](morlix_dll* dll) {
                   if (!dll->point_reader || !morlix::api::HasOrganisedQuery(dll)) {
                     return Fail(dll, "reading a query's point before morlix_query_organised");
                   }
                   morlix::api::OrganisedReading& q = *dll->organised_reading;
                   for (;;) {
                     if (q.left_in_node == 0) {
                       if (q.next_chosen == q.chosen.size()) {
                         *is_done = 1;
                         return Succeed(dll);
                       }
                       // next_chosen moves on before the seek, so after a failed seek the next
                       // call goes on with the following node instead of trying this one again.
                       const morlix::OrganisedNode& node = q.nodes[q.chosen[q.next_chosen++]];
                       const auto first = static_cast<morlix_I64>(node.first_point);
                       // Neighbouring nodes need no seek: after points 0 to 99, points_done is
                       // 100, where the next node begins. The position is compared only at a
                       // node's start, so other calls must not move the reader while a node is
                       // under way.
                       if (dll->points_done != first && morlix_seek_point(pointer, first)) return 1;
                       q.left_in_node = node.point_count;
                     }
                     // Counted before the read, so points outside the rectangle are used up too.
                     // In a node of 3 whose second point is the first inside, the call loops twice
                     // and leaves 1.
                     q.left_in_node--;
                     if (morlix_read_point(pointer)) {
                       q.left_in_node = 0;  // the rest of a damaged chunk is lost; the next node reads on
                       return 1;
                     }
                     // A chosen node may reach beyond the rectangle, so its points are still
                     // tested one by one.
                     if (morlix::api::InsideQuery(dll)) {
                       *is_done = 0;
                       return Succeed(dll);
                     }
                   }
                 });
}
