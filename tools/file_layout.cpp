/*
 * Gives random access to a LAS or MRX file, on disk or in memory, and reads from it the header,
 * the records before and after the points and the head of the chunk table. ReadFileLayout drives
 * this: it checks the signature and size, takes the header fields, then walks the records between
 * the bounds those fields set. Damage past the header does not stop it but is noted as text in the
 * layout, so a broken file can still be described. The header reader further down works alone and
 * fills the library's header struct from the stored bytes.
 */
#include "file_layout.h"

#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace morlix_cli {

ByteSource::~ByteSource() {
  if (file_ != nullptr) std::fclose(file_);
}

// The flag is needed besides the zero size: without it a read of 0 bytes at offset 0 would still
// succeed on a closed source. Closing twice does no harm, since the file pointer is cleared.
void ByteSource::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  memory_.clear();
  size_ = 0;
  closed_ = true;
}

// On failure the size stays 0, so a later Read of one byte or more is refused. A file that opened
// but could not be measured stays held until Close or the destructor.
bool ByteSource::OpenFile(const std::string& path, std::string* error) {
  Close();
  closed_ = false;
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) {
    *error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  // The size is taken once, here, and bounds every later Read. The position left at the end does
  // not matter because Read seeks each time.
  if (fseeko(file_, 0, SEEK_END) != 0) {
    *error = "cannot seek in '" + path + "': " + std::strerror(errno);
    return false;
  }
  const off_t end = ftello(file_);
  if (end < 0) {
    *error = "cannot find the size of '" + path + "'";
    return false;
  }
  size_ = static_cast<uint64_t>(end);
  return true;
}

// Takes over the bytes of |data|. Read turns to them only while no file is held, so this is for a
// source without an open file.
void ByteSource::UseMemory(std::string data) {
  closed_ = false;
  memory_ = std::move(data);
  size_ = memory_.size();
}

// Copies exactly |count| bytes or returns false; after a failed file read |out| may be partly
// overwritten.
bool ByteSource::Read(uint64_t offset, void* out, size_t count) {
  // The offset is tested first so that the subtraction cannot wrap, and no sum is formed that
  // could overflow. With 100 bytes, offset 90 and count 20, 20 exceeds the 10 left and the read is
  // refused.
  if (closed_ || offset > size_ || count > size_ - offset) return false;
  if (file_ == nullptr) {
    std::memcpy(out, memory_.data() + offset, count);
    return true;
  }
  if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return std::fread(out, 1, count, file_) == count;
}

namespace {

// Little-endian fields out of a byte buffer, with the bounds checked by the
// caller reading the buffer.
uint16_t U16At(const unsigned char* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }
// Each byte is widened to unsigned before the shift; a byte of 128 or more shifted by 24 as a
// plain int would run into the sign bit.
uint32_t U32At(const unsigned char* b) {
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}
uint64_t U64At(const unsigned char* b) {
  return static_cast<uint64_t>(U32At(b)) | (static_cast<uint64_t>(U32At(b + 4)) << 32);
}
int64_t I64At(const unsigned char* b) { return static_cast<int64_t>(U64At(b)); }

// A text field that fills its whole width has no closing zero, so the scan stops at |width|: a
// 16-byte user ID with 16 characters comes back complete.
std::string TextAt(const unsigned char* b, size_t width) {
  size_t length = 0;
  while (length < width && b[length] != 0) ++length;
  return std::string(reinterpret_cast<const char*>(b), length);
}

// The two record headers differ by 6 bytes because the length after the payload is a 2-byte field
// in a VLR and an 8-byte one in an EVLR.
constexpr size_t kVlrHeaderSize = 54;
constexpr size_t kEvlrHeaderSize = 60;
constexpr size_t kCompressionFixedSize = 34;

// When the fixed settings do not fit, |compression| stays unset, so ReadFileLayout also reports a
// missing compression VLR if the point format byte marks compressed points.
void ParseCompression(ByteSource* source, const RawRecord& record, FileLayout* layout) {
  const uint64_t payload = record.offset + kVlrHeaderSize;
  unsigned char fixed[kCompressionFixedSize];
  if (record.length < kCompressionFixedSize || !source->Read(payload, fixed, sizeof(fixed))) {
    layout->problems.push_back("the compression VLR holds " + std::to_string(record.length) +
                               " bytes, too few for its 34-byte settings");
    return;
  }
  CompressionSettings settings;
  settings.compressor = U16At(fixed + 0);
  settings.coder = U16At(fixed + 2);
  settings.version_major = fixed[4];
  settings.version_minor = fixed[5];
  settings.version_revision = U16At(fixed + 6);
  settings.options = U32At(fixed + 8);
  settings.chunk_size = U32At(fixed + 12);
  settings.number_of_special_evlrs = I64At(fixed + 16);
  settings.offset_to_special_evlrs = I64At(fixed + 24);
  settings.num_items = U16At(fixed + 32);
  // Each item takes 6 bytes after the 34 fixed ones, so 3 items need 34 + 18 = 52. A shorter
  // record is reported, but the items that do fit are still read.
  const uint64_t needed = kCompressionFixedSize + 6ull * settings.num_items;
  if (needed > record.length) {
    layout->problems.push_back("the compression VLR holds " + std::to_string(record.length) + " bytes but its " +
                               std::to_string(settings.num_items) + " items need " + std::to_string(needed));
  }
  for (uint16_t i = 0; i < settings.num_items; ++i) {
    unsigned char item[6];
    const uint64_t at = payload + kCompressionFixedSize + 6ull * i;
    // Stops at the first item that crosses the record's end. With 46 bytes and 3 declared items,
    // two are kept (they end at 40 and 46), so |items| can be shorter than |num_items|, which
    // keeps the declared value.
    if (at + 6 > payload + record.length || !source->Read(at, item, sizeof(item))) break;
    settings.items.push_back({U16At(item), U16At(item + 2), U16At(item + 4)});
  }
  // A later compression VLR replaces the settings of an earlier one.
  layout->compression = std::move(settings);
}

// Walks the VLRs from the end of the header to the start of the points. Each one needs at least
// its 54-byte header inside that range, so a wildly large declared count ends the loop early with
// a problem.
void ReadVlrs(ByteSource* source, FileLayout* layout) {
  uint64_t position = layout->header_size;
  const uint64_t end = layout->offset_to_point_data;
  for (uint32_t i = 0; i < layout->number_of_vlrs; ++i) {
    unsigned char head[kVlrHeaderSize];
    if (position + kVlrHeaderSize > end || !source->Read(position, head, sizeof(head))) {
      layout->problems.push_back("the header declares " + std::to_string(layout->number_of_vlrs) + " VLRs but only " +
                                 std::to_string(i) + " fit before the point block");
      return;
    }
    RawRecord record;
    record.offset = position;
    record.reserved = U16At(head);
    record.user_id = TextAt(head + 2, 16);
    record.record_id = U16At(head + 18);
    record.length = U16At(head + 20);
    record.description = TextAt(head + 22, 32);
    record.is_compression = record.user_id == kCompressionUserId && record.record_id == kCompressionRecordId;
    position += kVlrHeaderSize;
    // A record whose payload crosses the point block is reported yet still listed. The position
    // then lies past |end|, so if more VLRs are declared the next pass stops at its header check.
    if (position + record.length > end) {
      layout->problems.push_back("VLR " + std::to_string(i) + " ('" + record.user_id + "' " +
                                 std::to_string(record.record_id) + ") runs past the start of the point block");
    }
    position += record.length;
    // Must come before the push_back, which moves the record's strings away.
    if (record.is_compression) ParseCompression(source, record, layout);
    layout->vlrs.push_back(std::move(record));
  }
}

// Follows the EVLRs from the header's start position, each found from the length of the one
// before. Any damage ends the walk, and the records listed up to then stay in |evlrs|.
void ReadEvlrs(ByteSource* source, FileLayout* layout) {
  if (layout->number_of_evlrs == 0) return;
  // Stores the text twice: |evlr_problem| lets callers ask about the EVLRs alone, while |problems|
  // gathers everything wrong with the file.
  auto problem = [layout](const std::string& text) {
    layout->evlr_problem = text;
    layout->problems.push_back(text);
  };
  uint64_t position = layout->start_of_first_evlr;
  if (position < layout->offset_to_point_data) {
    problem("the header declares " + std::to_string(layout->number_of_evlrs) + " EVLRs at byte " +
            std::to_string(position) + ", in front of the point block at byte " +
            std::to_string(layout->offset_to_point_data));
    return;
  }
  for (uint32_t i = 0; i < layout->number_of_evlrs; ++i) {
    unsigned char head[kEvlrHeaderSize];
    if (!source->Read(position, head, sizeof(head))) {
      problem("the header declares " + std::to_string(layout->number_of_evlrs) + " EVLRs but only " +
              std::to_string(i) + " are in the file");
      return;
    }
    RawRecord record;
    record.offset = position;
    record.reserved = U16At(head);
    record.user_id = TextAt(head + 2, 16);
    record.record_id = U16At(head + 18);
    record.length = U64At(head + 20);
    record.description = TextAt(head + 28, 32);
    record.is_checksums = record.user_id == kChecksumsUserId && record.record_id == kChecksumsRecordId;
    // Listed before its length is checked, so a record that is too long still shows up with its
    // names and declared length.
    layout->evlrs.push_back(record);
    // Also keeps the next sum from wrapping. A length of 2^64 - 60 plus the 60-byte header would
    // add up to 0 and the loop would read the same EVLR again and again.
    if (record.length > layout->file_size) {
      problem("EVLR " + std::to_string(i) + " runs past the end of the file");
      return;
    }
    position += kEvlrHeaderSize + record.length;
  }
}

// Finds the chunk table through the 8 bytes at the start of the point block and reads its version
// and chunk count. The result is stored on every path, with |problem| set where a check failed.
void ReadChunkTableHead(ByteSource* source, FileLayout* layout) {
  ChunkTableHead table;
  const uint64_t start = layout->offset_to_point_data;
  unsigned char bytes[8];
  if (!source->Read(start, bytes, 8)) {
    table.problem = "the point block is missing: the file ends at byte " + std::to_string(layout->file_size);
    layout->chunk_table = table;
    return;
  }
  table.pointer = I64At(bytes);
  table.position = table.pointer;
  // A pointer of -1 means that the position stands in the file's last 8 bytes instead. |pointer|
  // keeps the stored -1 while |position| takes the resolved value.
  if (table.pointer == -1) {
    table.pointer_at_end = true;
    // 16 bytes are needed so that the pointer at the start and the position at the end do not
    // overlap; the test also keeps the subtraction of 8 from wrapping.
    if (layout->file_size < start + 16 || !source->Read(layout->file_size - 8, bytes, 8)) {
      table.problem = "the chunk table position is missing from the end of the file";
      table.position = -1;
      layout->chunk_table = table;
      return;
    }
    table.position = I64At(bytes);
  }
  const int64_t first_chunk = static_cast<int64_t>(start) + 8;
  const int64_t size = static_cast<int64_t>(layout->file_size);
  // Has to be tested before the next case, which would also catch it. With the points at byte 1000
  // the first chunk is at 1008: a position of 1000 means interrupted, 1004 means before the first
  // chunk, and 1008 is accepted.
  if (table.position == static_cast<int64_t>(start)) {
    table.problem = "the chunk table is missing: the compressor was interrupted before writing it";
  } else if (table.position < first_chunk) {
    table.problem = "the chunk table position " + std::to_string(table.position) +
                    " lies before the first chunk (byte " + std::to_string(first_chunk) + ")";
  } else if (table.position > size - 8) {
    table.problem = "the chunk table position " + std::to_string(table.position) +
                    " lies beyond the end of the file (" + std::to_string(size) + " bytes): the file is truncated";
  } else if (source->Read(static_cast<uint64_t>(table.position), bytes, 8)) {
    // Set even when the version turns out not to be 0, so look at |problem| too before relying on
    // |chunk_count|.
    table.head_read = true;
    table.version = U32At(bytes);
    table.chunk_count = U32At(bytes + 4);
    if (table.version != 0) {
      table.problem = "the chunk table has version " + std::to_string(table.version) + " instead of 0";
    }
  }
  layout->chunk_table = table;
}

}  // namespace

// Returns an empty string when the file can be read on. The signature is judged before the size,
// so 100 bytes of other data are called not LAS, while 100 bytes that begin with 'LASF' are called
// truncated.
std::string NotLasReason(ByteSource* source) {
  constexpr size_t kSmallestHeader = 227;
  if (source->size() == 0) return "the file is empty, not a LAS or MRX file";
  char signature[4] = {};
  if (source->size() < 4 || !source->Read(0, signature, 4) || std::memcmp(signature, "LASF", 4) != 0) {
    return "not a LAS or MRX file (it does not start with 'LASF')";
  }
  if (source->size() < kSmallestHeader) {
    return "the file is truncated: it ends inside the LAS header, after " + std::to_string(source->size()) +
           " bytes";
  }
  return std::string();
}

// False only when the header itself cannot be read; other damage goes into |problems| and the
// result is still true. Pass a fresh |layout|, since records and problems are appended to what it
// holds.
bool ReadFileLayout(ByteSource* source, FileLayout* layout, std::string* error) {
  layout->file_size = source->size();
  *error = NotLasReason(source);
  if (!error->empty()) return false;
  unsigned char header[375] = {};
  if (!source->Read(0, header, 227)) {
    *error = "cannot read the LAS header";
    return false;
  }
  layout->version_major = header[24];
  layout->version_minor = header[25];
  layout->header_size = U16At(header + 94);
  layout->offset_to_point_data = U32At(header + 96);
  layout->number_of_vlrs = U32At(header + 100);
  layout->point_format_byte = header[104];
  layout->point_record_length = U16At(header + 105);
  // Both the version and the header size must allow the field: in a shorter header these bytes
  // already belong to what follows it. Rereading from byte 0 keeps the buffer's offsets equal to
  // the file's.
  if (layout->version_major == 1 && layout->version_minor >= 3 && layout->header_size >= 235 &&
      source->Read(0, header, 235)) {
    layout->start_of_waveform_data = U64At(header + 227);
  }
  if (layout->version_major == 1 && layout->version_minor >= 4 && layout->header_size >= 375 &&
      source->Read(0, header, 375)) {
    layout->start_of_first_evlr = U64At(header + 235);
    layout->number_of_evlrs = U32At(header + 243);
  }
  // With such an offset there is no room for VLRs, so they are not walked. The EVLRs are still
  // tried, as they have a start position of their own.
  if (layout->offset_to_point_data < layout->header_size) {
    layout->problems.push_back("offset_to_point_data " + std::to_string(layout->offset_to_point_data) +
                               " lies inside the header of " + std::to_string(layout->header_size) + " bytes");
  } else {
    ReadVlrs(source, layout);
  }
  ReadEvlrs(source, layout);
  // Comes after ReadVlrs, which is what sets |compression|. The top bit of the format byte marks
  // compressed points.
  if ((layout->point_format_byte & 0x80) != 0 && !layout->compression) {
    layout->problems.push_back(
        "the point format byte marks compressed points but there is "
        "no compression VLR");
  }
  if (layout->compression && IsChunked(layout->compression->compressor)) {
    ReadChunkTableHead(source, layout);
  }
  return true;
}

uint64_t PlainPointBlockBytes(const FileLayout& layout) {
  const uint64_t start = layout.offset_to_point_data;
  uint64_t end = layout.file_size;
  // The EVLRs end the block only if they start inside it; a start of 0, as left when there are
  // none, changes nothing. With points at 1000, a file of 5000 bytes and EVLRs at 4000, the block
  // has 3000 bytes.
  if (layout.start_of_first_evlr > start && layout.start_of_first_evlr < end) end = layout.start_of_first_evlr;
  return end > start ? end - start : 0;
}

std::string PlainPointBlockShortfall(const FileLayout& layout, int64_t points) {
  const uint64_t available = PlainPointBlockBytes(layout);
  const uint64_t record = layout.point_record_length;
  // Dividing avoids the product of points and record length, which could overflow. 1000 bytes hold
  // 29 points of 34 bytes, so 29 gives no message and 30 does. A record length of 0 is turned away
  // first, before it can be a divisor.
  if (record == 0 || points <= 0 || static_cast<uint64_t>(points) <= available / record) return std::string();
  return "the point block holds " + std::to_string(available) + " bytes, but " + std::to_string(points) +
         " points of " + std::to_string(record) + " bytes need more: the file is truncated";
}

namespace {

// The bits are assembled in the file's byte order and then copied into the double, which avoids
// reading it through a pointer that may be unaligned.
double F64At(const unsigned char* b) {
  const uint64_t bits = U64At(b);
  double value = 0;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

}  // namespace

// Fills |header| from the stored bytes without opening a library reader. When it returns false,
// |header| is left as it was.
bool ReadStoredHeader(ByteSource* source, morlix_header_struct* header) {
  unsigned char b[375] = {};
  if (!source->Read(0, b, 227) || std::memcmp(b, "LASF", 4) != 0) return false;
  morlix_header_struct& h = *header;
  // Clears fields left from earlier use, so those that an older LAS version lacks read as 0.
  h = morlix_header_struct();
  h.file_source_ID = U16At(b + 4);
  h.global_encoding = U16At(b + 6);
  h.project_ID_GUID_data_1 = U32At(b + 8);
  h.project_ID_GUID_data_2 = U16At(b + 12);
  h.project_ID_GUID_data_3 = U16At(b + 14);
  std::memcpy(h.project_ID_GUID_data_4, b + 16, 8);
  h.version_major = b[24];
  h.version_minor = b[25];
  std::memcpy(h.system_identifier, b + 26, 32);
  std::memcpy(h.generating_software, b + 58, 32);
  h.file_creation_day = U16At(b + 90);
  h.file_creation_year = U16At(b + 92);
  h.header_size = U16At(b + 94);
  h.offset_to_point_data = U32At(b + 96);
  h.number_of_variable_length_records = U32At(b + 100);
  // Drops the two top bits, which are not part of the format number: 0x83 gives format 3.
  h.point_data_format = static_cast<uint8_t>(b[104] & 0x3F);
  h.point_data_record_length = U16At(b + 105);
  h.number_of_point_records = U32At(b + 107);
  for (int i = 0; i < 5; ++i) h.number_of_points_by_return[i] = U32At(b + 111 + 4 * i);
  // Listed in stored order, where each axis has its maximum before its minimum. The 12 doubles
  // start at byte 131 and end at 227, the end of the smallest header.
  double* const reals[] = {&h.x_scale_factor, &h.y_scale_factor, &h.z_scale_factor, &h.x_offset,
                           &h.y_offset,       &h.z_offset,       &h.max_x,          &h.min_x,
                           &h.max_y,          &h.min_y,          &h.max_z,          &h.min_z};
  for (int i = 0; i < 12; ++i) *reals[i] = F64At(b + 131 + 8 * i);
  // Tracks how long the header is by its version, so that any surplus can be counted as user data
  // below.
  size_t standard = 227;
  if (h.version_major == 1 && h.version_minor >= 3 && source->Read(0, b, 235)) {
    h.start_of_waveform_data_packet_record = U64At(b + 227);
    standard = 235;
  }
  if (h.version_major == 1 && h.version_minor >= 4 && source->Read(0, b, 375)) {
    h.start_of_first_extended_variable_length_record = U64At(b + 235);
    h.number_of_extended_variable_length_records = U32At(b + 243);
    h.extended_number_of_point_records = U64At(b + 247);
    for (int i = 0; i < 15; ++i) h.extended_number_of_points_by_return[i] = U64At(b + 255 + 8 * i);
    standard = 375;
  }
  // The comparison keeps the unsigned subtraction from wrapping when the stored size is too small.
  // A LAS 1.4 header of 400 bytes has 400 - 375 = 25 bytes of user data.
  h.user_data_in_header_size = h.header_size > standard ? h.header_size - standard : 0;
  return true;
}

// Names the item types of the compression VLR for display; an unlisted number gives "unknown", so
// the result is never null.
const char* ItemTypeName(uint16_t type) {
  switch (type) {
    case 0:
      return "BYTE";
    case 6:
      return "POINT10";
    case 7:
      return "GPSTIME11";
    case 8:
      return "RGB12";
    case 9:
      return "WAVEPACKET13";
    case 10:
      return "POINT14";
    case 11:
      return "RGB14";
    case 12:
      return "RGBNIR14";
    case 13:
      return "WAVEPACKET14";
    case 14:
      return "BYTE14";
    default:
      return "unknown";
  }
}

// As with the item types, an unlisted number gives "unknown" rather than null.
const char* CompressorName(uint16_t compressor) {
  switch (compressor) {
    case 0:
      return "none";
    case 1:
      return "pointwise";
    case 2:
      return "pointwise chunked";
    case 3:
      return "layered chunked";
    default:
      return "unknown";
  }
}

// Decides whether ReadFileLayout looks for a chunk table. It must agree with the names above: 2
// and 3 are the chunked kinds, and 0 and 1 are skipped.
bool IsChunked(uint16_t compressor) { return compressor == 2 || compressor == 3; }

}  // namespace morlix_cli
