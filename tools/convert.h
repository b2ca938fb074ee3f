// The point copy shared by compress and decompress: read every point of a
// LAS or MRX file and write it to a new file, compressed or not.
#ifndef MORLIX_TOOLS_CONVERT_H_
#define MORLIX_TOOLS_CONVERT_H_

#include <string>
#include <vector>

namespace morlix_cli {

struct ConvertMode {
  const char* command;           // "compress" or "decompress"
  bool compress;                 // write compressed points
  const char* input_extension;   // ".las" for compress
  const char* output_extension;  // ".mrx" for compress
  const char* help;              // the command's --help text
};

// Runs the command on |args| (everything after the command name); returns
// the exit code.
int RunConvert(const ConvertMode& mode, const std::vector<std::string>& args);

// Whether the single-letter option |letter| of compress or decompress takes
// a value ("-o FILE"): in a bundle, what follows it is that value.
bool ConvertShortOptionTakesValue(char letter);

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_CONVERT_H_
