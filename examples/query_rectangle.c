/* query_rectangle: reads the points of a LAS or MRX file that lie inside a
 * rectangle. With the spatial index beside the file (as compress_las writes
 * it) only the parts of the file near the rectangle are decoded.
 *
 *   query_rectangle FILE MIN_X MIN_Y MAX_X MAX_Y
 *
 * Build: cc query_rectangle.c $(pkg-config --cflags --libs morlix) */
#include <stdio.h>
#include <stdlib.h>

#include "morlix.h"

static int report(morlix_POINTER handle, const char* step) {
  morlix_CHAR* error = NULL;
  morlix_get_error(handle, &error);
  fprintf(stderr, "query_rectangle: %s: %s\n", step, error != NULL ? error : "");
  return 1;
}

/* Counts the points inside [min_x, max_x) x [min_y, max_y) of the open reader. */
static int count_inside(morlix_POINTER reader, const double rectangle[4], morlix_I64* inside) {
  morlix_BOOL is_empty = 0;
  morlix_BOOL is_done = 0;
  *inside = 0;
  if (morlix_inside_rectangle(reader, rectangle[0], rectangle[1], rectangle[2], rectangle[3], &is_empty)) {
    return report(reader, "setting the rectangle");
  }
  if (is_empty) return 0; /* the rectangle misses the file's bounding box */
  for (;;) {
    if (morlix_read_inside_point(reader, &is_done)) return report(reader, "reading");
    if (is_done) return 0;
    (*inside)++; /* the point is in the handle's point record */
  }
}

static int query(morlix_POINTER reader, const char* file, const double rectangle[4]) {
  morlix_BOOL compressed = 0;
  morlix_BOOL indexed = 0;
  morlix_BOOL appended = 0;
  morlix_header_struct* header = NULL;
  morlix_I64 total;
  morlix_I64 inside = 0;
  int status;
  if (morlix_exploit_spatial_index(reader, 1) || morlix_open_reader(reader, file, &compressed)) {
    return report(reader, file);
  }
  morlix_get_header_pointer(reader, &header);
  total = header->number_of_point_records != 0 ? (morlix_I64)header->number_of_point_records
                                               : (morlix_I64)header->extended_number_of_point_records;
  morlix_has_spatial_index(reader, &indexed, &appended);
  status = count_inside(reader, rectangle, &inside);
  if (morlix_close_reader(reader) && status == 0) status = report(reader, file);
  if (status == 0) {
    printf("%lld of %lld points inside, spatial index %s\n", (long long)inside, (long long)total,
           indexed ? "used" : "not used");
  }
  return status;
}

int main(int argc, char** argv) {
  morlix_POINTER reader = NULL;
  double rectangle[4];
  int i;
  int status;
  if (argc != 6) {
    fprintf(stderr, "usage: query_rectangle FILE MIN_X MIN_Y MAX_X MAX_Y\n");
    return 2;
  }
  for (i = 0; i < 4; i++) rectangle[i] = strtod(argv[2 + i], NULL);
  if (morlix_create(&reader)) {
    fprintf(stderr, "query_rectangle: cannot create a handle\n");
    return 1;
  }
  status = query(reader, argv[1], rectangle);
  morlix_destroy(reader);
  return status;
}
