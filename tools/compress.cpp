// morlix compress: LAS to MRX.
#include "commands.h"
#include "convert.h"

namespace morlix_cli {
namespace {

constexpr const char kCompressHelp[] =
    "Usage: morlix compress [options] IN.las [OUT.mrx]\n"
    "       morlix compress [options] IN.las... [-o DIR]\n"
    "\n"
    "Compresses the points of LAS files losslessly into MRX files. Without OUT\n"
    "the output is named after the input with the extension .mrx, beside it or\n"
    "in DIR. '-' as IN reads standard input; '-' as OUT writes standard output.\n"
    "Existing files are never replaced unless --force is given.\n"
    "\n"
    "Options:\n"
    "  -o, --output-dir DIR  write the outputs into DIR\n"
    "  -f, --force           replace existing output files\n"
    "      --chunk-size N    points per chunk (default 50000), or 'variable'\n"
    "  -q, --quiet           show neither progress nor warnings\n"
    "  -h, --help            show this help\n";

}  // namespace

int RunCompress(const std::vector<std::string>& args) {
  static const ConvertMode mode = {"compress", true, ".las", ".mrx", kCompressHelp};
  return RunConvert(mode, args);
}

}  // namespace morlix_cli
