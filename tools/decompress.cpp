// morlix decompress: MRX to LAS.
#include "commands.h"
#include "convert.h"

namespace morlix_cli {
namespace {

constexpr const char kDecompressHelp[] =
    "Usage: morlix decompress [options] IN.mrx [OUT.las]\n"
    "       morlix decompress [options] IN.mrx... [-o DIR]\n"
    "\n"
    "Decompresses the points of MRX files into plain LAS files. Without OUT the\n"
    "output is named after the input with the extension .las, beside it or in\n"
    "DIR. '-' as IN reads standard input; '-' as OUT writes standard output.\n"
    "Existing files are never replaced unless --force is given.\n"
    "\n"
    "Options:\n"
    "  -o, --output-dir DIR  write the outputs into DIR\n"
    "  -f, --force           replace existing output files\n"
    "  -q, --quiet           show neither progress nor warnings\n"
    "  -h, --help            show this help\n";

}  // namespace

int RunDecompress(const std::vector<std::string>& args) {
  static const ConvertMode mode = {"decompress", false, ".mrx", ".las", kDecompressHelp};
  return RunConvert(mode, args);
}

}  // namespace morlix_cli
