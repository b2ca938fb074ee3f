/*
 * Builds a spatial index in memory for raw point records and counts the runs it lists. Start opens
 * the writer on the sink, Add may follow many times, and Finish closes the writer before counting,
 * because the index reaches the sink only at closing.
 */
#include "index_probe.h"

#include "file_layout.h"

namespace morlix_cli {

bool IndexProbe::Start(const morlix_header_struct& source, std::string* error) {
  // A copy is changed: the writer gets points but none of the source's extended or waveform
  // records, so their positions are cleared.
  morlix_header_struct header = source;
  header.start_of_first_extended_variable_length_record = 0;
  header.number_of_extended_variable_length_records = 0;
  header.start_of_waveform_data_packet_record = 0;
  std::string reason;
  if (!index_.OpenWriter(&writer_, header, &reason)) {
    *error = "cannot build a spatial index: " + reason;
    return false;
  }
  return true;
}

bool IndexProbe::Add(const uint8_t* records, int64_t count, std::string* error) {
  morlix_header_struct* header = nullptr;
  morlix_get_header_pointer(writer_.get(), &header);
  morlix_I64 written = 0;
  const morlix_I64 size = count * static_cast<morlix_I64>(header->point_data_record_length);
  if (morlix_write_point_records(writer_.get(), count, records, size, 0, &written) != 0) {
    *error = "cannot build a spatial index: " + writer_.error();
    return false;
  }
  return true;
}

bool IndexProbe::Finish(uint64_t* intervals, std::string* error) {
  if (morlix_close_writer(writer_.get()) != 0) {
    *error = "cannot build a spatial index: " + writer_.error();
    return false;
  }
  return CountIndexIntervals(index_.memory(), intervals);
}

namespace {

uint32_t U32At(ByteSource* bytes, uint64_t at, bool* ok) {
  unsigned char b[4] = {0, 0, 0, 0};
  *ok = *ok && bytes->Read(at, b, 4);
  // b[3] is widened first because a byte of 128 or more shifted by 24 overflows int.
  return static_cast<uint32_t>(b[0] | (b[1] << 8) | (b[2] << 16)) | (static_cast<uint32_t>(b[3]) << 24);
}

}  // namespace

// "LASX", its version and the quadtree's 44-byte section come first, then
// "LASV", its version, the cell count and per cell its number, its count of
// runs, its point count and the runs (8 bytes each).
bool CountIndexIntervals(const std::string& index, uint64_t* intervals) {
  ByteSource bytes;
  bytes.UseMemory(index);
  char signature[4] = {0, 0, 0, 0};
  // 4 bytes of signature + 4 of version + 44 of quadtree.
  constexpr uint64_t kRuns = 52;
  if (!bytes.Read(kRuns, signature, 4) || std::string(signature, 4) != "LASV") return false;
  bool ok = true;
  const uint32_t cells = U32At(&bytes, kRuns + 8, &ok);
  uint64_t at = kRuns + 12;
  *intervals = 0;
  for (uint32_t i = 0; ok && i < cells; ++i) {
    const uint32_t runs = U32At(&bytes, at + 4, &ok);
    *intervals += runs;
    // A cell with 3 runs takes 12 + 24 = 36 bytes; 64 bits keep a huge count from wrapping.
    at += 12 + uint64_t{8} * runs;
  }
  // Catches a last cell whose runs, which are skipped and not read, pass the end.
  return ok && at <= bytes.size();
}

}  // namespace morlix_cli
