// The running tally of counts and bounds that closing a writer puts into
// the header.
#ifndef MORLIX_API_INVENTORY_H_
#define MORLIX_API_INVENTORY_H_

#include "api/handle.h"

namespace morlix::api {

// Adds a point at |X|, |Y|, |Z| with |return_number| (0 to 15) to the
// handle's inventory, which it creates at the first point.
void TallyPoint(morlix_dll* dll, morlix_I32 X, morlix_I32 Y, morlix_I32 Z, unsigned return_number);

}  // namespace morlix::api

#endif  // MORLIX_API_INVENTORY_H_
