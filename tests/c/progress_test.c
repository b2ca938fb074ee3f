/* Progress and cancellation from C: a reader and a writer report at least
 * once per chunk and reach the total exactly once, at the end; stopping at
 * any chunk fails the call with "cancelled", leaves no output (no file, an
 * emptied memory block, a discarded sink) and a handle that reads and
 * writes the next file. Takes a directory to write into. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "morlix.h"

#define POINTS 5000
#define CHUNK 500
#define CHUNKS (POINTS / CHUNK)

static int failures = 0;

#define CHECK(condition)                                             \
  do {                                                               \
    if (!(condition)) {                                              \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
      failures++;                                                    \
    }                                                                \
  } while (0)

/* What the progress function saw, and the report at which it stops (-1:
 * never). */
typedef struct {
  int calls;
  int ends; /* calls with done == total */
  morlix_I64 last_done;
  int ordered; /* done never went back */
  int stop_at_call;
} watch_t;

static morlix_BOOL watch(void* user, morlix_I64 done, morlix_I64 total) {
  watch_t* w = (watch_t*)user;
  w->calls++;
  if (done == total) w->ends++;
  if (done < w->last_done) w->ordered = 0;
  w->last_done = done;
  return w->calls != w->stop_at_call;
}

static void reset(watch_t* w, int stop_at_call) {
  memset(w, 0, sizeof(*w));
  w->ordered = 1;
  w->stop_at_call = stop_at_call;
}

static const char* error_of(morlix_POINTER handle) {
  morlix_CHAR* error = NULL;
  morlix_get_error(handle, &error);
  return error;
}

static int file_exists(const char* path) {
  FILE* file = fopen(path, "rb");
  if (file) fclose(file);
  return file != NULL;
}

/* A sink that keeps only whether it was discarded. */
static morlix_I32 sink_write(void* user, const morlix_U8* data, morlix_U64 size) {
  (void)user;
  (void)data;
  (void)size;
  return 0;
}
static void sink_discard(void* user) { *(int*)user = 1; }

enum target { TO_FILE, TO_MEMORY, TO_SINK };

/* Opens a writer of POINTS points in chunks of CHUNK; 0 on success. */
static int open_writer(morlix_POINTER writer, enum target target, const char* path, int* discarded) {
  morlix_header_struct* header = NULL;
  morlix_sink_struct sink = {sink_write, NULL, sink_discard, NULL};
  sink.user = discarded;
  morlix_get_header_pointer(writer, &header);
  header->number_of_point_records = POINTS;
  header->max_x = header->max_y = header->max_z = 100.0;
  if (morlix_set_chunk_size(writer, CHUNK)) return 1;
  switch (target) {
    case TO_FILE: return morlix_open_writer(writer, path, 1);
    case TO_MEMORY: return morlix_open_writer_memory(writer, 1);
    case TO_SINK: return morlix_open_writer_sink(writer, &sink, NULL, 1);
  }
  return 1;
}

/* Writes the points and closes; 0 on success, else 1 with the call failed. */
static int write_points(morlix_POINTER writer) {
  morlix_point_struct* point = NULL;
  int i;
  morlix_get_point_pointer(writer, &point);
  for (i = 0; i < POINTS; i++) {
    point->X = i % 10000;
    point->Y = (i * 7) % 10000;
    point->Z = i % 333;
    point->intensity = (morlix_U16)(i % 1000);
    point->return_number = 1;
    point->number_of_returns = 1;
    if (morlix_write_point(writer)) return 1;
  }
  return morlix_close_writer(writer);
}

static void test_writing(const char* path) {
  watch_t w;
  int discarded = 0, stop, target;
  morlix_POINTER writer = NULL;
  morlix_create(&writer);
  morlix_set_progress(writer, watch, &w);

  reset(&w, -1);
  CHECK(open_writer(writer, TO_FILE, path, &discarded) == 0);
  CHECK(write_points(writer) == 0);
  CHECK(w.calls >= CHUNKS && w.ends == 1 && w.last_done == POINTS && w.ordered);

  /* Stopping at every report, the last one (at closing) too. */
  for (target = TO_FILE; target <= TO_SINK; target++) {
    for (stop = 1; stop <= CHUNKS; stop++) {
      morlix_U8* data = NULL;
      morlix_I64 size = 0;
      remove(path);
      discarded = 0;
      reset(&w, stop);
      CHECK(open_writer(writer, (enum target)target, path, &discarded) == 0);
      CHECK(write_points(writer) == 1);
      CHECK(strcmp(error_of(writer), "cancelled") == 0);
      CHECK(w.calls == stop);
      if (target == TO_FILE) CHECK(!file_exists(path));
      if (target == TO_MEMORY) CHECK(morlix_take_memory(writer, &data, &size) == 1);
      if (target == TO_SINK) CHECK(discarded == 1);
      CHECK(morlix_close_writer(writer) == 0);
    }
  }

  /* The handle writes the file that the reading test reads. */
  reset(&w, -1);
  CHECK(open_writer(writer, TO_FILE, path, &discarded) == 0);
  CHECK(write_points(writer) == 0);
  CHECK(file_exists(path));
  morlix_destroy(writer);
}

/* Reads every point; 0 when all were read, else 1 with the call failed. */
static int read_points(morlix_POINTER reader, const char* path) {
  morlix_BOOL compressed = 0;
  int i;
  if (morlix_open_reader(reader, path, &compressed)) return 2;
  for (i = 0; i < POINTS; i++) {
    if (morlix_read_point(reader)) return 1;
  }
  return morlix_close_reader(reader);
}

static void test_reading(const char* path) {
  watch_t w;
  int stop;
  morlix_POINTER reader = NULL;
  morlix_create(&reader);
  morlix_set_progress(reader, watch, &w);

  reset(&w, -1);
  CHECK(read_points(reader, path) == 0);
  CHECK(w.calls == CHUNKS && w.ends == 1 && w.last_done == POINTS && w.ordered);

  for (stop = 1; stop <= CHUNKS; stop++) {
    morlix_I64 count = -1;
    reset(&w, stop);
    CHECK(read_points(reader, path) == 1);
    CHECK(strcmp(error_of(reader), "cancelled") == 0);
    CHECK(w.calls == stop);
    /* The reader is closed: nothing is open to count. */
    CHECK(morlix_get_point_count(reader, &count) == 1);
    CHECK(morlix_close_reader(reader) == 0);
  }

  /* A rectangle query reports its end once. */
  {
    morlix_BOOL compressed = 0, empty = 1, done = 0;
    reset(&w, -1);
    morlix_exploit_spatial_index(reader, 1);
    CHECK(morlix_open_reader(reader, path, &compressed) == 0);
    CHECK(morlix_inside_rectangle(reader, 0.0, 0.0, 50.0, 50.0, &empty) == 0);
    do {
      CHECK(morlix_read_inside_point(reader, &done) == 0);
    } while (!done);
    CHECK(w.ends == 1 && w.ordered);
    CHECK(morlix_close_reader(reader) == 0);
  }

  reset(&w, -1);
  CHECK(read_points(reader, path) == 0);
  morlix_destroy(reader);
}

int main(int argc, char** argv) {
  char path[4096];
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  snprintf(path, sizeof path, "%s/progress.mrx", argv[1]);
  test_writing(path);
  test_reading(path);
  remove(path);
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}
