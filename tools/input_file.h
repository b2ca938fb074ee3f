// An input named on the command line, and the one message each kind of bad
// input gets in every subcommand.
#ifndef MORLIX_TOOLS_INPUT_FILE_H_
#define MORLIX_TOOLS_INPUT_FILE_H_

#include <cstdint>
#include <optional>
#include <string>

#include "cli_common.h"
#include "file_layout.h"
#include "morlix.h"

namespace morlix_cli {

// A file, or "-" for standard input. The library's reader must seek, so
// standard input is first copied into a temporary file: memory stays small
// whatever the size of the input, and the copy goes away with the tool.
class Input {
 public:
  Input() = default;
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Checks that a file exists and is not a directory; copies standard input.
  bool Open(const std::string& name, std::string* error);
  // The name to show in messages.
  const std::string& display_name() const { return display_name_; }
  bool is_stdin() const { return !spool_.empty(); }
  // The file the library reads: the input itself or the copy of standard input.
  const std::string& path() const { return path_; }
  ByteSource* bytes() { return &bytes_; }
  // Lets go of the open file between reads (the library's reader on it
  // must be closed first); Resume opens it again.
  void Suspend() { bytes_.Close(); }
  bool Resume(std::string* error) { return bytes_.OpenFile(path_, error); }
  // ReadFileLayout of the input, read from the file once and then given
  // again to every command step that needs it.
  bool ReadLayout(FileLayout* layout, std::string* error);
  // Opens a reader of |handle| on the input; false with "NAME: reason". A
  // header whose count contradicts the chunk table (CountProblem) is
  // refused, and the reader closed again.
  bool OpenReader(Handle* handle, morlix_BOOL* is_compressed, std::string* error);
  // As OpenReader, for commands that report every problem of a file
  // themselves: a count that contradicts the chunk table is theirs to name.
  bool OpenReaderToReport(Handle* handle, morlix_BOOL* is_compressed, std::string* error);
  // Why the points cannot be read by |header|'s count, in the same words in
  // every command: a count below what the chunks of the chunk table hold,
  // since reading stops at the count and would drop the points beyond it
  // without a word. Empty when the count stands.
  std::string CountProblem(const morlix_header_struct& header);
  // "NAME: reason" for a library failure on this input.
  std::string Explain(const std::string& library_error);
  // The failed read of |reader| on this input in the tool's words, as
  // DescribeReadFailure gives them: "NAME: point 33624: chunk 17 of 33
  // (points 32000 to 33999) is corrupt". |total| is the points declared.
  std::string ExplainReadFailure(Handle* reader, int64_t total);

 private:
  bool SpoolStandardInput(std::string* error);
  // The layout ReadLayout gives, read on the first call (as far as it could
  // be read; layout_ok_ tells whether it was whole).
  const FileLayout& Layout();

  std::string path_;
  std::string display_name_;
  std::string spool_;  // the copy of standard input
  int guard_slot_ = -1;
  ByteSource bytes_;
  std::optional<FileLayout> layout_;
  bool layout_ok_ = false;
  std::string layout_error_;
};

// The reason a file cannot be opened, in the same words whichever
// subcommand met it: what its bytes show first (empty, not LAS, truncated
// header), else the library's text without the names of its internals.
std::string ExplainOpenFailure(ByteSource* bytes, const std::string& library_error);

// Why the tool cannot write a file of the version |bytes| holds (LAS 1.5
// and newer, whose layout it does not know), naming the versions it
// supports; empty when it can, or when the bytes are no LAS header at all.
std::string UnsupportedVersionReason(ByteSource* bytes);

// The chunk a read failure of the library names ("chunk with index N"),
// counted from 0 as the chunk table does.
std::optional<int64_t> ChunkNamedIn(const std::string& library_error);

// The point a failed read names ("reading point N of M total points ..."),
// if it names one.
std::optional<int64_t> PointNamedIn(const std::string& library_error);

// A chunk as users count chunks, with its points when the chunks are of
// one size: "chunk 17 of 33 (points 32000 to 33999)". |first| and |last|
// count from 0, as ChunkNamedIn; |total| is the points of the file.
std::string ChunksInWords(int64_t first, int64_t last, const FileLayout& layout, int64_t total);

// What the library's reader says of a corrupt chunk when nothing locates
// the chunk after it: reading ends there, with the point count at the total.
inline constexpr const char kRestLost[] = "the rest of the file cannot be read";

// Why a read failed (Handle::ReadFailure), without the point it was found
// at, said of |chunk| (the words for the chunk it names, or "it"): "it is
// corrupt", "the file ends inside it"; the reader's own words when it names
// no chunk.
std::string ReadFailureReason(const std::string& failure, const std::string& chunk);

// A read failure in the tool's words, each reason once: "point 33624:
// chunk 17 of 33 (points 32000 to 33999) is corrupt".
std::string DescribeReadFailure(const std::string& failure, const FileLayout& layout, int64_t total);

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_INPUT_FILE_H_
