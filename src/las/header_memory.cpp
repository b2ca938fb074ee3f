#include "las/header_memory.h"

#include <cstdlib>

namespace morlix {

void ReleaseVlrs(morlix_header_struct* header) {
  if (header->vlrs) {
    for (morlix_U32 i = 0; i < header->number_of_variable_length_records; i++) {
      delete[] header->vlrs[i].data;
    }
    free(header->vlrs);
    header->vlrs = nullptr;
  }
}

void ReleaseHeaderData(morlix_header_struct* header) {
  delete[] header->user_data_in_header;
  header->user_data_in_header = nullptr;
  ReleaseVlrs(header);
  delete[] header->user_data_after_header;
  header->user_data_after_header = nullptr;
}

}  // namespace morlix
