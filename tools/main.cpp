// morlix: compresses, decompresses, describes and checks LAS and MRX files.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cli_common.h"
#include "commands.h"
#include "convert.h"
#include "morlix.h"
#include "signal_cleanup.h"

namespace {

constexpr const char kMainHelp[] =
    "Usage: morlix COMMAND [options] FILE...\n"
    "\n"
    "Commands:\n"
    "  compress    compress LAS files into MRX files\n"
    "  decompress  decompress MRX files into LAS files\n"
    "  info        describe the header, records and compression of a file\n"
    "  verify      decode every point of a file and report any damage\n"
    "  index       write the spatial index (.lax) beside files\n"
    "  extract     copy the points that pass filters into a new file\n"
    "  dump        print points as text (CSV)\n"
    "  merge       join the points of several files into one\n"
    "  thin        keep one point per grid cell, or every n-th point\n"
    "  tile        cut files into a grid of square tiles\n"
    "  sort        put the points in a spatial order, or by GPS time\n"
    "  quicklook   draw the points seen from above as a PNG picture\n"
    "  organise    write an MRX file whose chunks are the nodes of an octree\n"
    "\n"
    "'morlix COMMAND --help' describes a command. Exit status: 0 success,\n"
    "1 bad or damaged input, 2 wrong usage.\n"
    "\n"
    "Options:\n"
    "  -z             compress: 'morlix -z FILE' is 'morlix compress FILE'\n"
    "  -d             decompress: 'morlix -d FILE' is 'morlix decompress FILE'\n"
    "                 (the command's own flags may join them: '-zkf' is\n"
    "                 'compress -k -f')\n"
    "  -h, --help     show this help\n"
    "  -V, --version  show the library version\n";

// One subcommand: the word typed by the user and the function that runs it. The function gets the
// arguments after that word, and its result becomes the exit status.
struct Command {
  const char* name;
  int (*run)(const std::vector<std::string>& args);
};

const Command kCommands[] = {
    {"compress", morlix_cli::RunCompress},
    {"decompress", morlix_cli::RunDecompress},
    {"info", morlix_cli::RunInfo},
    {"verify", morlix_cli::RunVerify},
    {"index", morlix_cli::RunIndex},
    {"extract", morlix_cli::RunExtract},
    {"dump", morlix_cli::RunDump},
    {"merge", morlix_cli::RunMerge},
    {"thin", morlix_cli::RunThin},
    {"tile", morlix_cli::RunTile},
    {"sort", morlix_cli::RunSort},
    {"quicklook", morlix_cli::RunQuicklook},
    {"organise", morlix_cli::RunOrganise},
};

// The short forms gzip users type.
const struct {
  char option;
  const char* command;
} kShortForms[] = {{'z', "compress"}, {'d', "decompress"}};

// A first argument that is a bundle of single-letter flags holding a
// short form ("-zf", "-kd", "-dc") gives the command and the other flags
// ("-f"), which go to the command as its first argument. False when
// |first| is no such bundle; |command| empty when it holds both forms.
// An option that takes a value ends the bundle: the rest is its value, as
// the command reads it ("-zozone" is 'compress -o zone', not '-o one').
bool SplitShortForm(const std::string& first, std::string* command, std::string* flags) {
  if (first.size() < 2 || first[0] != '-' || first[1] == '-') return false;
  std::vector<std::string> forms;
  std::string others;
  for (size_t at = 1; at < first.size(); ++at) {
    const char letter = first[at];
    if (morlix_cli::ConvertShortOptionTakesValue(letter)) {
      others += first.substr(at);
      break;
    }
    if (!std::isalpha(static_cast<unsigned char>(letter))) return false;
    const auto form = std::find_if(std::begin(kShortForms), std::end(kShortForms),
                                   [&](const auto& f) { return f.option == letter; });
    if (form == std::end(kShortForms)) others += letter;
    else if (std::find(forms.begin(), forms.end(), form->command) == forms.end()) forms.push_back(form->command);
  }
  if (forms.empty()) return false;
  *command = forms.size() == 1 ? forms[0] : std::string();
  *flags = others.empty() ? std::string() : "-" + others;
  return true;
}

int PrintVersion() {
  morlix_U8 major = 0;
  morlix_U8 minor = 0;
  morlix_U16 revision = 0;
  morlix_U32 build = 0;
  // A nonzero result means failure; the zeros set above are then not printed as if they were a
  // version.
  if (morlix_get_version(&major, &minor, &revision, &build) != 0) {
    std::fprintf(stderr, "morlix: cannot get the library version\n");
    return morlix_cli::kExitBadInput;
  }
  // The casts give printf the unsigned int that %u expects, whatever integer types the library
  // uses.
  std::printf("morlix %u.%u.%u (build %u)\n", static_cast<unsigned>(major), static_cast<unsigned>(minor),
              static_cast<unsigned>(revision), static_cast<unsigned>(build));
  return morlix_cli::kExitOk;
}

int MainUsageError(const std::string& message) {
  std::fprintf(stderr, "morlix: %s\nTry 'morlix --help'.\n", message.c_str());
  return morlix_cli::kExitUsage;
}

// With SIGPIPE ignored, a reader of the reports that went away shows up as
// a failed write (EPIPE), which stdio only remembers.
int FinishStandardOutput(int status) {
  errno = 0;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return status;
  const int reason = errno;
  if (reason == EPIPE || morlix_cli::StdoutReaderIsGone()) morlix_cli::EndForClosedStdout();
  std::fprintf(stderr, "morlix: cannot write to standard output%s%s\n", reason ? ": " : "",
               reason ? std::strerror(reason) : "");
  return status == morlix_cli::kExitOk ? morlix_cli::kExitBadInput : status;
}

}  // namespace

int main(int argc, char** argv) {
  morlix_cli::InstallSignalCleanup();
  if (argc < 2) return MainUsageError("no command given");
  const std::string first = argv[1];
  if (first == "--help" || first == "-h" || first == "help") {
    if (first == "help" && argc > 2) {
      // "morlix help CMD" is "morlix CMD --help".
      for (const Command& command : kCommands) {
        if (std::strcmp(argv[2], command.name) == 0) return command.run({"--help"});
      }
      return MainUsageError(std::string("unknown command '") + argv[2] + "'");
    }
    std::fputs(kMainHelp, stdout);
    return morlix_cli::kExitOk;
  }
  if (first == "--version" || first == "-V") return PrintVersion();
  std::string name = first;
  std::vector<std::string> args(argv + 2, argv + argc);
  std::string flags;
  if (SplitShortForm(first, &name, &flags)) {
    if (name.empty()) return MainUsageError("'" + first + "' asks to compress and to decompress: give -z or -d");
    if (!flags.empty()) args.insert(args.begin(), flags);
  }
  for (const Command& command : kCommands) {
    if (name == command.name) {
      try {
        const int status = command.run(args);
        return FinishStandardOutput(status);
      } catch (const std::bad_alloc&) {
        // Outputs not yet complete are removed as they go out of scope.
        std::fprintf(stderr, "morlix %s: out of memory\n", command.name);
        return morlix_cli::kExitBadInput;
      }
    }
  }
  if (!first.empty() && first[0] == '-') return MainUsageError("unknown option '" + first + "'");
  return MainUsageError("unknown command '" + first + "'");
}
