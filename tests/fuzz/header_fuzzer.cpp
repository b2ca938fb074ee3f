// Fuzz target of the LAS header reader: the input is the front of a LAS or
// MRX file (header, VLRs with the compression VLR, user data).
//
// It is read into one handle three times: from memory, which can seek and
// so bounds every block by the bytes that are there; from a stream that
// cannot seek, where only the header's own counts bound what is read; and
// from memory again, which must release everything the earlier reads left
// in the handle (the sanitizers see any leak or double free).
#include <sstream>
#include <string>

#include "api/handle.h"
#include "fuzz_target.h"
#include "las/header_reader.h"
#include "points/compressor_config.h"
#include "stream/bytestream_in_array.h"
#include "stream/bytestream_in_istream.h"

namespace {

// What every header that was read successfully must satisfy.
void CheckHeader(const morlix_dll& dll, const morlix::Morlix& config) {
  const morlix_header_struct& h = dll.header;
  FUZZ_CHECK(h.offset_to_point_data >= h.header_size);
  FUZZ_CHECK(h.number_of_variable_length_records == 0 || h.vlrs != nullptr);
  for (morlix::U32 i = 0; i < h.number_of_variable_length_records; i++) {
    const morlix_vlr_struct& vlr = h.vlrs[i];
    FUZZ_CHECK(vlr.record_length_after_header == 0 || vlr.data != nullptr);
  }
  FUZZ_CHECK(config.num_items == 0 || config.items != nullptr);
}

void ReadOnce(morlix_dll* dll) {
  morlix_BOOL is_compressed = 0;
  std::unique_ptr<morlix::Morlix> config = morlix::read_las_header(dll, dll->input_stream.get(), &is_compressed);
  if (config) CheckHeader(*dll, *config);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  morlix_dll dll;
  dll.input_stream.reset(new morlix::ByteStreamInArrayLE(data, static_cast<morlix::I64>(size)));
  ReadOnce(&dll);

  std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
  dll.input_stream.reset(new morlix::ByteStreamInIstreamLE(stream, false));
  ReadOnce(&dll);

  dll.input_stream.reset(new morlix::ByteStreamInArrayLE(data, static_cast<morlix::I64>(size)));
  ReadOnce(&dll);
  return 0;
}
