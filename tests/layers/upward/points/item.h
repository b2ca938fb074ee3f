// The point layer may use the codecs below it: the check lets this through.
#include "codecs/upward.h"
