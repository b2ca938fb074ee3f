// The bytes of a LAS or MRX file as stored, read without the library: the
// few header fields that describe the layout, every VLR (including the
// compression VLR, which the library's reader hides), the compression
// settings, and the head of the chunk table that follows the last chunk.
#ifndef MORLIX_TOOLS_FILE_LAYOUT_H_
#define MORLIX_TOOLS_FILE_LAYOUT_H_

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "morlix.h"

namespace morlix_cli {

// Random access to a file on disk or to bytes in memory (standard input).
class ByteSource {
 public:
  ByteSource() = default;
  ~ByteSource();
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  bool OpenFile(const std::string& path, std::string* error);
  void UseMemory(std::string data);
  // Lets go of the file till OpenFile opens it again; reads fail till then.
  void Close();

  uint64_t size() const { return size_; }
  // False when the range does not lie inside the data.
  bool Read(uint64_t offset, void* out, size_t count);
  // The bytes, when they are held in memory; null for a file.
  const std::string* memory() const { return file_ == nullptr && !closed_ ? &memory_ : nullptr; }

 private:
  FILE* file_ = nullptr;
  std::string memory_;
  uint64_t size_ = 0;
  bool closed_ = false;
};

// One VLR (54-byte header) or EVLR (60-byte header) as found in the file.
struct RawRecord {
  uint64_t offset = 0;  // of the record header
  uint16_t reserved = 0;
  std::string user_id;
  uint16_t record_id = 0;
  uint64_t length = 0;  // payload bytes after the header
  std::string description;
  bool is_compression = false;
  bool is_checksums = false;  // the record of chunk checksums of the file's own chunks
};

struct CompressionItem {
  uint16_t type = 0;
  uint16_t size = 0;
  uint16_t version = 0;
};

// The payload of the compression VLR.
struct CompressionSettings {
  uint16_t compressor = 0;
  uint16_t coder = 0;
  uint8_t version_major = 0;
  uint8_t version_minor = 0;
  uint16_t version_revision = 0;
  uint32_t options = 0;
  uint32_t chunk_size = 0;
  int64_t number_of_special_evlrs = 0;
  int64_t offset_to_special_evlrs = 0;
  uint16_t num_items = 0;
  std::vector<CompressionItem> items;  // as many as the payload holds
};

constexpr uint32_t kVariableChunkSize = 0xFFFFFFFFu;
constexpr uint16_t kCompressionRecordId = 22204;
constexpr const char* kCompressionUserId = "morlix encoded";
constexpr uint16_t kChecksumsRecordId = 1;
constexpr const char* kChecksumsUserId = "morlix";

// The head of the chunk table: U32 version, U32 chunk count, then the
// arithmetic-coded chunk sizes (not decoded here).
struct ChunkTableHead {
  int64_t pointer = 0;          // first 8 bytes of the point block
  bool pointer_at_end = false;  // pointer was -1: the position is in the last 8 bytes
  int64_t position = -1;        // where the table starts; -1 when unknown
  bool head_read = false;
  uint32_t version = 0;
  uint32_t chunk_count = 0;
  std::string problem;  // why the table is missing or unreadable; empty when fine
};

struct FileLayout {
  uint64_t file_size = 0;
  uint8_t version_major = 0;
  uint8_t version_minor = 0;
  uint16_t header_size = 0;
  uint32_t offset_to_point_data = 0;
  uint32_t number_of_vlrs = 0;
  uint8_t point_format_byte = 0;  // bit 7 marks compressed points
  uint16_t point_record_length = 0;
  uint64_t start_of_waveform_data = 0;  // LAS 1.3 and later; 0 when the file holds no waveform record
  uint64_t start_of_first_evlr = 0;
  uint32_t number_of_evlrs = 0;
  std::vector<RawRecord> vlrs;
  std::vector<RawRecord> evlrs;
  std::optional<CompressionSettings> compression;
  std::optional<ChunkTableHead> chunk_table;  // for chunked compressors
  std::vector<std::string> problems;          // damage found on the way
  std::string evlr_problem;                   // why the EVLRs cannot be read; empty when they can
};

// Why the data cannot be a LAS or MRX file at all (empty, another kind of
// file, shorter than any LAS header); empty when it may be one.
std::string NotLasReason(ByteSource* source);

// Reads the layout. Fails only when the data is not a LAS file at all; any
// other damage is listed in |problems| and parsing goes on where it can.
bool ReadFileLayout(ByteSource* source, FileLayout* layout, std::string* error);

// The bytes of an uncompressed file's point block: from its start to the
// first EVLR or the end of the file.
uint64_t PlainPointBlockBytes(const FileLayout& layout);

// Why the point block of an uncompressed file cannot hold |points| records
// of the stored length: the file ends (or its EVLRs start) inside them.
// Empty when it can.
std::string PlainPointBlockShortfall(const FileLayout& layout, int64_t points);

// The header block as stored, for files the library cannot open. Leaves
// the VLRs and user data out; false when the data is not a LAS file.
bool ReadStoredHeader(ByteSource* source, morlix_header_struct* header);

// "POINT10", "GPSTIME11", ...; "unknown" for codes outside the table.
const char* ItemTypeName(uint16_t type);
// "none", "pointwise", "pointwise chunked", "layered chunked", "unknown".
const char* CompressorName(uint16_t compressor);
// True when the compressor writes chunks and a chunk table.
bool IsChunked(uint16_t compressor);

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_FILE_LAYOUT_H_
