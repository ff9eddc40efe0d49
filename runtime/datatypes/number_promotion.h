// The arithmetic of mixed number kinds: for a left operand of integer!,
// float!, percent!, time!, pair!, point2D!, point3D!, money! or vector! and
// a right operand of any type, one table of kind against kind names the kind
// both operands meet in (the routine that computes them) or refuses the pair
// with script invalid-type. A number left of a pair!, point, tuple! or date!
// is handed over to that kind here, with the rules that keep an operation
// that does not commute (subtract, divide, remainder) right.
#pragma once

#include <cstdint>

namespace kiv::number_promotion {

// Arithmetic (op codes of ArithOp) on the frame's first two cells; the result
// is left in the first cell. The arithmetic actions of the kinds above run it.
void arith(int32_t op);

}  // namespace kiv::number_promotion
