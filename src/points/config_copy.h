// A copy of a compressor configuration, for coders that outlive the one the
// caller set them up with (the coders of worker threads).
#ifndef MORLIX_POINTS_CONFIG_COPY_H_
#define MORLIX_POINTS_CONFIG_COPY_H_

#include <memory>

#include "points/compressor_config.h"

namespace morlix {

std::unique_ptr<Morlix> CopyConfig(const Morlix& config);

}  // namespace morlix

#endif  // MORLIX_POINTS_CONFIG_COPY_H_
