// The natives on words and the values they name: value? (69), unset (88),
// context? (92) and extend (83, of a map; an object is not extended and
// raises internal not-done); and the new-line markers of block cells:
// new-line (89) and new-line? (90). They follow the native entry convention
// (runtime/eval/natives.h).
#pragma once

#include "runtime/eval/natives.h"
