// morlix decompress: MRX to LAS.
#include "commands.h"
#include "convert.h"

namespace morlix_cli {
namespace {

// These literals join into one string, which reaches RunConvert through the help member of
// ConvertMode. Nothing here parses the options it lists, so a change to the options RunConvert
// takes has to be repeated in this text by hand. The exit statuses at its end are a promise to
// scripts in the same way.
constexpr const char kDecompressHelp[] =
    "Usage: morlix decompress [options] IN.mrx [OUT.las]\n"
    "       morlix decompress [options] IN.mrx -o OUT.las\n"
    "       morlix decompress [options] IN.mrx... [--output-dir DIR]\n"
    "\n"
    "Decompresses the points of MRX files into plain LAS files. Without an\n"
    "output name the output is named after the input, its extension .mrx\n"
    "replaced by .las, beside it or in DIR; an input without the extension .mrx\n"
    "is refused unless the output is named. '-' as IN reads standard input, as\n"
    "does no IN when standard input is not a terminal; '-' as OUT, or -c, writes\n"
    "standard output (to a terminal only with --force). Inputs are kept unless\n"
    "--rm is given, and existing files are never replaced unless --force is\n"
    "given. An output appears only once it is complete.\n"
    "\n"
    "With --salvage a damaged input still gives an output: every chunk that\n"
    "decodes is kept, each damaged chunk is left out whole and reported, and the\n"
    "output's header counts and bounds the points kept. The exit status is 1\n"
    "when any point was lost.\n"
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
    "      --salvage         keep every point that can be read (see above)\n"
    "      --compatible      write LAS 1.4 points (formats 6-10) as LAS 1.2/1.3\n"
    "                        points of formats 1, 3, 4, 5 that older readers\n"
    "                        understand, the LAS 1.4 fields in extra bytes. An\n"
    "                        input stored that way gives the LAS 1.4 file without\n"
    "                        this option.\n"
    "      --keep-software   keep the input's generating software in the header\n"
    "  -T, --threads N       threads to decode with (default 0: every core); the\n"
    "                        output is the same on any number\n"
    "  -v, --verbose         print one line per file: points, sizes, ratio, speed\n"
    "  -q, --quiet           show neither progress nor warnings\n"
    "  -h, --help            show this help\n"
    "\n"
    "Short options may be bundled: -qf is -q -f. Exit status: 0 success, 1 a bad\n"
    "or damaged input (the others are still converted), 2 wrong usage.\n";

}  // namespace

// Adds no step of its own: the arguments go on unchanged, and the exit code of RunConvert comes
// back as the result, so checks on options or files belong in the shared code.
int RunDecompress(const std::vector<std::string>& args) {
  // The initializers are matched to ConvertMode by position. Both extensions are const char*, so
  // swapping them would still compile but turn input and output names round. Here false asks for
  // plain points, and the extensions stand the opposite way from compress. The struct holds just
  // pointers, all to string literals or the constant above, so they stay valid for the whole run.
  static const ConvertMode mode = {"decompress", false, ".mrx", ".las", kDecompressHelp};
  return RunConvert(mode, args);
}

}  // namespace morlix_cli
