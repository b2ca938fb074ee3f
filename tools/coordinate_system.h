// The coordinate system a file declares: from its GeoTIFF keys (the EPSG
// code of the projected or geographic system, and the name the citation
// key carries) or from its OGC WKT record.
#ifndef MORLIX_TOOLS_COORDINATE_SYSTEM_H_
#define MORLIX_TOOLS_COORDINATE_SYSTEM_H_

#include <string>

#include "file_layout.h"

namespace morlix_cli {

struct CoordinateSystem {
  std::string source;  // "GeoTIFF keys" or "WKT"; empty when none is declared
  int epsg = 0;        // 0 when unknown or user-defined
  int vertical_epsg = 0;
  std::string name;
  std::string wkt;  // the WKT as stored, when that is the source
};

// Reads the records of |layout| (VLRs, then EVLRs) from |source|. A WKT
// record wins over GeoTIFF keys, as readers of LAS 1.4 files treat it.
CoordinateSystem ReadCoordinateSystem(ByteSource* source, const FileLayout& layout);

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_COORDINATE_SYSTEM_H_
