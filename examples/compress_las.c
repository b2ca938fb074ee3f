/* compress_las: compresses a LAS file into an MRX file and builds the spatial
 * index that rectangle queries use (a ".lax" file beside the output).
 *
 *   compress_las IN.las OUT.mrx
 *
 * Build: cc compress_las.c $(pkg-config --cflags --libs morlix) */
#include <stdio.h>

#include "morlix.h"

/* Prints the handle's message for the failed step and returns 1. */
static int report(morlix_POINTER handle, const char* step) {
  morlix_CHAR* error = NULL;
  morlix_get_error(handle, &error);
  fprintf(stderr, "compress_las: %s: %s\n", step, error != NULL ? error : "");
  return 1;
}

/* LAS 1.4 files may leave the legacy 32-bit count 0 and count in 64 bits. */
static morlix_I64 point_count(const morlix_header_struct* header) {
  if (header->number_of_point_records != 0) return header->number_of_point_records;
  return (morlix_I64)header->extended_number_of_point_records;
}

/* Copies every point of the open |reader| into the open |writer|. */
static int copy_points(morlix_POINTER reader, morlix_POINTER writer, morlix_I64 count) {
  morlix_point_struct* point = NULL;
  morlix_I64 i;
  morlix_get_point_pointer(reader, &point);
  for (i = 0; i < count; i++) {
    if (morlix_read_point(reader)) return report(reader, "reading");
    if (morlix_set_point(writer, point)) return report(writer, "copying a point");
    if (morlix_write_indexed_point(writer)) return report(writer, "writing");
  }
  return 0;
}

static int compress(morlix_POINTER reader, morlix_POINTER writer, const char* in, const char* out) {
  morlix_BOOL compressed = 0;
  morlix_header_struct* header = NULL;
  morlix_I64 count;
  int status;
  if (morlix_open_reader(reader, in, &compressed)) return report(reader, in);
  morlix_get_header_pointer(reader, &header);
  count = point_count(header);
  /* The writer takes a copy of the header, VLRs included. */
  if (morlix_set_header(writer, header) || morlix_create_spatial_index(writer, 1, 0) ||
      morlix_open_writer(writer, out, 1)) {
    status = report(writer, out);
    morlix_close_reader(reader);
    return status;
  }
  status = copy_points(reader, writer, count);
  if (morlix_close_writer(writer) && status == 0) status = report(writer, out);
  if (morlix_close_reader(reader) && status == 0) status = report(reader, in);
  if (status == 0) printf("%lld points compressed into %s\n", (long long)count, out);
  return status;
}

int main(int argc, char** argv) {
  morlix_POINTER reader = NULL;
  morlix_POINTER writer = NULL;
  int status = 1;
  if (argc != 3) {
    fprintf(stderr, "usage: compress_las IN.las OUT.mrx\n");
    return 2;
  }
  if (morlix_create(&reader) == 0 && morlix_create(&writer) == 0) {
    status = compress(reader, writer, argv[1], argv[2]);
  } else {
    fprintf(stderr, "compress_las: cannot create a handle\n");
  }
  if (writer != NULL) morlix_destroy(writer);
  if (reader != NULL) morlix_destroy(reader);
  return status;
}
