// The library builds a spatial index only while writing points. To index
// points already written they are written once more, plain, to a temporary
// link to /dev/null: the index lands next to the link as the writer makes it.
#ifndef MORLIX_TOOLS_NULL_LINK_H_
#define MORLIX_TOOLS_NULL_LINK_H_

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "index_file.h"
#include "signal_cleanup.h"

namespace morlix_cli {

// A link to /dev/null beside the file, and the index the writer puts
// beside the link; both go away with the tool, even on a signal.
class NullLink {
 public:
  NullLink() = default;
  NullLink(const NullLink&) = delete;
  NullLink& operator=(const NullLink&) = delete;
  ~NullLink() {
    for (size_t i = 0; i < 2; ++i) {
      if (paths_[i].empty()) continue;
      unlink(paths_[i].c_str());
      ForgetTemporary(slots_[i]);
    }
  }

  bool Create(const std::string& beside, std::string* error) {
    std::string name = beside + ".morlix-XXXXXX";
    SignalBlock block;
    const int fd = mkstemp(name.data());
    if (fd < 0) {
      *error = "cannot create a file beside '" + beside + "': " + std::strerror(errno);
      return false;
    }
    close(fd);
    Guard(0, name);
    Guard(1, IndexFileName(name));
    if (unlink(name.c_str()) != 0 || symlink("/dev/null", name.c_str()) != 0) {
      *error = "cannot create '" + name + "': " + std::strerror(errno);
      return false;
    }
    return true;
  }

  const std::string& link() const { return paths_[0]; }
  const std::string& index() const { return paths_[1]; }
  void IndexMoved() {
    ForgetTemporary(slots_[1]);
    paths_[1].clear();
  }

 private:
  void Guard(size_t i, const std::string& path) {
    paths_[i] = path;
    slots_[i] = GuardTemporary(path);
  }

  std::string paths_[2];
  int slots_[2] = {-1, -1};
};

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_NULL_LINK_H_
