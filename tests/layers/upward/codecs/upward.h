// A codec that reaches up into the point layer: the check must name it.
#include "points/item.h"
