/* Compiles the public header as plain C99 and calls the library through it. */
#include <stdio.h>
#include <string.h>

#include "morlix.h"

/* Checks the library's version, its version macros, and the create, query, error and destroy calls
   on one handle. Each check that fails returns its own nonzero code, so the exit status names the
   step that broke; 0 means they all held. */
int main(void) {
  morlix_U8 major = 0, minor = 0;
  morlix_U16 revision = 0;
  morlix_U32 build = 0;
  morlix_POINTER handle = NULL;
  morlix_header_struct* header = NULL;
  morlix_CHAR* error = NULL;

  if (morlix_get_version(&major, &minor, &revision, &build) != 0) return 1;
  if (major != 3 || minor != 4 || revision != 3 || build != 191111) return 2;
  /* The header's macros describe the library it declares. */
  if (major != MORLIX_VERSION_MAJOR || minor != MORLIX_VERSION_MINOR || revision != MORLIX_VERSION_REVISION ||
      build != MORLIX_VERSION_BUILD) {
    return 10;
  }
  {
    char text[32];
    snprintf(text, sizeof text, "%d.%d.%d", MORLIX_VERSION_MAJOR, MORLIX_VERSION_MINOR, MORLIX_VERSION_REVISION);
    if (strcmp(text, MORLIX_VERSION_STRING) != 0) return 11;
  }
  if (morlix_create(&handle) != 0) return 3;
  if (morlix_get_header_pointer(handle, &header) != 0) return 4;
  if (header->point_data_format != 1 || header->header_size != 227) return 5;
  /* The null count pointer is deliberate: the call must return 1 and leave the message that the
     next two checks read back. */
  if (morlix_get_point_count(handle, NULL) != 1) return 6;
  if (morlix_get_error(handle, &error) != 0) return 7;
  if (strcmp(error, "morlix_I64 pointer 'count' is zero") != 0) return 8;
  if (morlix_destroy(handle) != 0) return 9;
  printf("morlix %s (build %u) from C\n", MORLIX_VERSION_STRING, (unsigned)build);
  return 0;
}
