/*
 * Copies the public settings one by one, because Morlix itself cannot be copied. set_items() gives
 * the copy its own item array, so either object may be destroyed first. A new setting must be
 * added here too.
 */
#include "points/config_copy.h"

namespace morlix {

std::unique_ptr<Morlix> CopyConfig(const Morlix& config) {
  auto copy = std::make_unique<Morlix>();
  copy->compressor = config.compressor;
  copy->coder = config.coder;
  copy->version_major = config.version_major;
  copy->version_minor = config.version_minor;
  copy->version_revision = config.version_revision;
  copy->options = config.options;
  copy->chunk_size = config.chunk_size;
  copy->number_of_special_evlrs = config.number_of_special_evlrs;
  copy->offset_to_special_evlrs = config.offset_to_special_evlrs;
  copy->set_items(config.num_items, config.items);
  return copy;
}

}  // namespace morlix
