// The differential driver: for each seed it makes random point records of a
// random point format (extremes included), compresses and stores them in
// every way the interface offers, reads them back in every way, damages the
// compressed bytes, and prints one line of figures per way. Built against
// two versions of the library, it shows in the lines that differ where the
// two disagree; lines beginning "MISMATCH" are disagreements of one build
// with itself (ways that must give the same points or bytes).
//
//   differential_driver FIRST_SEED SEEDS [damage_variants]
//
// DIFFERENTIAL_KEEP=DIR keeps each seed's plain and compressed files in DIR.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "morlix.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Random = std::mt19937_64;

// Record length of each point format, 0 to 10, without extra bytes. The offsets MakeCase steps
// through must add up to these: format 10 takes 22 bytes of fixed fields, 8 of GPS time, 6 of
// colour, 2 of infrared and 29 of wave packet, 67 in all.
const uint16_t kBaseSizes[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};

// Folds the bytes in one at a time with an exclusive or and a multiplication modulo 2^64, so their
// order counts. An earlier result passed as h continues that hash, and an empty input returns h
// unchanged.
uint64_t Hash(const uint8_t* data, size_t size, uint64_t h = 1469598103934665603ull) {
  for (size_t i = 0; i < size; i++) h = (h ^ data[i]) * 1099511628211ull;
  return h;
}
uint64_t Hash(const Bytes& b) { return Hash(b.data(), b.size()); }

// How the values of one field run from point to point.
enum class Run { kConstant, kRandom, kWalk, kExtremes, kCount };

// The state of one field across the points of a case. The value is kept at the full 64 bits and
// cut to the field's width only when Next returns it.
struct FieldRun {
  Run run;
  uint64_t value;
};

// Advances the run by one point and returns its value in the low bits. The width must be 1 to 64;
// 64 has its own branch because shifting a 64-bit value by 64 is undefined.
uint64_t Next(FieldRun& f, Random& r, int bits) {
  const uint64_t mask = bits == 64 ? ~0ull : (1ull << bits) - 1;
  switch (f.run) {
    case Run::kConstant:
      break;
    case Run::kRandom:
      f.value = r();
      break;
    case Run::kWalk:
      // The subtraction is unsigned, so the step is -16 to 16 modulo 2^64, and the mask brings it
      // into the field: a 16-bit field at 5 that steps by -16 returns 65525.
      f.value += (r() % 33) - 16;  // wraps at the field's width
      break;
    case Run::kExtremes: {
      // The limits of the field read as unsigned and as signed, with neighbours. For 8 bits the
      // mask is 255 and top is 127, which gives 0, 255, 127, 128, 1 and 254.
      const uint64_t top = mask >> 1;
      const uint64_t choices[] = {0, mask, top, top + 1, 1, mask - 1};
      f.value = choices[r() % 6];
      break;
    }
    default:
      break;
  }
  return f.value & mask;
}

// A braced list evaluates its parts from left to right, so the first draw picks the kind of run
// and the second its start value. A call with parentheses would leave that order to the compiler,
// and one seed could then make different cases in two builds.
FieldRun NewRun(Random& r) { return FieldRun{static_cast<Run>(r() % static_cast<int>(Run::kCount)), r()}; }

// GPS times: a steady clock, jumps, repeats and bit patterns of NaNs,
// infinities, denormals and negative zero.
uint64_t NextGps(FieldRun& f, Random& r, double& clock) {
  const uint64_t odd[] = {0x7FF8000000000001ull, 0xFFF8000000000000ull, 0x7FF0000000000000ull,
                          0x0000000000000001ull, 0x8000000000000000ull, 0x7FEFFFFFFFFFFFFFull};
  // Three of the runs return here without touching the clock; only a walk goes on to move it.
  if (f.run == Run::kExtremes) return odd[r() % 6];
  if (f.run == Run::kRandom) return r();
  if (f.run == Run::kConstant) return f.value;
  // Of ten equally likely picks, six advance the clock by 0.00001, one jumps ahead by up to
  // 999999, one goes back by up to 999, and the last two leave it alone, which repeats the
  // previous time.
  const int pick = static_cast<int>(r() % 10);
  if (pick < 6) clock += 0.00001;
  else if (pick == 6) clock += static_cast<double>(r() % 1000000);
  else if (pick == 7) clock -= static_cast<double>(r() % 1000);
  uint64_t bits;
  // The bits are copied, not converted, so that Put stores the double exactly as it stands in
  // memory.
  std::memcpy(&bits, &clock, 8);
  return bits;
}

// Stores the low bytes of v with the least significant first, whatever the machine's own order:
// 0x0102 in two bytes becomes 02 01. Higher bytes are dropped, which is how signed values come out
// in two's complement.
void Put(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Everything one seed decides: the shape of the file, how it is to be written, and the raw records
// that each way of reading is compared with.
struct Case {
  uint64_t seed;
  int format;
  int extra;
  uint16_t record_length;
  int points;
  uint32_t chunk_size;  // 0xFFFFFFFF: chunks of variable size
  // Ascending indexes of the points that begin a new chunk, each from 1 to points - 1, so no chunk
  // is empty. The list stays empty for chunks of a fixed size.
  std::vector<int> chunk_ends;
  bool checksums;
  bool compatibility;
  int minor;
  // The records end to end in the file's own layout, points times record_length bytes.
  Bytes records;
};

// Draws the whole case from one generator in a fixed order. A draw added, removed or moved changes
// all that follows it for the same seed, so lines of two builds can be compared only if both were
// made with the same sequence of draws here.
Case MakeCase(uint64_t seed) {
  Random r(seed);
  Case c;
  c.seed = seed;
  c.format = static_cast<int>(r() % 11);
  const int extras[] = {0, 0, 1, 2, 3, 4, 7, 8, 16, 17, 33};
  c.extra = extras[r() % 11];
  c.record_length = static_cast<uint16_t>(kBaseSizes[c.format] + c.extra);
  const int counts[] = {1, 2, 3, 17, 100, 999, 1000, 2500, 5001};
  c.points = counts[r() % 9];
  // One case in four trades the listed count for any from 1 to 6000, so that ends of chunks also
  // fall at uneven places. The count is never zero, and later code divides by it.
  if (r() % 4 == 0) c.points = static_cast<int>(1 + r() % 6000);
  const uint32_t chunks[] = {1, 2, 3, 7, 64, 1000, 50000, 0xFFFFFFFFu};
  c.chunk_size = chunks[r() % 8];
  // Keeps down the number of chunks in long cases: 5001 points make 2501 chunks of two instead of
  // 5001 of one.
  if (c.chunk_size == 1 && c.points > 1500) c.chunk_size = 2;
  if (c.chunk_size == 0xFFFFFFFFu) {
    // Each index becomes a boundary with a chance of one in 200, and the indexes 1 to 4 get a
    // second chance of one in two, so many cases begin with chunks of very few points.
    for (int i = 1; i < c.points; i++)
      if (r() % 200 == 0 || (i < 5 && r() % 2 == 0)) c.chunk_ends.push_back(i);
  }
  c.checksums = r() % 3 != 0;
  // Only formats 6 to 10 can ask for compatibility mode. The draw is skipped for the others, so
  // the sequence of draws depends on the format.
  c.compatibility = c.format >= 6 && r() % 4 == 0;
  // Formats 6 to 10 need LAS 1.4, and 4 and 5 need at least 1.3 and get 1.3 or 1.4. The rest get
  // 1.2, 1.3 or 1.4.
  c.minor = c.format >= 6 ? 4 : c.format >= 4 ? 3 + static_cast<int>(r() % 2) : 2 + static_cast<int>(r() % 3);

  // One run for each field: slots 0 to 21 serve the fixed fields and 22 to 39 the extra bytes. All
  // are started whatever the format is, so the number of draws up to the clock does not depend on
  // which fields exist.
  FieldRun runs[40];
  for (FieldRun& f : runs) f = NewRun(r);
  double clock = static_cast<double>(r() % 1000000);
  const bool las14 = c.format >= 6;
  c.records.assign(static_cast<size_t>(c.points) * c.record_length, 0);
  for (int i = 0; i < c.points; i++) {
    uint8_t* p = c.records.data() + static_cast<size_t>(i) * c.record_length;
    for (int k = 0; k < 3; k++) Put(p + 4 * k, Next(runs[k], r, 32), 4);
    Put(p + 12, Next(runs[3], r, 16), 2);
    // The two layouts part after byte 14: formats 6 to 10 have a 16-bit scan angle and put the GPS
    // time at 22 instead of 20.
    size_t gps_at;
    if (!las14) {
      p[14] = static_cast<uint8_t>(Next(runs[4], r, 8));
      p[15] = static_cast<uint8_t>(Next(runs[5], r, 8));
      p[16] = static_cast<uint8_t>(Next(runs[6], r, 8));
      p[17] = static_cast<uint8_t>(Next(runs[7], r, 8));
      Put(p + 18, Next(runs[8], r, 16), 2);
      gps_at = 20;
    } else {
      p[14] = static_cast<uint8_t>(Next(runs[4], r, 8));
      p[15] = static_cast<uint8_t>(Next(runs[5], r, 8));
      p[16] = static_cast<uint8_t>(Next(runs[6], r, 8));
      p[17] = static_cast<uint8_t>(Next(runs[7], r, 8));
      Put(p + 18, Next(runs[8], r, 16), 2);
      Put(p + 20, Next(runs[9], r, 16), 2);
      gps_at = 22;
    }
    const bool has_gps = c.format == 1 || c.format >= 3;
    // From here on, at is the offset of the next optional field. Each block below writes its field
    // and moves it along, so the blocks must stay in the order of the record layout.
    size_t at = has_gps ? gps_at + 8 : gps_at;
    if (has_gps) Put(p + gps_at, NextGps(runs[10], r, clock), 8);
    const bool rgb = c.format == 2 || c.format == 3 || c.format == 5 || c.format == 7 || c.format == 8 ||
                     c.format == 10;
    const bool nir = c.format == 8 || c.format == 10;
    const bool wave = c.format == 4 || c.format == 5 || c.format == 9 || c.format == 10;
    if (rgb) {
      for (int k = 0; k < 3; k++) Put(p + at + 2 * k, Next(runs[11 + k], r, 16), 2);
      at += 6;
    }
    if (nir) {
      Put(p + at, Next(runs[14], r, 16), 2);
      at += 2;
    }
    if (wave) {
      // The wave packet takes 29 bytes: 1 of descriptor index, 8 of offset, 4 of size, 4 of return
      // location and three 4-byte floats, which get arbitrary bit patterns here.
      p[at] = static_cast<uint8_t>(Next(runs[15], r, 8));
      Put(p + at + 1, Next(runs[16], r, 64), 8);
      Put(p + at + 9, Next(runs[17], r, 32), 4);
      Put(p + at + 13, Next(runs[18], r, 32), 4);
      for (int k = 0; k < 3; k++) Put(p + at + 17 + 4 * k, Next(runs[19 + k], r, 32), 4);
      at += 29;
    }
    // Only 18 runs serve the extra bytes, so byte 18 uses the run of byte 0 again and moves it a
    // second time within the point. Adding k keeps bytes apart whose runs hold the same value.
    for (int k = 0; k < c.extra; k++) p[at + k] = static_cast<uint8_t>(Next(runs[22 + k % 18], r, 8) + k);
  }
  return c;
}

// Copies the handle's message into a string, so it must be called before the handle is destroyed.
// A missing message becomes an empty string.
std::string Error(morlix_POINTER h) {
  char* e = nullptr;
  morlix_get_error(h, &e);
  return e ? e : "";
}

// Must run before the writer is opened. The library's calls return nonzero on failure, while the
// helpers here return true on success, hence the negations throughout.
bool SetHeader(morlix_POINTER h, const Case& c) {
  morlix_header_struct* header = nullptr;
  if (morlix_get_header_pointer(h, &header)) return false;
  header->version_minor = static_cast<uint8_t>(c.minor);
  // Minor version 2 keeps the header size the handle came with. The points follow the header
  // directly, so the offset below has to be set after the size.
  if (c.minor == 4) header->header_size = 375;
  else if (c.minor == 3) header->header_size = 235;
  header->offset_to_point_data = header->header_size;
  header->x_scale_factor = header->y_scale_factor = header->z_scale_factor = 0.01;
  if (morlix_set_point_type_and_size(h, static_cast<uint8_t>(c.format), c.record_length)) return false;
  morlix_request_chunk_checksums(h, c.checksums ? 1 : 0);
  if (c.compatibility) morlix_request_compatibility_mode(h, 1);
  return true;
}

// The process id keeps drivers that run side by side apart. Within one process the same name gives
// the same path, so each user has to be done with its file before the next one writes it.
std::string TempPath(const char* what) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/differential-" + std::to_string(getpid()) + "-" + what;
}

bool SaveFile(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The file is closed first, even after a short write. A failing close also counts, since
  // buffered bytes may reach the disk only then.
  return std::fclose(f) == 0 && ok;
}

// A file that cannot be opened comes back empty, just as an empty one does. The callers notice it
// when they compare the bytes with those they expect.
Bytes LoadFile(const std::string& path) {
  Bytes bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

// Opens the writer |h| into memory, or into the file |path| when not empty.
bool OpenWriter(morlix_POINTER h, bool compress, const std::string& path) {
  return path.empty() ? !morlix_open_writer_memory(h, compress) : !morlix_open_writer(h, path.c_str(), compress);
}

// Closes the writer |h| and takes the file it wrote (from |path| when
// not empty).
bool Finish(morlix_POINTER h, bool ok, Bytes& out, std::string& why, const std::string& path) {
  // The writer is closed only if all went well so far, and its output is taken only after that,
  // since closing completes the file. A reason the caller already noted is kept in favour of the
  // handle's message.
  if (ok) ok = !morlix_close_writer(h);
  if (!ok && why.empty()) why = Error(h);
  uint8_t* data = nullptr;
  morlix_I64 size = 0;
  if (ok && !path.empty()) {
    out = LoadFile(path);
    std::remove(path.c_str());
  } else if (ok && !morlix_take_memory(h, &data, &size)) {
    // The buffer belongs to the library, so it is copied and given back through the library's own
    // function.
    out.assign(data, data + size);
    morlix_free_memory(data);
  }
  // The handle is destroyed on success and on failure alike, so callers must not use it after this
  // call.
  morlix_destroy(h);
  return ok;
}

// Writes the case's records into memory in blocks of records, ending
// variable chunks where the case says.
bool Write(const Case& c, bool compress, uint32_t threads, Bytes& out, std::string& why,
           const std::string& path = "") {
  morlix_POINTER h = nullptr;
  morlix_create(&h);
  // Header, chunk size and threads have to be set before the writer opens. The chain stops at the
  // first failure, and the handle still holds that message when Finish asks for it.
  bool ok = SetHeader(h, c) && !morlix_set_chunk_size(h, compress ? c.chunk_size : 50000) &&
            !morlix_set_threads(h, threads) && OpenWriter(h, compress, path);
  size_t next_end = 0;
  for (int i = 0; ok && i < c.points;) {
    int end = c.points;
    // With variable chunks a block runs up to the next boundary, otherwise it holds all the
    // points. For 100 points and boundaries 3 and 40 the blocks are 0 to 2, 3 to 39 and 40 to 99.
    if (compress && c.chunk_size == 0xFFFFFFFFu && next_end < c.chunk_ends.size()) end = c.chunk_ends[next_end];
    const uint8_t* first = c.records.data() + static_cast<size_t>(i) * c.record_length;
    morlix_I64 written = 0;
    ok = !morlix_write_point_records(h, end - i, first, static_cast<morlix_I64>(end - i) * c.record_length, 1,
                                     &written);
    i = end;
    // The block after the last boundary gets no explicit end; closing the writer finishes that
    // chunk.
    if (ok && compress && c.chunk_size == 0xFFFFFFFFu && next_end < c.chunk_ends.size()) {
      ok = !morlix_end_chunk(h);
      next_end++;
    }
  }
  return Finish(h, ok, out, why, path);
}

// Turns a point into bytes field by field, because the struct itself holds a pointer and possibly
// padding, which differ between equal points. A point takes 74 bytes plus its extra bytes.
void AppendPoint(Bytes& b, const morlix_point_struct& p) {
  auto put = [&b](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(static_cast<uint32_t>(p.X), 4);
  put(static_cast<uint32_t>(p.Y), 4);
  put(static_cast<uint32_t>(p.Z), 4);
  put(p.intensity, 2);
  put(p.return_number | p.number_of_returns << 3 | p.scan_direction_flag << 6 | p.edge_of_flight_line << 7, 1);
  put(p.classification | p.synthetic_flag << 5 | p.keypoint_flag << 6 | p.withheld_flag << 7, 1);
  put(static_cast<uint8_t>(p.scan_angle_rank), 1);
  put(p.user_data, 1);
  put(p.point_source_ID, 2);
  put(static_cast<uint16_t>(p.extended_scan_angle), 2);
  put(p.extended_point_type | p.extended_scanner_channel << 2 | p.extended_classification_flags << 4, 1);
  put(p.extended_classification, 1);
  put(p.extended_return_number | p.extended_number_of_returns << 4, 1);
  // Compared as bits, a NaN equals itself and negative zero differs from zero, which a comparison
  // of doubles would get wrong in both cases.
  uint64_t gps;
  std::memcpy(&gps, &p.gps_time, 8);
  put(gps, 8);
  for (int i = 0; i < 4; i++) put(p.rgb[i], 2);
  b.insert(b.end(), p.wave_packet, p.wave_packet + 29);
  put(static_cast<uint32_t>(p.num_extra_bytes), 4);
  if (p.num_extra_bytes > 0 && p.extra_bytes) b.insert(b.end(), p.extra_bytes, p.extra_bytes + p.num_extra_bytes);
}

// Reports and returns, and the run goes on. The exit status does not change either, so the printed
// lines have to be searched for the word.
void Mismatch(const Case& c, const char* what) {
  std::printf("MISMATCH seed=%" PRIu64 " format=%d %s\n", c.seed, c.format, what);
}

// The outcome of one pass over a file. If opened is false, the points, failures and checksum state
// keep their empty defaults.
struct Reading {
  bool opened = false;
  std::string open_error;
  Bytes points;          // every point as read, or the records
  std::string failures;  // the reads that failed: index and point count after
  bool checksums_whole = false;  // the file carries a whole record of chunk checksums
  std::string open_warning;
};

// The 32-bit count is used when it is set. LAS 1.4 files with formats 6 to 10 leave it at zero and
// carry the 64-bit one.
morlix_I64 PointCount(morlix_POINTER h) {
  morlix_header_struct* header = nullptr;
  morlix_get_header_pointer(h, &header);
  return header->number_of_point_records ? header->number_of_point_records
                                         : static_cast<morlix_I64>(header->extended_number_of_point_records);
}

// Where a reader takes the file's bytes from: memory (one window holding
// all), a file on disk, or the caller's source handing them out in short
// pieces, so that records and chunks straddle the reader's windows.
enum class Medium { kMemory, kFile, kShortSource };

// The file is only pointed to, so it must outlive the reader that draws on this source.
struct ShortSource {
  const Bytes* file;
  Random random;
};

morlix_I64 ReadShort(void* user, morlix_U64 offset, morlix_U64 size, morlix_U8* buffer) {
  ShortSource& source = *static_cast<ShortSource*>(user);
  if (offset >= source.file->size()) return 0;
  morlix_U64 n = std::min<morlix_U64>(size, source.file->size() - offset);
  // At least one byte is handed out before the end, so that zero is left to mean the end of the
  // file. With 1000 bytes left, a request for 65536 gives from 1 to 1000.
  n = std::min<morlix_U64>(n, 1 + source.random() % 3000);
  std::memcpy(buffer, source.file->data() + offset, n);
  return static_cast<morlix_I64>(n);
}

morlix_I64 SourceSize(void* user) { return static_cast<morlix_I64>(static_cast<ShortSource*>(user)->file->size()); }

// Returns nonzero on failure, as the library does. The source is used for the short pieces only
// and must live as long as the reader.
int OpenReader(morlix_POINTER h, const Bytes& file, Medium medium, ShortSource& source) {
  morlix_BOOL compressed = 0;
  if (medium == Medium::kMemory)
    return morlix_open_reader_memory(h, file.data(), static_cast<morlix_I64>(file.size()), nullptr, 0, &compressed);
  if (medium == Medium::kFile) {
    const std::string path = TempPath("read.las");
    if (!SaveFile(path, file)) return 1;
    const int failed = morlix_open_reader(h, path.c_str(), &compressed);
    std::remove(path.c_str());  // the open reader keeps it
    return failed;
  }
  morlix_source_struct s{&ReadShort, &SourceSize, &source};
  return morlix_open_reader_source(h, &s, nullptr, &compressed);
}

// Reads every point of |file|, one at a time, or in blocks of |block|
// records, with |threads| and the layer |mask|.
Reading Read(const Bytes& file, uint32_t threads, uint32_t mask, int block, bool compat_request,
             Medium medium = Medium::kMemory) {
  // Point reads fill the result with AppendPoint's bytes and block reads with raw records. The two
  // forms cannot be compared with each other: the first goes against another point read, the
  // second against the case's records.
  Reading result;
  morlix_POINTER h = nullptr;
  morlix_create(&h);
  morlix_set_threads(h, threads);
  morlix_decompress_selective(h, mask);
  if (compat_request) morlix_request_compatibility_mode(h, 1);
  // Seeded from the file's size, so the same file is cut into the same pieces in every run.
  ShortSource source{&file, Random(file.size())};
  if (OpenReader(h, file, medium, source)) {
    result.open_error = Error(h);
    morlix_destroy(h);
    return result;
  }
  result.opened = true;
  char* warning = nullptr;
  morlix_get_warning(h, &warning);
  result.open_warning = warning ? warning : "";
  morlix_BOOL present = 0, whole = 0;
  result.checksums_whole = !morlix_has_chunk_checksums(h, &present, &whole) && present && whole;
  const morlix_I64 count = PointCount(h);
  morlix_point_struct* point = nullptr;
  morlix_get_point_pointer(h, &point);
  morlix_header_struct* header = nullptr;
  morlix_get_header_pointer(h, &header);
  const size_t length = header->point_data_record_length;
  // A damaged file may claim any count: read at most a bounded number.
  const morlix_I64 limit = count < 20000 ? count : 20000;
  if (block == 0) {
    for (morlix_I64 i = 0; i < limit; i++) {
      if (morlix_read_point(h)) {
        morlix_I64 now = -1;
        morlix_get_point_count(h, &now);
        result.failures += " " + std::to_string(i) + ">" + std::to_string(now);
        // A failed read may have moved the reader ahead. If point 120 fails and the count then
        // stands at 150, i becomes 149 and the loop goes on at 150; if the reader did not move
        // ahead, the loop still goes on to the next index.
        if (now > i) i = now - 1;
        continue;
      }
      AppendPoint(result.points, *point);
    }
  } else {
    Bytes chunk(static_cast<size_t>(block) * length);
    // The cap on calls ends the loop even if the reader keeps succeeding without making progress.
    for (morlix_I64 done = 0, calls = 0; done < limit && calls < limit + 10; calls++) {
      morlix_I64 read = 0;
      const morlix_I64 want = limit - done < block ? limit - done : block;
      const int failed = morlix_read_point_records(h, want, chunk.data(), static_cast<morlix_I64>(chunk.size()), 0, &read);
      // The count has to be checked before it serves as a length for copying out of the buffer.
      if (read < 0 || read > want) {
        result.failures += " bad-read-count";
        break;
      }
      // Records delivered before a failure are kept, so this comes ahead of the test for it.
      result.points.insert(result.points.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(read * length));
      done += read;
      if (failed) {
        morlix_I64 now = -1;
        morlix_get_point_count(h, &now);
        result.failures += " " + std::to_string(done) + ">" + std::to_string(now);
        done = now > done ? now : done + 1;
      } else if (read < want) {
        // Fewer records than asked for, without an error, are taken as the end of the points.
        break;
      }
    }
  }
  morlix_close_reader(h);
  morlix_destroy(h);
  return result;
}

morlix_BOOL GoOn(void* user, morlix_I64 /*done*/, morlix_I64 /*total*/) {
  ++*static_cast<int*>(user);
  return 1;
}

// Reads |file| with point reads, block reads and seeks mixed at random, a
// progress function watching: each point must be the one reading in order
// gives at its index (|points|, |point_size| bytes each), each record the
// case's record.
void MixedReads(const Case& c, const Bytes& file, const Bytes& points, uint32_t threads, Random& r, const char* what) {
  morlix_POINTER h = nullptr;
  morlix_create(&h);
  morlix_set_threads(h, threads);
  int reports = 0;
  // The library gets the address of a local counter, which lives until the handle is destroyed at
  // the end.
  morlix_set_progress(h, &GoOn, &reports);
  morlix_BOOL compressed = 0;
  if (morlix_open_reader_memory(h, file.data(), static_cast<morlix_I64>(file.size()), nullptr, 0, &compressed)) {
    Mismatch(c, (std::string(what) + ": mixed reads cannot open").c_str());
    morlix_destroy(h);
    return;
  }
  morlix_point_struct* point = nullptr;
  morlix_get_point_pointer(h, &point);
  // All points of a case serialize to the same length, so this division gives the place of any
  // point. It needs a complete reading in order.
  const size_t point_size = points.size() / static_cast<size_t>(c.points);
  Bytes records(static_cast<size_t>(c.record_length) * 200);
  bool same = true;
  for (int step = 0; step < 40 && same; step++) {
    // The position is asked for anew at each step, because the step before may have read or
    // sought. At the end of the points a run of point reads does nothing, and a block read must
    // succeed with zero records.
    morlix_I64 at = 0;
    morlix_get_point_count(h, &at);
    const int action = static_cast<int>(r() % 3);
    if (action == 0) {
      for (int k = 0, n = static_cast<int>(1 + r() % 120); k < n && at < c.points; k++, at++) {
        Bytes one;
        if (morlix_read_point(h)) {
          same = false;
          break;
        }
        AppendPoint(one, *point);
        same = same && std::equal(one.begin(), one.end(), points.begin() + static_cast<std::ptrdiff_t>(at * point_size));
      }
    } else if (action == 1) {
      morlix_I64 read = 0;
      const morlix_I64 want = static_cast<morlix_I64>(1 + r() % 200);
      if (morlix_read_point_records(h, want, records.data(), static_cast<morlix_I64>(records.size()), 0, &read) ||
          read != std::min<morlix_I64>(want, c.points - at)) {
        same = false;
        break;
      }
      same = std::equal(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(read * c.record_length),
                        c.records.begin() + static_cast<std::ptrdiff_t>(at * c.record_length));
    } else {
      // Only the call's success is tested here. Where the seek landed shows in the next step that
      // reads, which compares the data at the reported position.
      same = !morlix_seek_point(h, static_cast<morlix_I64>(r() % static_cast<uint64_t>(c.points)));
    }
  }
  if (!same) Mismatch(c, (std::string(what) + ": mixed reads and seeks differ from reading in order").c_str());
  morlix_close_reader(h);
  morlix_destroy(h);
}

// Seeks to random points, reading a few after each.
std::string Seeks(const Bytes& file, const Case& c, Random& r, uint32_t threads, uint64_t& hash) {
  morlix_POINTER h = nullptr;
  morlix_create(&h);
  morlix_set_threads(h, threads);
  morlix_BOOL compressed = 0;
  std::string log;
  if (morlix_open_reader_memory(h, file.data(), static_cast<morlix_I64>(file.size()), nullptr, 0, &compressed)) {
    morlix_destroy(h);
    return "open-failed";
  }
  morlix_point_struct* point = nullptr;
  morlix_get_point_pointer(h, &point);
  Bytes points;
  for (int s = 0; s < 24; s++) {
    morlix_I64 target = static_cast<morlix_I64>(r() % static_cast<uint64_t>(c.points));
    // Every fifth target moves to the first point of its chunk, or with an odd s to the point
    // before it: with chunks of 1000, 2345 becomes 2000 for s = 0 and 1999 for s = 5. In the first
    // chunk the latter gives -1, which the next line raises to 0.
    if (s % 5 == 0 && c.chunk_size < 0xFFFFFFFFu) target = (target / c.chunk_size) * c.chunk_size - (s % 2);
    if (target < 0) target = 0;
    // Failures are not judged here but go into the log with their target, where two builds can be
    // compared.
    if (morlix_seek_point(h, target)) log += " seek" + std::to_string(target) + "-failed";
    for (int k = 0; k < 3; k++) {
      if (morlix_read_point(h)) {
        log += " read-after" + std::to_string(target) + "+" + std::to_string(k) + "-failed";
        break;
      }
      AppendPoint(points, *point);
    }
  }
  morlix_close_reader(h);
  morlix_destroy(h);
  hash = Hash(points);
  return log;
}


// No optional layer, single layers, and a few combinations. The masked results are printed in this
// order on one line, so a changed entry changes that line for each case that prints it.
const uint32_t kMasks[] = {0,
                           MORLIX_DECOMPRESS_Z,
                           MORLIX_DECOMPRESS_CLASSIFICATION,
                           MORLIX_DECOMPRESS_FLAGS,
                           MORLIX_DECOMPRESS_INTENSITY,
                           MORLIX_DECOMPRESS_SCAN_ANGLE,
                           MORLIX_DECOMPRESS_USER_DATA,
                           MORLIX_DECOMPRESS_POINT_SOURCE,
                           MORLIX_DECOMPRESS_GPS_TIME,
                           MORLIX_DECOMPRESS_RGB,
                           MORLIX_DECOMPRESS_NIR,
                           MORLIX_DECOMPRESS_WAVEPACKET,
                           MORLIX_DECOMPRESS_EXTRA_BYTE(0),
                           MORLIX_DECOMPRESS_EXTRA_BYTE(3) | MORLIX_DECOMPRESS_Z,
                           MORLIX_DECOMPRESS_EXTRA_BYTES,
                           MORLIX_DECOMPRESS_ALL & ~MORLIX_DECOMPRESS_GPS_TIME};

// The plain file of the case, written in blocks.
bool PlainFile(const Case& c, Bytes& plain, std::string& why) {
  // The plain file is the reference for the later comparisons, so it always holds the case's own
  // format, even if the case asks for compatibility mode.
  Case plain_case = c;
  plain_case.compatibility = false;
  return Write(plain_case, false, 1, plain, why);
}

// Copies |from| into the point of |h|; its extra bytes go first in the
// point's own, which in compatibility mode holds the LAS 1.4 fields after
// them.
bool CopyPoint(const morlix_point_struct& from, morlix_POINTER h, bool legacy) {
  morlix_point_struct* to = nullptr;
  morlix_get_point_pointer(h, &to);
  if (from.num_extra_bytes > to->num_extra_bytes) return false;
  // The assignment below overwrites the whole struct, including the pointer to the extra bytes.
  // The writer's own pointer and count are saved and put back, or its point would refer to the
  // reader's memory.
  morlix_U8* extra = to->extra_bytes;
  const morlix_I32 count = to->num_extra_bytes;
  *to = from;
  to->extra_bytes = extra;
  to->num_extra_bytes = count;
  if (from.num_extra_bytes > 0) std::memcpy(extra, from.extra_bytes, static_cast<size_t>(from.num_extra_bytes));
  // A caller may hand LAS 1.4 points with the legacy fields as theirs.
  if (legacy) to->extended_point_type = 0;
  return true;
}

// Writes the points of the plain file one at a time, through a reader
// whose point the writer copies (compatibility mode takes no blocks).
bool WriteFromReader(const Case& c, const Bytes& plain, bool compress, uint32_t threads, Bytes& out,
                     std::string& why, const std::string& path = "", bool legacy = false) {
  morlix_POINTER in = nullptr, h = nullptr;
  morlix_create(&in);
  morlix_create(&h);
  morlix_BOOL compressed = 0;
  bool ok = !morlix_open_reader_memory(in, plain.data(), static_cast<morlix_I64>(plain.size()), nullptr, 0, &compressed);
  ok = ok && SetHeader(h, c) && !morlix_set_chunk_size(h, compress ? c.chunk_size : 50000) &&
       !morlix_set_threads(h, threads) && OpenWriter(h, compress, path);
  morlix_point_struct* from = nullptr;
  morlix_get_point_pointer(in, &from);
  size_t next_end = 0;
  for (int i = 0; ok && i < c.points; i++) {
    // The chunk ends before the point at the boundary is written, which is the same place where
    // Write ends it after a block. Both ways must give the same bytes.
    if (compress && c.chunk_size == 0xFFFFFFFFu && next_end < c.chunk_ends.size() && c.chunk_ends[next_end] == i) {
      ok = !morlix_end_chunk(h);
      next_end++;
    }
    ok = ok && !morlix_read_point(in) && CopyPoint(*from, h, legacy) && !morlix_update_inventory(h) && !morlix_write_point(h);
  }
  // Either handle may have caused the failure, so both messages are noted, and this has to happen
  // before the reader is destroyed.
  if (!ok) why = Error(h) + "/" + Error(in);
  morlix_close_reader(in);
  morlix_destroy(in);
  return Finish(h, ok, out, why, path);
}

// Damages the compressed |file| in |variants| ways, flipped bits or a cut,
// and reads what is left in three ways. A file with chunk checksums must
// report every change to its points: points that differ from |original|
// without a failed read are a fault.
void Damage(const Case& c, const Bytes& file, int variants, Random& r) {
  // Read without a request for compatibility mode, just like the damaged copies below, so that the
  // points are compared in the same form.
  const Bytes original = Read(file, 1, MORLIX_DECOMPRESS_ALL, 0, false).points;
  morlix_POINTER h = nullptr;
  morlix_create(&h);
  morlix_BOOL compressed = 0;
  uint32_t start = 0;
  if (!morlix_open_reader_memory(h, file.data(), static_cast<morlix_I64>(file.size()), nullptr, 0, &compressed)) {
    morlix_header_struct* header = nullptr;
    morlix_get_header_pointer(h, &header);
    start = header->offset_to_point_data;
    morlix_close_reader(h);
  }
  morlix_destroy(h);
  // Without a known start of the point data there is nothing to damage. The test also keeps the
  // divisor of the remainders below above zero.
  if (start == 0 || start >= file.size()) return;
  for (int v = 0; v < variants; v++) {
    Bytes bad = file;
    std::string how;
    if (r() % 4 == 0) {
      // A cut leaves the header whole and takes away at least the last byte.
      const size_t keep = start + r() % (bad.size() - start);
      bad.resize(keep);
      how = "cut" + std::to_string(keep);
    } else {
      const int flips = 1 + static_cast<int>(r() % 3);
      for (int f = 0; f < flips; f++) {
        const size_t at = start + r() % (bad.size() - start);
        const uint8_t x = static_cast<uint8_t>(1u << (r() % 8));
        // Two flips can hit the same bit and cancel out. The file is then unchanged, and since its
        // points equal the original ones it does not count as silent.
        bad[at] ^= x;
        how += "flip" + std::to_string(at) + "^" + std::to_string(x);
      }
    }
    const Reading one = Read(bad, 1, MORLIX_DECOMPRESS_ALL, 0, false);
    const Reading blocks = Read(bad, 1, MORLIX_DECOMPRESS_ALL, 333, false);
    const Reading threaded = Read(bad, 3, MORLIX_DECOMPRESS_ALL, 0, false);
    const bool silent = one.opened && one.failures.empty() && one.points != original;
    std::printf("damage%s seed=%" PRIu64 " format=%d v=%d %s opened=%d whole=%d silent=%d fails=[%s] blockfails=[%s] points=%016" PRIx64
                " blocks=%016" PRIx64 "\n",
                c.checksums ? "-checked" : "-unchecked", c.seed, c.format, v, how.c_str(), one.opened, one.checksums_whole, silent,
                one.failures.c_str(), blocks.failures.c_str(), Hash(one.points), Hash(blocks.points));
    // Only a whole record of checksums promises that changed points are noticed. Without one the
    // line above merely records what happened.
    if (silent && one.checksums_whole) {
      const bool table = one.open_warning.find("chunk table") != std::string::npos;
      Mismatch(c, ("damage passed unreported " + how + (table ? " (after: " + one.open_warning + ")" : "")).c_str());
    }
    // Threads may change the speed of a reading but not its points, nor where its failures fall,
    // even in a damaged file.
    if (one.opened && (one.failures != threaded.failures || Hash(one.points) != Hash(threaded.points)))
      Mismatch(c, ("damaged file read on threads differs " + how).c_str());
  }
}

// Takes one case through all the ways of writing and reading. Results that must agree within one
// build go to Mismatch; the others are printed as hashes for comparison between builds.
void RunCase(uint64_t seed, int damage_variants) {
  const Case c = MakeCase(seed);
  // A generator apart from the one in MakeCase, so that draws made here cannot alter the case
  // itself.
  Random r(seed ^ 0x5eed);
  std::printf("case seed=%" PRIu64 " format=%d extra=%d points=%d chunk=%u ends=%zu checksums=%d compat=%d minor=%d\n",
              c.seed, c.format, c.extra, c.points, c.chunk_size, c.chunk_ends.size(), c.checksums, c.compatibility,
              c.minor);
  std::string why;
  Bytes plain;
  // All that follows is measured against the plain file, so the case ends here without it.
  if (!PlainFile(c, plain, why)) {
    std::printf("plain-write-failed seed=%" PRIu64 " %s\n", seed, why.c_str());
    return;
  }
  {
    Case plain_case = c;
    plain_case.compatibility = false;
    Bytes again;
    if (!WriteFromReader(plain_case, plain, false, 1, again, why) || again != plain)
      Mismatch(c, "plain written point by point differs");
  }
  if (c.format >= 6) {
    // Points marked as legacy ones: the file takes their legacy fields.
    Case plain_case = c;
    plain_case.compatibility = false;
    Bytes legacy_plain, legacy_packed;
    std::string legacy_why;
    // These results are only printed: the files take other fields than the plain file does, so
    // there is nothing here to compare them with.
    const bool plain_ok = WriteFromReader(plain_case, plain, false, 1, legacy_plain, legacy_why, "", true);
    const bool packed_ok = WriteFromReader(plain_case, plain, true, 1, legacy_packed, legacy_why, "", true);
    std::printf("legacy seed=%" PRIu64 " plain=%d:%016" PRIx64 " compressed=%d:%016" PRIx64 " read=%016" PRIx64 " %s\n",
                seed, plain_ok, Hash(legacy_plain), packed_ok, Hash(legacy_packed),
                Hash(Read(legacy_packed, 1, MORLIX_DECOMPRESS_ALL, 0, false).points), legacy_why.c_str());
  }
  const Reading plain_read = Read(plain, 1, MORLIX_DECOMPRESS_ALL, 0, false);
  const Reading plain_blocks = Read(plain, 1, MORLIX_DECOMPRESS_ALL, 97, false);
  std::printf("plain seed=%" PRIu64 " file=%016" PRIx64 " points=%016" PRIx64 " blocks=%016" PRIx64 " fails=[%s]\n",
              seed, Hash(plain), Hash(plain_read.points), Hash(plain_blocks.points), plain_read.failures.c_str());
  if (plain_blocks.points != c.records) Mismatch(c, "plain records read back differ from those written");
  {
    Case plain_case = c;
    plain_case.compatibility = false;
    Bytes on_disk, on_disk_points;
    if (!Write(plain_case, false, 1, on_disk, why, TempPath("plain.las")) || on_disk != plain)
      Mismatch(c, "plain written to a file differs");
    if (!WriteFromReader(plain_case, plain, false, 1, on_disk_points, why, TempPath("plain-points.las")) ||
        on_disk_points != plain)
      Mismatch(c, "plain written point by point to a file differs");
    for (Medium medium : {Medium::kFile, Medium::kShortSource}) {
      const Reading again = Read(plain, 1, MORLIX_DECOMPRESS_ALL, 0, false, medium);
      const Reading again_blocks = Read(plain, 1, MORLIX_DECOMPRESS_ALL, 61, false, medium);
      if (again.points != plain_read.points || again.failures != plain_read.failures)
        Mismatch(c, medium == Medium::kFile ? "plain read from a file differs" : "plain read from a source differs");
      if (again_blocks.points != c.records)
        Mismatch(c, medium == Medium::kFile ? "plain records from a file differ" : "plain records from a source differ");
    }
  }

  Bytes packed, packed_threads;
  bool written;
  // Compatibility mode is written point by point only. The other cases are written in blocks, and
  // the point by point and threaded results must then match them byte for byte.
  if (c.compatibility) {
    written = WriteFromReader(c, plain, true, 1, packed, why);
    if (written && (!WriteFromReader(c, plain, true, 4, packed_threads, why) || packed_threads != packed))
      Mismatch(c, "compressed on threads differs");
  } else {
    written = Write(c, true, 1, packed, why);
    Bytes one_by_one;
    if (written && (!WriteFromReader(c, plain, true, 1, one_by_one, why) || one_by_one != packed))
      Mismatch(c, "compressed point by point differs");
    if (written && (!Write(c, true, 4, packed_threads, why) || packed_threads != packed))
      Mismatch(c, "compressed on threads differs");
  }
  if (!written) {
    std::printf("compressed-write-failed seed=%" PRIu64 " %s\n", seed, why.c_str());
    return;
  }
  std::printf("compressed seed=%" PRIu64 " size=%zu file=%016" PRIx64 "\n", seed, packed.size(), Hash(packed));
  {
    Bytes on_disk;
    const bool again = c.compatibility ? WriteFromReader(c, plain, true, 1, on_disk, why, TempPath("packed.mrx"))
                                       : Write(c, true, 1, on_disk, why, TempPath("packed.mrx"));
    if (!again || on_disk != packed) Mismatch(c, "compressed written to a file differs");
  }

  // The reading on one thread from memory, which the readings on threads and from other media must
  // match in points and in failures.
  const Reading whole = Read(packed, 1, MORLIX_DECOMPRESS_ALL, 0, c.compatibility);
  const Reading threads = Read(packed, 4, MORLIX_DECOMPRESS_ALL, 0, c.compatibility);
  const Reading blocks = Read(packed, 1, MORLIX_DECOMPRESS_ALL, 1 + static_cast<int>(r() % 700), c.compatibility);
  std::printf("read seed=%" PRIu64 " points=%016" PRIx64 " records=%016" PRIx64 " fails=[%s%s]\n", seed,
              Hash(whole.points), Hash(blocks.points), whole.failures.c_str(), blocks.failures.c_str());
  if (blocks.points != c.records) Mismatch(c, "compressed records read back differ");
  // In compatibility mode the point record shows the stored point (the
  // LAS 1.4 fields in its extra bytes); the records are the LAS 1.4 ones.
  if (threads.points != whole.points || threads.failures != whole.failures) Mismatch(c, "read on threads differs");
  // Compatibility mode is left out because its points carry additional extra bytes and so
  // serialize differently from the plain ones.
  if (!c.compatibility && whole.points != plain_read.points) Mismatch(c, "compressed points differ from plain");
  for (Medium medium : {Medium::kFile, Medium::kShortSource}) {
    for (uint32_t t : {1u, 3u}) {
      const Reading again = Read(packed, t, MORLIX_DECOMPRESS_ALL, 0, c.compatibility, medium);
      if (again.points != whole.points || again.failures != whole.failures)
        Mismatch(c, medium == Medium::kFile ? "compressed read from a file differs"
                                            : "compressed read from a source differs");
    }
  }

  if (c.format >= 6 && !c.compatibility) {
    std::string masks;
    for (uint32_t mask : kMasks) {
      const Reading m = Read(packed, 1, mask, 0, false);
      const Reading mt = Read(packed, 3, mask, 0, false);
      char text[64];
      std::snprintf(text, sizeof text, " %x:%016" PRIx64, mask, Hash(m.points));
      masks += text;
      if (mt.points != m.points) Mismatch(c, "masked read on threads differs");
    }
    std::printf("masks seed=%" PRIu64 "%s\n", seed, masks.c_str());
  }
  if (!c.compatibility) {
    // The three calls share one generator, so each runs a different mix of actions, yet the same
    // one for a given seed.
    Random mixed(seed ^ 0x313);
    MixedReads(c, plain, plain_read.points, 1, mixed, "plain");
    MixedReads(c, packed, whole.points, 1, mixed, "compressed");
    MixedReads(c, packed, whole.points, 3, mixed, "compressed on threads");
  }
  for (uint32_t t : {1u, 4u}) {
    uint64_t hash = 0;
    // Started afresh for each number of threads, so that both visit the same targets and their two
    // lines can be compared.
    Random again(seed ^ 0x5ee4);
    const std::string log = Seeks(packed, c, again, t, hash);
    std::printf("seeks seed=%" PRIu64 " threads=%u points=%016" PRIx64 " log=[%s]\n", seed, t, hash,
                log.c_str());
  }
  // For a reproducer, and for the tools: DIFFERENTIAL_KEEP=DIR keeps the files.
  if (const char* keep = std::getenv("DIFFERENTIAL_KEEP")) {
    SaveFile(std::string(keep) + "/seed-" + std::to_string(seed) + ".mrx", packed);
    SaveFile(std::string(keep) + "/seed-" + std::to_string(seed) + ".las", plain);
  }
  if (damage_variants > 0) Damage(c, packed, damage_variants, r);
}

}  // namespace

// Arguments that are not numbers count as zero, and zero seeds run nothing. Without the third
// argument no file is damaged.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FIRST_SEED SEEDS [damage_variants]\n", argv[0]);
    return 2;
  }
  const uint64_t first = std::strtoull(argv[1], nullptr, 10);
  const uint64_t seeds = std::strtoull(argv[2], nullptr, 10);
  const int damage = argc > 3 ? std::atoi(argv[3]) : 0;
  for (uint64_t s = first; s < first + seeds; s++) {
    RunCase(s, damage);
    // Flushed after each case, so that if a later one crashes, the lines of all finished seeds are
    // already out.
    std::fflush(stdout);
  }
  return 0;
}
