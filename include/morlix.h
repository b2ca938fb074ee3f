/* morlix.h -- public interface of the morlix library.
 *
 * morlix reads and writes ASPRS LAS point clouds (LAS 1.0 to 1.4, point
 * formats 0 to 10) and compresses their points losslessly into MRX files.
 *
 * Every function takes an opaque handle made by morlix_create() and returns
 * 0 on success and 1 on failure; after a failure morlix_get_error() gives the
 * reason. A null handle fails with no message. Warnings never fail a call;
 * morlix_get_warning() shows the latest one until morlix_clean().
 *
 * Writing: set the header (morlix_set_header or morlix_get_header_pointer),
 * options, then morlix_open_writer(); per point fill the point record and call
 * morlix_write_point(); finish with morlix_close_writer().
 * Reading: morlix_open_reader(), then morlix_read_point() or
 * morlix_seek_point() as often as needed, then morlix_close_reader().
 * Rectangle queries: morlix_exploit_spatial_index() before opening, then
 * morlix_inside_rectangle() and morlix_read_inside_point() until it is done.
 * docs/guide.md shows each calling order in full.
 *
 * How many points a file holds: number_of_point_records, or, when that is 0,
 * extended_number_of_point_records (LAS 1.4 files of point formats 6-10
 * always leave the legacy 32-bit count 0).
 *
 * A handle must not be used by two threads at once; separate handles are
 * independent. */
#ifndef MORLIX_H_
#define MORLIX_H_

#include <stdint.h>

/*=== Version ===*/

/* The version of this header. morlix_get_version() reports the same numbers
 * for the library; the major version is the shared library's SONAME version
 * (libmorlix.so.3) and changes only when the interface breaks. */
#define MORLIX_VERSION_MAJOR 3
#define MORLIX_VERSION_MINOR 4
#define MORLIX_VERSION_REVISION 3
#define MORLIX_VERSION_BUILD 191111
#define MORLIX_VERSION_STRING "3.4.3"

#if defined(_WIN32) && defined(MORLIX_BUILDING)
#  define MORLIX_API __declspec(dllexport)
#elif defined(__GNUC__) && __GNUC__ >= 4
#  define MORLIX_API __attribute__((visibility("default")))
#else
#  define MORLIX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*=== Scalar types ===*/

typedef int32_t morlix_BOOL; /* 0 = FALSE, 1 = TRUE */
typedef uint8_t morlix_U8;
typedef uint16_t morlix_U16;
typedef uint32_t morlix_U32;
typedef uint64_t morlix_U64;
typedef int8_t morlix_I8;
typedef int16_t morlix_I16;
typedef int32_t morlix_I32;
typedef int64_t morlix_I64;
typedef float morlix_F32;
typedef double morlix_F64;
typedef char morlix_CHAR;
typedef void* morlix_POINTER; /* the opaque handle */

/*=== Public records ===*/

/* One variable-length record. The handle owns |data| of the records in its
 * own header. */
typedef struct morlix_vlr {
  morlix_U16 reserved;
  morlix_CHAR user_id[16];
  morlix_U16 record_id;
  morlix_U16 record_length_after_header;
  morlix_CHAR description[32];
  morlix_U8* data;
} morlix_vlr_struct;

/* The LAS header. In the handle's own header, user data and VLRs are owned
 * by the handle. */
typedef struct morlix_header {
  morlix_U16 file_source_ID;
  morlix_U16 global_encoding;
  morlix_U32 project_ID_GUID_data_1;
  morlix_U16 project_ID_GUID_data_2;
  morlix_U16 project_ID_GUID_data_3;
  morlix_CHAR project_ID_GUID_data_4[8];
  morlix_U8 version_major;
  morlix_U8 version_minor;
  morlix_CHAR system_identifier[32];
  morlix_CHAR generating_software[32];
  morlix_U16 file_creation_day;
  morlix_U16 file_creation_year;
  morlix_U16 header_size;
  morlix_U32 offset_to_point_data;
  morlix_U32 number_of_variable_length_records;
  morlix_U8 point_data_format;
  morlix_U16 point_data_record_length;
  morlix_U32 number_of_point_records; /* 0 in LAS 1.4 files of formats 6-10 */
  morlix_U32 number_of_points_by_return[5];
  morlix_F64 x_scale_factor;
  morlix_F64 y_scale_factor;
  morlix_F64 z_scale_factor;
  morlix_F64 x_offset;
  morlix_F64 y_offset;
  morlix_F64 z_offset;
  morlix_F64 max_x;
  morlix_F64 min_x;
  morlix_F64 max_y;
  morlix_F64 min_y;
  morlix_F64 max_z;
  morlix_F64 min_z;

  /* LAS 1.3 and later */
  morlix_U64 start_of_waveform_data_packet_record;

  /* LAS 1.4 */
  morlix_U64 start_of_first_extended_variable_length_record;
  morlix_U32 number_of_extended_variable_length_records;
  morlix_U64 extended_number_of_point_records; /* the count when the legacy one is 0 */
  morlix_U64 extended_number_of_points_by_return[15];

  morlix_U32 user_data_in_header_size;
  morlix_U8* user_data_in_header;

  morlix_vlr_struct* vlrs;

  morlix_U32 user_data_after_header_size;
  morlix_U8* user_data_after_header;
} morlix_header_struct;

/* The point record through which every point passes. Bit fields are
 * allocated from the least significant bit upwards; the first 20 bytes are
 * the LAS 1.0-1.3 point core exactly as stored on disk. */
typedef struct morlix_point {
  morlix_I32 X;
  morlix_I32 Y;
  morlix_I32 Z;
  morlix_U16 intensity;
  morlix_U8 return_number : 3;
  morlix_U8 number_of_returns : 3;
  morlix_U8 scan_direction_flag : 1;
  morlix_U8 edge_of_flight_line : 1;
  morlix_U8 classification : 5;
  morlix_U8 synthetic_flag : 1;
  morlix_U8 keypoint_flag : 1;
  morlix_U8 withheld_flag : 1;
  morlix_I8 scan_angle_rank;
  morlix_U8 user_data;
  morlix_U16 point_source_ID;

  /* LAS 1.4 only. Opening a reader or writer sets extended_point_type to 1
   * for point formats 6-10 and to 0 otherwise. While it is 1 the extended_
   * fields are the point's values and the legacy ones are derived from them:
   * a written point must keep synthetic, keypoint and withheld flags equal to
   * bits 0-2 of extended_classification_flags (bit 3 is the overlap flag) and
   * classification 0 or equal to extended_classification. */
  morlix_I16 extended_scan_angle; /* units of 0.006 degrees */
  morlix_U8 extended_point_type : 2;
  morlix_U8 extended_scanner_channel : 2;
  morlix_U8 extended_classification_flags : 4;
  morlix_U8 extended_classification;
  morlix_U8 extended_return_number : 4;
  morlix_U8 extended_number_of_returns : 4;

  morlix_F64 gps_time;
  morlix_U16 rgb[4];
  morlix_U8 wave_packet[29];

  morlix_I32 num_extra_bytes;
  morlix_U8* extra_bytes; /* owned by the handle */
} morlix_point_struct;

/* One GeoTIFF key entry. */
typedef struct morlix_geokey {
  morlix_U16 key_id;
  morlix_U16 tiff_tag_location;
  morlix_U16 count;
  morlix_U16 value_offset;
} morlix_geokey_struct;

/*=== Handle, messages and version ===*/

/* Stores 3, 4, 3 and 191111; needs no handle. Fails only for null outputs. */
MORLIX_API morlix_I32 morlix_get_version(morlix_U8* version_major, morlix_U8* version_minor,
                                         morlix_U16* version_revision, morlix_U32* version_build);

/* Creates a handle describing an empty LAS 1.2 file of point format 1.
 * Release it with morlix_destroy(). Fails if |pointer| is null. */
MORLIX_API morlix_I32 morlix_create(morlix_POINTER* pointer);

/* Gives the address of the handle's error text (valid for the handle's life). */
MORLIX_API morlix_I32 morlix_get_error(morlix_POINTER pointer, morlix_CHAR** error);

/* Gives the address of the handle's warning text (valid for the handle's life). */
MORLIX_API morlix_I32 morlix_get_warning(morlix_POINTER pointer, morlix_CHAR** warning);

/* Releases everything the handle owns and restores the defaults, messages
 * included. Refused while a reader or writer is open. */
MORLIX_API morlix_I32 morlix_clean(morlix_POINTER pointer);

/* Cleans and frees the handle. Close an open reader or writer first. */
MORLIX_API morlix_I32 morlix_destroy(morlix_POINTER pointer);

/*=== Header, point and coordinates ===*/

/* Gives the address of the handle's header, to read or change in place. */
MORLIX_API morlix_I32 morlix_get_header_pointer(morlix_POINTER pointer,
                                                morlix_header_struct** header_pointer);

/* Gives the address of the handle's point record. Fetch it again after
 * opening: opening replaces the extra-bytes buffer. */
MORLIX_API morlix_I32 morlix_get_point_pointer(morlix_POINTER pointer,
                                               morlix_point_struct** point_pointer);

/* Gives the number of points written or read so far (the next point's index).
 * Fails when no reader or writer is open. */
MORLIX_API morlix_I32 morlix_get_point_count(morlix_POINTER pointer, morlix_I64* count);

/* Copies |header| (with its VLRs and user data) into the handle and loads the
 * extra-bytes descriptors it carries. The caller keeps its header. */
MORLIX_API morlix_I32 morlix_set_header(morlix_POINTER pointer, const morlix_header_struct* header);

/* Sets the point format (0-10) and the record length of the header. */
MORLIX_API morlix_I32 morlix_set_point_type_and_size(morlix_POINTER pointer, morlix_U8 point_type,
                                                     morlix_U16 point_size);

/* Checks that every bound of the header's bounding box survives quantization
 * with its scale factors and offsets: no sign flip, no value outside 32 bits.
 * Allowed in every state. */
MORLIX_API morlix_I32 morlix_check_for_integer_overflow(morlix_POINTER pointer);

/* Sets each offset to a multiple of 10^7 scale units at or below the centre of
 * the header's bounding box; if the bounds then overflow, the old offsets stay. */
MORLIX_API morlix_I32 morlix_auto_offset(morlix_POINTER pointer);

/* Copies |point| (and its extra bytes) into the handle's point record. */
MORLIX_API morlix_I32 morlix_set_point(morlix_POINTER pointer, const morlix_point_struct* point);

/* Quantises x, y, z into the point's X, Y, Z with the header's scale factors
 * and offsets (rounding half away from zero). */
MORLIX_API morlix_I32 morlix_set_coordinates(morlix_POINTER pointer, const morlix_F64* coordinates);

/* Gives the point's X, Y, Z as real coordinates. */
MORLIX_API morlix_I32 morlix_get_coordinates(morlix_POINTER pointer, morlix_F64* coordinates);

/*=== Header editing ===*/

/* Sets the GeoKeyDirectory record: a directory entry (1, 1, 0, |number|)
 * followed by |number| key entries. */
MORLIX_API morlix_I32 morlix_set_geokeys(morlix_POINTER pointer, morlix_U32 number,
                                         const morlix_geokey_struct* key_entries);

/* Sets the GeoDoubleParams record from |number| values. */
MORLIX_API morlix_I32 morlix_set_geodouble_params(morlix_POINTER pointer, morlix_U32 number,
                                                  const morlix_F64* geodouble_params);

/* Sets the GeoAsciiParams record from |number| characters. */
MORLIX_API morlix_I32 morlix_set_geoascii_params(morlix_POINTER pointer, morlix_U32 number,
                                                 const morlix_CHAR* geoascii_params);

/* Appends an extra-bytes attribute (|type| 0 to 9: U8, I8, U16, I16, U32, I32,
 * U64, I64, F32, F64) and rewrites the extra-bytes record. The caller enlarges
 * point_data_record_length by the attribute's size. */
MORLIX_API morlix_I32 morlix_add_attribute(morlix_POINTER pointer, morlix_U32 type,
                                           const morlix_CHAR* name,
                                           const morlix_CHAR* description, morlix_F64 scale,
                                           morlix_F64 offset);

/* Adds a VLR, or replaces the one with the same user id and record id, and
 * keeps offset_to_point_data consistent. The payload is copied. */
MORLIX_API morlix_I32 morlix_add_vlr(morlix_POINTER pointer, const morlix_CHAR* user_id,
                                     morlix_U16 record_id, morlix_U16 record_length_after_header,
                                     const morlix_CHAR* description, const morlix_U8* data);

/* Removes the first VLR with this user id and record id and lowers
 * offset_to_point_data by its size. */
MORLIX_API morlix_I32 morlix_remove_vlr(morlix_POINTER pointer, const morlix_CHAR* user_id,
                                        morlix_U16 record_id);

/*=== Writing ===*/

/* Keeps the header's generating_software instead of the library's own text. */
MORLIX_API morlix_I32 morlix_preserve_generating_software(morlix_POINTER pointer,
                                                          const morlix_BOOL preserve);

/* Compresses point formats 6-10 with the layered compressor (the default). */
MORLIX_API morlix_I32 morlix_request_native_extension(morlix_POINTER pointer,
                                                      const morlix_BOOL request);

/* Asks to store point formats 6-10 as formats 1, 3, 4, 5 with the LAS 1.4
 * fields in extra bytes, and to restore them on reading. Without the request
 * such a file reads as its stored format, the LAS 1.4 fields in extra bytes.
 * Opening a writer leaves the handle's header in the stored form; a stream
 * writer that writes no header refuses the mode. The file holds no EVLRs. */
MORLIX_API morlix_I32 morlix_request_compatibility_mode(morlix_POINTER pointer,
                                                        const morlix_BOOL request);

/* Sets the points per compressed chunk (default 50000; 0xFFFFFFFF for chunks
 * of variable size). */
MORLIX_API morlix_I32 morlix_set_chunk_size(morlix_POINTER pointer, const morlix_U32 chunk_size);

/* Sets the threads the next reader or writer codes chunks on: 1 (the default)
 * codes on the calling thread only, 0 uses every core this process may run
 * on (its CPU affinity, as a container or taskset sets it), at most 64 are
 * used. The points, the bytes written, the errors and the warnings are those
 * of one thread. Files without a chunk table, chunks of more than 16 MB and,
 * when writing, chunks of variable size (but the nodes of an organised
 * writer) are coded on the calling thread. On Linux the workers run at a
 * priority a little below the calling thread's (nice 3 higher), since that
 * thread hands out or takes in every chunk in order.
 * Refused while a reader or writer is open. */
MORLIX_API morlix_I32 morlix_set_threads(morlix_POINTER pointer, morlix_U32 threads);

/* Makes the next writer of compressed points keep a CRC-32C of every chunk
 * and of the chunk table and store them in a record after the chunk table
 * (TRUE, the default), or leave the record out (FALSE) for a file of exactly
 * the bytes another writer of the format makes. The record changes none of
 * the format's bytes; LAS 1.4 files count it as their first EVLR, older ones
 * carry it after the chunk table (docs/integrity-record.md). A caller that
 * appends EVLRs after closing appends them after it and counts it. Readers
 * check every chunk they read against it: a chunk whose bytes differ fails
 * a read as a corrupt chunk does, also when the chunk table is damaged (each
 * chunk is then decoded once to find its end before its points are
 * delivered). Refused while a reader or writer is open. */
MORLIX_API morlix_I32 morlix_request_chunk_checksums(morlix_POINTER pointer, const morlix_BOOL request);

/* Makes the next writer build a spatial index and store it in a ".lax" file
 * beside the written file. Appending is refused. */
MORLIX_API morlix_I32 morlix_create_spatial_index(morlix_POINTER pointer,
                                                  const morlix_BOOL create,
                                                  const morlix_BOOL append);

/* Opens |file_name| (UTF-8) for writing, compressed or not, and writes the
 * header. */
MORLIX_API morlix_I32 morlix_open_writer(morlix_POINTER pointer, const morlix_CHAR* file_name,
                                         morlix_BOOL compress);

/* Writes the handle's point record. */
MORLIX_API morlix_I32 morlix_write_point(morlix_POINTER pointer);

/* Writes the handle's point record as morlix_write_point() does, with its
 * checks, and adds it to the spatial index being built. A LAS 1.4 point whose
 * legacy flags or class disagree with its extended ones is refused: the file
 * keeps one of the two, the first point of each chunk the legacy ones and the
 * others the extended ones. */
MORLIX_API morlix_I32 morlix_write_indexed_point(morlix_POINTER pointer);

/* With chunks of variable size (morlix_set_chunk_size(0xFFFFFFFF)), ends
 * the chunk being written: the next point begins a new chunk. A chunk
 * without points is not ended. Fails for other writers. */
MORLIX_API morlix_I32 morlix_end_chunk(morlix_POINTER pointer);

/* Tallies the handle's point in the inventory whose counts and bounds the
 * writer puts into the file's header at closing. */
MORLIX_API morlix_I32 morlix_update_inventory(morlix_POINTER pointer);

/* Finishes the point block (and the spatial index) and closes the output. */
MORLIX_API morlix_I32 morlix_close_writer(morlix_POINTER pointer);

/*=== Reading ===*/

/* Makes the next reader use the ".lax" file beside the file it opens. */
MORLIX_API morlix_I32 morlix_exploit_spatial_index(morlix_POINTER pointer,
                                                   const morlix_BOOL exploit);

/* Bits of the mask of morlix_decompress_selective(): which layers of LAS 1.4
 * compressed points (formats 6-10) are decoded. X, Y, the returns and the
 * scanner channel are always decoded; a field whose layer is left out holds
 * a stale value (that of an earlier point of the chunk). Points of formats
 * 0-5 and uncompressed files are always read whole. */
#define MORLIX_DECOMPRESS_CHANNEL_RETURNS_XY 0x00000000u
#define MORLIX_DECOMPRESS_Z 0x00000001u
#define MORLIX_DECOMPRESS_CLASSIFICATION 0x00000002u
#define MORLIX_DECOMPRESS_FLAGS 0x00000004u /* classification flags, scan direction, edge */
#define MORLIX_DECOMPRESS_INTENSITY 0x00000008u
#define MORLIX_DECOMPRESS_SCAN_ANGLE 0x00000010u
#define MORLIX_DECOMPRESS_USER_DATA 0x00000020u
#define MORLIX_DECOMPRESS_POINT_SOURCE 0x00000040u
#define MORLIX_DECOMPRESS_GPS_TIME 0x00000080u
#define MORLIX_DECOMPRESS_RGB 0x00000100u
#define MORLIX_DECOMPRESS_NIR 0x00000200u
#define MORLIX_DECOMPRESS_WAVEPACKET 0x00000400u
/* Extra byte |i| (0-15) of each point; bytes 16 and above are always decoded. */
#define MORLIX_DECOMPRESS_EXTRA_BYTE(i) (0x00010000u << (i))
#define MORLIX_DECOMPRESS_EXTRA_BYTES 0xFFFF0000u
#define MORLIX_DECOMPRESS_ALL 0xFFFFFFFFu

/* Chooses which layers of LAS 1.4 compressed points the next reader decodes:
 * MORLIX_DECOMPRESS_ bits or'ed together (default MORLIX_DECOMPRESS_ALL). */
MORLIX_API morlix_I32 morlix_decompress_selective(morlix_POINTER pointer,
                                                  const morlix_U32 decompress_selective);

/* Opens |file_name| (UTF-8), reads its header and tells whether its points
 * are compressed. The file's point count is in the header (see the top of
 * this file for which field holds it). A chunk table that is damaged, or
 * that lists other chunks than the point count and chunk size make, is
 * named in the warning. */
MORLIX_API morlix_I32 morlix_open_reader(morlix_POINTER pointer, const morlix_CHAR* file_name,
                                         morlix_BOOL* is_compressed);

/* Tells whether a spatial index was loaded for the open reader. */
MORLIX_API morlix_I32 morlix_has_spatial_index(morlix_POINTER pointer, morlix_BOOL* is_indexed,
                                               morlix_BOOL* is_appended);

/* Sets the query rectangle (min inclusive, max exclusive) and tells whether
 * it can contain any point. */
MORLIX_API morlix_I32 morlix_inside_rectangle(morlix_POINTER pointer, morlix_F64 min_x,
                                              morlix_F64 min_y, morlix_F64 max_x,
                                              morlix_F64 max_y, morlix_BOOL* is_empty);

/* Tells whether the open reader's file carries the record of chunk checksums
 * (see morlix_request_chunk_checksums) and, when it does, whether the record
 * is whole (|is_whole| may be null). Reads the chunk table, and the record
 * behind it, when no point was read yet. A damaged record is ignored with a
 * warning: the chunks are then read unchecked, as in a file without one.
 * The header the reader shows leaves the record out of the EVLR count. */
MORLIX_API morlix_I32 morlix_has_chunk_checksums(morlix_POINTER pointer, morlix_BOOL* is_present,
                                                morlix_BOOL* is_whole);

/* Gives the first point of chunk |chunk| (counted from 0) of the open
 * reader's compressed file and the points it holds, by the file's chunk
 * table: as the table lists them for chunks of variable size; by the chunk
 * size for chunks of fixed size, the last one holding what of the point
 * count the others leave. Fails when the file has no chunk table that was
 * read whole, or the table lists no such chunk. */
MORLIX_API morlix_I32 morlix_get_chunk_points(morlix_POINTER pointer, morlix_I64 chunk, morlix_I64* first_point,
                                              morlix_I64* point_count);

/* Moves the reader so that the next read delivers point |index|. A target
 * inside the damaged part of a corrupt chunk fails the seek; the reader then
 * goes on at the next chunk, and the point count moves to its first point,
 * as after a read that fails there. */
MORLIX_API morlix_I32 morlix_seek_point(morlix_POINTER pointer, morlix_I64 index);

/* Reads the next point into the handle's point record. A corrupt chunk fails
 * one read; reading then goes on with the next chunk, and the point count
 * moves to that chunk's first point. Where the chunk table is damaged or
 * missing and nothing locates the next chunk, the read says that "the rest of
 * the file cannot be read" and how many points are lost; there, and where
 * the file ends inside a chunk, the point count moves to the total (a loop
 * that reads until the count reaches it ends) and every later read fails at
 * once with that reason; a seek to an earlier point reads on from there.
 * The warning gives a failure's reason. */
MORLIX_API morlix_I32 morlix_read_point(morlix_POINTER pointer);

/* Reads the next point inside the query rectangle; |is_done| becomes TRUE
 * when there is none left. */
MORLIX_API morlix_I32 morlix_read_inside_point(morlix_POINTER pointer, morlix_BOOL* is_done);

/* Ends reading. The header stays readable. */
MORLIX_API morlix_I32 morlix_close_reader(morlix_POINTER pointer);

/*=== Many points per call ===
 * A point record here is the point as an uncompressed LAS file stores it: the
 * header's point_data_record_length bytes of its point_data_format,
 * little-endian, extra bytes last. Records lie one after another. These calls
 * are for callers that pay for every call, such as other languages. */

/* Reads up to |count| points into |records| (|records_size| bytes) and sets
 * |read| to the records filled; fewer than |count| means no points are left.
 * With |only_inside| it reads as morlix_read_inside_point() does, or, after
 * morlix_query_organised(), as morlix_read_organised_point() does. A failed
 * point fails the call with |read| at the records before it; a later call goes
 * on after it, as morlix_read_point() does. */
MORLIX_API morlix_I32 morlix_read_point_records(morlix_POINTER pointer, morlix_I64 count, morlix_U8* records,
                                                morlix_I64 records_size, morlix_BOOL only_inside,
                                                morlix_I64* read);

/* Writes |count| records from |records| (|records_size| bytes), each through
 * the handle's point record as morlix_write_point() does (or
 * morlix_write_indexed_point() when an index is being built); with
 * |update_inventory| each is tallied first. |written| counts the points
 * written before a failure; plain LAS output goes out in blocks, and a block
 * the output refuses counts none of its points. Refused in compatibility
 * mode. */
MORLIX_API morlix_I32 morlix_write_point_records(morlix_POINTER pointer, morlix_I64 count,
                                                 const morlix_U8* records, morlix_I64 records_size,
                                                 morlix_BOOL update_inventory, morlix_I64* written);

/*=== Caller-supplied input and output ===
 * A reader can take its bytes from the caller's functions instead of a file,
 * and a writer can hand its bytes to them: for files in memory, behind a
 * network or in an object store. Everything else works as with a file:
 * seeking, selective layers, compatibility mode, rectangle queries (with an
 * index supplied the same way), threads. The functions are called on the
 * thread that called the library. The reader asks only for the bytes it
 * needs: the header with its VLRs, the chunk table, and each chunk it
 * decodes, a chunk in one request. */

/* The caller's source of a file's bytes. */
typedef struct morlix_source {
  /* Copies up to |size| bytes from byte |offset| on into |buffer| and returns
   * how many it copied: fewer where the source ends, or when the rest comes
   * later (the library asks again for it); -1 on failure. */
  morlix_I64 (*read)(void* user, morlix_U64 offset, morlix_U64 size, morlix_U8* buffer);
  /* The number of bytes the source holds; -1 when it cannot tell, and then
   * the reader is not opened. Asked once, at opening. */
  morlix_I64 (*size)(void* user);
  void* user; /* passed to both */
} morlix_source_struct;

/* The caller's sink for the bytes a writer writes, which come in blocks of
 * up to 64 KiB. */
typedef struct morlix_sink {
  /* Takes |size| bytes at the sink's position, which then moves past them;
   * returns 0, or 1 when the sink refused them. */
  morlix_I32 (*write)(void* user, const morlix_U8* data, morlix_U64 size);
  /* Moves the position to |offset| (never beyond the bytes written); 0 on
   * success. May be null: the header then keeps the counts and bounds first
   * written (the caller sets them beforehand) and the chunk table is found
   * from the end of the file, as for a stream that cannot seek. */
  morlix_I32 (*seek)(void* user, morlix_U64 offset);
  /* Throws away everything written, for a writer that was cancelled. May
   * be null. */
  void (*discard)(void* user);
  void* user; /* passed to all three */
} morlix_sink_struct;

/* Opens a reader on |source|, as morlix_open_reader() does on a file. With
 * morlix_exploit_spatial_index() requested, |index_source| (may be null)
 * supplies the spatial index. Both are copied; their user pointers must
 * stay valid until the reader is closed. */
MORLIX_API morlix_I32 morlix_open_reader_source(morlix_POINTER pointer, const morlix_source_struct* source,
                                                const morlix_source_struct* index_source,
                                                morlix_BOOL* is_compressed);

/* Opens a reader on the |size| bytes at |data|, with the spatial index in the
 * |index_size| bytes at |index_data| (may be null). The caller keeps both
 * blocks unchanged until the reader is closed. */
MORLIX_API morlix_I32 morlix_open_reader_memory(morlix_POINTER pointer, const morlix_U8* data, morlix_I64 size,
                                                const morlix_U8* index_data, morlix_I64 index_size,
                                                morlix_BOOL* is_compressed);

/* Opens a writer on |sink|, as morlix_open_writer() does on a file. With
 * morlix_create_spatial_index() requested, the index goes to |index_sink| at
 * closing (without one, no index is built). Both are copied; their user
 * pointers must stay valid until the writer is closed. */
MORLIX_API morlix_I32 morlix_open_writer_sink(morlix_POINTER pointer, const morlix_sink_struct* sink,
                                              const morlix_sink_struct* index_sink, morlix_BOOL compress);

/* Opens a writer into a block of memory that grows as points are written;
 * take it with morlix_take_memory() after closing. No index is built. */
MORLIX_API morlix_I32 morlix_open_writer_memory(morlix_POINTER pointer, morlix_BOOL compress);

/* Hands the caller the file that the last writer opened by
 * morlix_open_writer_memory() wrote: |data| and its |size| in bytes. The
 * caller owns the block and releases it with morlix_free_memory(). Fails when
 * there is none (none was written, or it was already taken). */
MORLIX_API morlix_I32 morlix_take_memory(morlix_POINTER pointer, morlix_U8** data, morlix_I64* size);

/* Releases a block given by morlix_take_memory(); null is ignored. Needs no
 * handle. */
MORLIX_API morlix_I32 morlix_free_memory(morlix_U8* data);

/*=== Progress and cancellation ===*/

/* Told the points done and the total of the reader or writer it watches
 * (-1 while a writer's header counts fewer points than it was given);
 * returns TRUE to go on, FALSE to stop. */
typedef morlix_BOOL (*morlix_progress_function)(void* user, morlix_I64 done, morlix_I64 total);

/* Sets the function that the handle's readers and writers report progress
 * to (null for none), allowed in any state. It is called on the caller's
 * thread from within the reading or writing call: at least once per chunk
 * (every 50000 points without chunks), and once with done equal to total at
 * the end: when a reader delivers the last point or a query is done, when
 * a writer is closed. When it returns FALSE the call fails with "cancelled":
 * the reader or writer is closed, a written file is removed, a memory block
 * or a sink (through its discard function) is emptied (a standard library
 * stream keeps what it was given), and no index is written. Closing after a
 * cancellation succeeds; the handle can open the next file. */
MORLIX_API morlix_I32 morlix_set_progress(morlix_POINTER pointer, morlix_progress_function progress, void* user);

/*=== Spatially organised files ===
 * An organised file is an ordinary compressed LAS 1.4 file (every reader
 * decodes all its points) whose chunks of variable size are the nodes of an
 * octree over the points: the root node, level 0, holds a spatially even
 * sample of the root cube, and each node's eight children halve its cube and
 * add detail, down to nodes that hold all their cube's remaining points. A
 * VLR gives the root cube, the sample spacing of level 0 (level L's is
 * spacing / 2^L) and the GPS time range; an EVLR, the hierarchy, gives per
 * node its key, chunk, bytes and point count. A query reads only the chunks
 * of the nodes it needs. docs/organised-files.md gives the layout; the tool's
 * "organise" command builds such files. */

/* The organisation of a file. */
typedef struct morlix_organisation {
  morlix_F64 cube_min_x, cube_min_y, cube_min_z; /* the root cube's lowest corner */
  morlix_F64 cube_size;                          /* the root cube's side */
  morlix_F64 spacing;                            /* the sample spacing of level 0 */
  morlix_F64 gps_time_min, gps_time_max;         /* of all points (0 and 0 without GPS times) */
  morlix_U32 levels;                             /* the deepest node's level + 1 (when reading) */
  morlix_U32 node_count;                         /* (when reading) */
} morlix_organisation_struct;

/* One node of the octree: its cube is cube_min + (x, y, z) * side to
 * cube_min + (x + 1, y + 1, z + 1) * side on each axis, side = cube_size /
 * 2^level. Its points are those of chunk |chunk|. */
typedef struct morlix_node {
  morlix_U32 level, x, y, z;
  morlix_U32 chunk;
  morlix_U64 offset;      /* of the chunk's first byte in the file */
  morlix_U64 size;        /* the chunk's bytes */
  morlix_U64 point_count; /* the node's points */
  morlix_U64 first_point; /* the index of the node's first point in the file */
} morlix_node_struct;

/* Makes the next writer write an organised file: adds the organisation VLR
 * (from the cube, spacing and GPS times of |organisation|) to the handle's
 * header, which must be LAS 1.4 with the points of formats 0-10 (call it after
 * morlix_set_header). The writer must compress with chunks of variable size
 * into an output that can seek; each node's points are written one after
 * another and ended by morlix_end_node(); the nodes are coded on the threads
 * of morlix_set_threads(). Closing the writer appends the hierarchy as the
 * file's last EVLR (after the chunks' checksum record, when one is written). */
MORLIX_API morlix_I32 morlix_set_organisation(morlix_POINTER pointer,
                                              const morlix_organisation_struct* organisation);

/* Ends the node (|level|, |x|, |y|, |z|) of an organised writer: the points
 * written since the last node's end are its points, a chunk of their own.
 * Fails when there are none or the key lies outside the octree. */
MORLIX_API morlix_I32 morlix_end_node(morlix_POINTER pointer, morlix_U32 level, morlix_U32 x, morlix_U32 y,
                                      morlix_U32 z);

/* Tells whether the open reader's file is organised and, when it is, gives
 * its organisation. The hierarchy is read (only its record's bytes) and
 * checked against the chunk table the first time: every chunk must be one
 * node, with the node's bytes and point count; a file where it is not fails
 * with the reason. */
MORLIX_API morlix_I32 morlix_get_organisation(morlix_POINTER pointer, morlix_organisation_struct* organisation,
                                              morlix_BOOL* is_organised);

/* Gives node |index| (0 to node_count - 1, in the order of the hierarchy)
 * of the open reader's organised file. */
MORLIX_API morlix_I32 morlix_get_organised_node(morlix_POINTER pointer, morlix_U32 index, morlix_node_struct* node);

/* Sets a query on the open reader's organised file: the points of the nodes
 * of levels |min_level| to |max_level| whose cubes meet the rectangle (min
 * inclusive, max exclusive), those of them inside it. A viewer asks for
 * levels 0 to the one whose spacing (spacing / 2^level) is the resolution it
 * needs, or for one level after another; levels 0 to one at or beyond the
 * deepest give every point inside the rectangle.
 * |points_in_nodes| receives the points of the chosen nodes (an upper bound
 * of those delivered). Only the chunks of the chosen nodes are read. */
MORLIX_API morlix_I32 morlix_query_organised(morlix_POINTER pointer, morlix_F64 min_x, morlix_F64 min_y,
                                             morlix_F64 max_x, morlix_F64 max_y, morlix_U32 min_level,
                                             morlix_U32 max_level, morlix_I64* points_in_nodes);

/* Reads the next point of the query into the handle's point record, node by
 * node in the order of the file; |is_done| becomes TRUE when there is none
 * left. */
MORLIX_API morlix_I32 morlix_read_organised_point(morlix_POINTER pointer, morlix_BOOL* is_done);

#ifdef __cplusplus
} /* extern "C" */

#include <istream>
#include <ostream>

/*=== C++ only ===
 * A stream whose exceptions() are set fails a reader or writer as one that
 * does not throw: with the functions' status, the stream's state telling
 * what happened; no exception of the stream leaves them. */

/* Opens a writer on the caller's output stream (not owned). With
 * |do_not_write_header| nothing is written before the points. */
MORLIX_API morlix_I32 morlix_open_writer_stream(morlix_POINTER pointer, std::ostream& stream,
                                                morlix_BOOL compress,
                                                morlix_BOOL do_not_write_header);

/* Opens a reader on the caller's input stream (not owned, must seek). While
 * points are read the stream may stand ahead of the point read last, at the
 * end of its chunk: only the reader reads or moves it while it is open. */
MORLIX_API morlix_I32 morlix_open_reader_stream(morlix_POINTER pointer, std::istream& stream,
                                                morlix_BOOL* is_compressed);

/* Builds the compression VLR (54-byte header and payload) that a writer would
 * add for the current header. The buffer stays owned by the handle until it
 * is cleaned or destroyed. */
MORLIX_API morlix_I32 morlix_create_morlix_vlr(morlix_POINTER pointer, morlix_U8** vlr,
                                               morlix_U32* vlr_size);
#endif

#endif /* MORLIX_H_ */
