// The bytes a query of an organised file fetches over HTTP byte ranges: the
// file is served by the loopback server of the tests (which counts every
// range it serves), and the library reads it through a source that asks
// that server for each range it needs (the header, the VLRs, the chunk
// table, the hierarchy and each chunk it decodes). Two queries: an overview
// of the whole file at a level, and a box of a sixteenth of the area at
// full resolution, each as a share of the file.
//
//   organised_fetch FILE.mrx [LEVEL]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "morlix.h"
#include "support/range_server.h"
#include "support/test_paths.h"

namespace {

struct Fetched {
  long long points = 0;
  unsigned long long bytes = 0;
  size_t requests = 0;
};

bool Query(morlix_test::RangeServer* server, double min_x, double min_y, double max_x, double max_y, unsigned level,
           Fetched* fetched) {
  server->forget();
  morlix_test::HttpSource source(server->port(), "/survey.mrx");
  const morlix_source_struct functions = source.source();
  morlix_POINTER handle = nullptr;
  morlix_create(&handle);
  morlix_BOOL compressed = 0, done = 0;
  morlix_I64 in_nodes = 0;
  bool ok = morlix_open_reader_source(handle, &functions, nullptr, &compressed) == 0 &&
            morlix_query_organised(handle, min_x, min_y, max_x, max_y, 0, level, &in_nodes) == 0;
  while (ok && morlix_read_organised_point(handle, &done) == 0 && !done) ++fetched->points;
  ok = ok && done;
  if (!ok) {
    char* error = nullptr;
    morlix_get_error(handle, &error);
    std::fprintf(stderr, "organised_fetch: %s\n", error);
  }
  morlix_close_reader(handle);
  morlix_destroy(handle);
  for (const morlix_test::RangeServer::Served& range : server->served()) fetched->bytes += range.size;
  fetched->requests = server->served().size();
  return ok;
}

void Print(const char* what, const Fetched& fetched, size_t file_size) {
  std::printf("%-40s %10lld points, %5zu ranges, %12llu bytes, %5.1f %% of the file\n", what, fetched.points,
              fetched.requests, fetched.bytes, 100.0 * static_cast<double>(fetched.bytes) / static_cast<double>(file_size));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: organised_fetch FILE.mrx [LEVEL]\n");
    return 2;
  }
  const unsigned level = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 2;
  const std::vector<unsigned char> file = morlix_test::ReadFile(argv[1]);
  morlix_POINTER handle = nullptr;
  morlix_create(&handle);
  morlix_BOOL compressed = 0;
  if (morlix_open_reader(handle, argv[1], &compressed) != 0) return 1;
  morlix_header_struct* h = nullptr;
  morlix_get_header_pointer(handle, &h);
  const double x0 = h->min_x, y0 = h->min_y, w = h->max_x - h->min_x, d = h->max_y - h->min_y;
  morlix_close_reader(handle);
  morlix_destroy(handle);
  morlix_test::RangeServer server({{"/survey.mrx", file}});
  if (server.port() == 0) {
    std::fprintf(stderr, "organised_fetch: cannot listen on the loopback address\n");
    return 1;
  }
  Fetched overview, box;
  const std::string label = "overview, levels 0 to " + std::to_string(level);
  if (!Query(&server, x0 - 1, y0 - 1, x0 + w + 1, y0 + d + 1, level, &overview) ||
      !Query(&server, x0 + 0.375 * w, y0 + 0.375 * d, x0 + 0.625 * w, y0 + 0.625 * d, 99, &box)) {
    return 1;
  }
  Print(label.c_str(), overview, file.size());
  Print("a sixteenth of the area, every level", box, file.size());
  return 0;
}
