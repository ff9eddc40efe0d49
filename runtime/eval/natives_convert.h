// The natives of text case and conversions: uppercase (71) and lowercase
// (72), as (98, the same series seen as another type of its class),
// as-pair (73), as-point2D (74), as-point3D (75), as-money (76) and
// to-local-file (85). They follow the native entry convention
// (runtime/eval/natives.h).
#pragma once

#include "runtime/eval/natives.h"
