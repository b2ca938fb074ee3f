/* read_loop: the plain C reading loop that the Python reader is measured
 * against: every point of a file through morlix_read_point, touching the
 * fields a caller would use. Prints "<points> <seconds>".
 *
 *   read_loop FILE */
#define _POSIX_C_SOURCE 199309L /* clock_gettime */
#include <stdio.h>
#include <time.h>

#include "morlix.h"

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

int main(int argc, char** argv) {
  morlix_POINTER reader = NULL;
  morlix_BOOL compressed = 0;
  morlix_header_struct* header = NULL;
  morlix_point_struct* point = NULL;
  morlix_I64 count, i;
  double start, sum = 0;
  if (argc != 2 || morlix_create(&reader)) return 2;
  start = now();
  if (morlix_open_reader(reader, argv[1], &compressed)) return 1;
  morlix_get_header_pointer(reader, &header);
  morlix_get_point_pointer(reader, &point);
  count = header->number_of_point_records ? (morlix_I64)header->number_of_point_records
                                          : (morlix_I64)header->extended_number_of_point_records;
  for (i = 0; i < count; i++) {
    if (morlix_read_point(reader)) return 1;
    sum += point->X + point->Y + point->Z + point->gps_time + point->classification;
  }
  morlix_close_reader(reader);
  printf("%lld %.6f\n", (long long)count, now() - start);
  morlix_destroy(reader);
  return sum == 0.5 ? 3 : 0; /* keeps the sum alive */
}
