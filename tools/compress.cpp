// morlix compress: LAS to MRX.
#include "commands.h"
#include "convert.h"

namespace morlix_cli {
namespace {

// RunConvert prints this on standard output for --help. Nothing ties the text to the option table,
// so an option added to or dropped from ConvertSpecs has to be changed here by hand. The same goes
// for the default chunk size: without --chunk-size the code sets none on the writer, and the
// library's own default applies.
constexpr const char kCompressHelp[] =
    "Usage: morlix compress [options] IN.las [OUT.mrx]\n"
    "       morlix compress [options] IN.las -o OUT.mrx\n"
    "       morlix compress [options] IN.las... [--output-dir DIR]\n"
    "\n"
    "Compresses the points of LAS files losslessly into MRX files. Without an\n"
    "output name the output is named after the input, its extension .las\n"
    "replaced by .mrx, beside it or in DIR; an input without the extension .las\n"
    "is refused unless the output is named. '-' as IN reads standard input\n"
    "(through a temporary file, so memory stays small), as does no IN when\n"
    "standard input is not a terminal; '-' as OUT, or -c, writes standard output\n"
    "(to a terminal only with --force). Inputs are kept unless --rm is given, and existing\n"
    "files are never replaced unless --force is given. An output appears only\n"
    "once it is complete.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE     write the output to FILE (one input); an existing\n"
    "                        directory works as --output-dir\n"
    "      --output-dir DIR  write the outputs into DIR\n"
    "  -c, --stdout          write the output to standard output\n"
    "  -k, --keep            keep the inputs (the default)\n"
    "      --rm              remove each input once its output is complete and\n"
    "                        reads back whole\n"
    "  -f, --force           replace existing output files\n"
    "      --chunk-size N    points per chunk (default 50000), or 'variable'\n"
    "      --no-checksum     leave out the record of chunk checksums that follows\n"
    "                        the chunk table (for a file of exactly the bytes\n"
    "                        another writer of the format makes)\n"
    "      --compatible      store LAS 1.4 points (formats 6-10) as LAS 1.2/1.3\n"
    "                        points of formats 1, 3, 4, 5 that older readers\n"
    "                        understand, the LAS 1.4 fields in extra bytes; EVLRs\n"
    "                        are not kept\n"
    "      --keep-software   keep the input's generating software in the header\n"
    "                        instead of this library's name\n"
    "  -T, --threads N       threads to code with (default 0: every core); the\n"
    "                        output is the same on any number\n"
    "  -v, --verbose         print one line per file: points, sizes, ratio, speed\n"
    "  -q, --quiet           show neither progress nor warnings\n"
    "  -h, --help            show this help\n"
    "\n"
    "Short options may be bundled: -qf is -q -f. Exit status: 0 success, 1 a bad\n"
    "input (the others are still converted), 2 wrong usage.\n";

}  // namespace

// All checks of the options and the planning of outputs come before the first conversion, so a
// usage error leaves the files untouched. After that a failing input turns the exit code into
// kExitBadInput while the remaining inputs are still converted.
int RunCompress(const std::vector<std::string>& args) {
  // The flag makes ConvertSpecs accept --chunk-size and --no-checksum but not --salvage, and makes
  // the writer compress. The two extensions drive the default names: "scan.las" becomes
  // "scan.mrx", while "scan.txt" is refused unless the output is named. Each Conversion keeps a
  // reference to the mode, so it must outlive the run.
  static const ConvertMode mode = {"compress", true, ".las", ".mrx", kCompressHelp};
  return RunConvert(mode, args);
}

}  // namespace morlix_cli
