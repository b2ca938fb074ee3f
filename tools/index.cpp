// morlix index: writes the spatial index (".lax") beside LAS and MRX files.
//
// The library builds an index only while writing points. The points are
// therefore written once more to a sink that throws them away, and the
// index the writer builds goes into a temporary file beside the point file
// that takes the name of the file's own index once complete, as every
// output of the tool does.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli_common.h"
#include "commands.h"
#include "index_file.h"
#include "index_sink.h"
#include "input_file.h"
#include "morlix.h"
#include "output_file.h"

namespace morlix_cli {
namespace {

constexpr const char kIndexHelp[] =
    "Usage: morlix index [options] FILE...\n"
    "\n"
    "Writes the spatial index of each LAS or MRX file into a file beside it,\n"
    "named after it with the extension .lax, as a writer asked for an index\n"
    "makes it. Readers that use the index (extract --bbox, rectangle queries of\n"
    "the library) then decode only the chunks near the rectangle. An existing\n"
    "index is replaced only with --force. No index is written for a file with\n"
    "points outside its header's bounding box: queries would miss them.\n"
    "\n"
    "Options:\n"
    "  -f, --force  replace an existing index\n"
    "  -q, --quiet  show neither progress nor warnings\n"
    "  -h, --help   show this help\n";

// One object handles one point file and is used once. Members are destroyed in reverse order, so
// both handles go before output_ and input_.
class Indexing {
 public:
  Indexing(const std::string& name, bool force, bool quiet) : name_(name), force_(force), quiet_(quiet) {}
  bool Run();

 private:
  bool Fail(const std::string& message) { return PrintFailure("index", message); }
  void Warn(Handle* handle);
  bool WriteIndex(IndexSink* sink);

  std::string name_;
  bool force_;
  bool quiet_;
  Input input_;
  PendingOutput output_;
  Handle reader_;
  Handle writer_;
};

void Indexing::Warn(Handle* handle) {
  // The warning is taken before quiet_ is tested, so it is consumed even when it is not shown.
  std::string warning;
  if (handle->TakeNewWarning(&warning) && !quiet_) PrintError("index", name_ + ": warning: " + warning);
}

// Copies each point the header declares from reader_ to writer_. The header and point pointers are
// fetched once; the library refreshes the point behind the same pointer at each read. The index
// itself arrives in the sink only when the writer closes.
bool Indexing::WriteIndex(IndexSink* sink) {
  morlix_header_struct* header = nullptr;
  morlix_point_struct* point = nullptr;
  morlix_get_header_pointer(reader_.get(), &header);
  morlix_get_point_pointer(reader_.get(), &point);
  std::string error;
  if (!sink->OpenWriter(&writer_, *header, &error)) return Fail(name_ + ": " + error);
  const int64_t total = DeclaredPointCount(*header);
  Progress progress("index " + BaseName(name_), total, !quiet_);
  for (int64_t i = 0; i < total; ++i) {
    if (morlix_read_point(reader_.get()) != 0) {
      progress.Finish();
      return Fail(input_.ExplainReadFailure(&reader_, total) + "; no index written");
    }
    if (morlix_set_point(writer_.get(), point) != 0 || morlix_write_indexed_point(writer_.get()) != 0) {
      progress.Finish();
      return Fail(name_ + ": " + writer_.error());
    }
    progress.Update(i + 1);
  }
  progress.Finish();
  // Closed here and not left to the sink's destructor, which drops the result: a failure to
  // deliver the index has to reach the caller.
  if (morlix_close_writer(writer_.get()) != 0) return Fail(name_ + ": " + writer_.error());
  Warn(&writer_);
  return true;
}

bool Indexing::Run() {
  if (!reader_.ok() || !writer_.ok()) return Fail("cannot create a library handle");
  std::string error;
  if (name_ == kStdio) return Fail("an index belongs beside a file: standard input has none");
  if (!input_.Open(name_, &error)) return Fail(error);
  morlix_BOOL compressed = 0;
  if (!input_.OpenReader(&reader_, &compressed, &error)) return Fail(error);
  Warn(&reader_);
  // Private while it is written; the input's permission bits once complete.
  const std::string target = IndexFileName(name_);
  // Comes before the point loop, so a refusal costs no decoding.
  if (!output_.Prepare(target, name_, force_, &error)) return Fail(error);
  FILE* file = std::fopen(output_.temporary_path().c_str(), "wb");
  if (file == nullptr) return Fail("cannot write '" + output_.temporary_path() + "': " + std::strerror(errno));
  bool indexed = false;
  uint64_t size = 0;
  {
    // The block ends the sink's life before fclose: on a failed run its destructor closes the
    // writer, which may still send index bytes to the file. The size is copied out because the
    // sink is gone afterwards.
    IndexSink sink(file);
    indexed = WriteIndex(&sink);
    size = sink.size();
  }
  // fclose writes out what stdio still buffers, so its result decides whether the index is
  // complete.
  const bool closed = std::fclose(file) == 0;
  // WriteIndex has printed its own message already.
  if (!indexed) return false;
  morlix_close_reader(reader_.get());
  if (!closed) return Fail("cannot write '" + target + "': " + std::strerror(errno));
  // The writer can close without an error and still have built no index; an empty file must not
  // take the index's name.
  if (size == 0) return Fail(name_ + ": no index was written");
  // Last of all: each earlier return leaves without committing the temporary file.
  if (!output_.Commit(&error)) return Fail(error);
  return true;
}

}  // namespace

int RunIndex(const std::vector<std::string>& args) {
  const std::vector<OptionSpec> specs = {{"help", 'h', false}, {"force", 'f', false}, {"quiet", 'q', false}};
  ParsedArgs parsed;
  std::string error;
  if (!ParseArgs(args, specs, &parsed, &error)) return UsageError("index", error);
  if (parsed.Has("help")) {
    std::fputs(kIndexHelp, stdout);
    return kExitOk;
  }
  if (parsed.positionals.empty()) return UsageError("index", "no input file given");
  int status = kExitOk;
  // A failed file sets the exit status and the loop goes on with the next one.
  for (const std::string& name : parsed.positionals) {
    Indexing indexing(name, parsed.Has("force"), parsed.Has("quiet"));
    if (!indexing.Run()) status = kExitBadInput;
  }
  return status;
}

}  // namespace morlix_cli
