// morlix index: writes the spatial index (".lax") beside LAS and MRX files.
//
// The library builds an index only while writing points. The points are
// therefore written once more, plain, to a temporary link to /dev/null
// beside the file: the index lands next to the link as the writer would
// have made it, and is renamed to the file's own index name.
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli_common.h"
#include "commands.h"
#include "index_file.h"
#include "input_file.h"
#include "morlix.h"
#include "null_link.h"

namespace fs = std::filesystem;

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

class Indexing {
 public:
  Indexing(const std::string& name, bool force, bool quiet) : name_(name), force_(force), quiet_(quiet) {}
  bool Run();

 private:
  bool Fail(const std::string& message) {
    PrintError("index", message);
    return false;
  }
  void Warn(Handle* handle);
  bool WriteIndex(const std::string& point_file);

  std::string name_;
  bool force_;
  bool quiet_;
  Input input_;
  Handle reader_;
  Handle writer_;
};

void Indexing::Warn(Handle* handle) {
  std::string warning;
  if (handle->TakeNewWarning(&warning) && !quiet_) PrintError("index", name_ + ": warning: " + warning);
}

bool Indexing::WriteIndex(const std::string& point_file) {
  morlix_header_struct* header = nullptr;
  morlix_point_struct* point = nullptr;
  morlix_get_header_pointer(reader_.get(), &header);
  morlix_get_point_pointer(reader_.get(), &point);
  if (morlix_set_header(writer_.get(), header) != 0 || morlix_create_spatial_index(writer_.get(), 1, 0) != 0 ||
      morlix_open_writer(writer_.get(), point_file.c_str(), 0) != 0) {
    return Fail(name_ + ": " + writer_.error());
  }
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
  const std::string target = IndexFileName(name_);
  std::error_code code;
  if (!force_ && fs::exists(target, code)) {
    return Fail("index '" + target + "' already exists (use --force to replace it)");
  }
  NullLink link;
  if (!link.Create(name_, &error)) return Fail(error);
  if (!WriteIndex(link.link())) return false;
  morlix_close_reader(reader_.get());
  if (!fs::exists(link.index(), code)) return Fail(name_ + ": no index was written");
  if (std::rename(link.index().c_str(), target.c_str()) != 0) {
    return Fail("cannot write '" + target + "': " + std::strerror(errno));
  }
  link.IndexMoved();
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
  for (const std::string& name : parsed.positionals) {
    Indexing indexing(name, parsed.Has("force"), parsed.Has("quiet"));
    if (!indexing.Run()) status = kExitBadInput;
  }
  return status;
}

}  // namespace morlix_cli
