/*
 * Formats the version text and copies at most 32 bytes, so a full field has no terminator.
 */
#include "version.h"

#include <cstdio>
#include <cstring>

namespace morlix {

void FillSoftwareText(char field[32]) {
  char text[64];
  snprintf(text, sizeof(text), kSoftwareFormat, kVersionMajor, kVersionMinor, kVersionRevision, kVersionBuild);
  memset(field, 0, 32);
  memcpy(field, text, strnlen(text, 32));
}

}  // namespace morlix
