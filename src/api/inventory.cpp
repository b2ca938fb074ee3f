/*
 * Keeps the bounds, in unscaled integer coordinates, and the total and per-return counts of the
 * points tallied so far.
 */
#include "api/inventory.h"

namespace morlix::api {

void TallyPoint(morlix_dll* dll, morlix_I32 X, morlix_I32 Y, morlix_I32 Z, unsigned return_number) {
  if (!dll->inventory) dll->inventory = std::make_unique<morlix_inventory>();
  morlix_inventory& inv = *dll->inventory;
  inv.number_of_point_records++;
  inv.number_of_points_by_return[return_number]++;
  if (inv.first_point) {
    inv.min_X = inv.max_X = X;
    inv.min_Y = inv.max_Y = Y;
    inv.min_Z = inv.max_Z = Z;
    inv.first_point = 0;
    return;
  }
  // The first point set both bounds, so a value below the minimum cannot also exceed the maximum.
  if (X < inv.min_X) inv.min_X = X; else if (X > inv.max_X) inv.max_X = X;
  if (Y < inv.min_Y) inv.min_Y = Y; else if (Y > inv.max_Y) inv.max_Y = Y;
  if (Z < inv.min_Z) inv.min_Z = Z; else if (Z > inv.max_Z) inv.max_Z = Z;
}

}  // namespace morlix::api
