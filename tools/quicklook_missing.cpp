// morlix quicklook in a tool built without libpng: it says so.
#include <string>
#include <vector>

#include "cli_common.h"
#include "commands.h"

namespace morlix_cli {

int RunQuicklook(const std::vector<std::string>&) {
  PrintError("quicklook", "this morlix was built without libpng (libpng-dev), so it cannot write pictures");
  return kExitBadInput;
}

}  // namespace morlix_cli
