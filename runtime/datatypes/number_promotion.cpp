// The arithmetic of mixed number kinds: the table of kind against kind and
// the hand-over of a number left of a pair!, point, tuple! or date!. See
// number_promotion.h.
#include "runtime/datatypes/number_promotion.h"

#include <array>
#include <utility>

#include "runtime/cell.h"
#include "runtime/checks.h"
#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/date.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/money.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/datatypes/vector.h"
#include "runtime/language_error.h"
#include "runtime/raise.h"
#include "runtime/stack.h"
#include "runtime/words.h"

namespace kiv::number_promotion {

namespace {

// The kinds of the table: its rows are the left operands that come here, its
// columns every right operand (kOther for the types no number meets).
enum Kind : uint8_t {
  kInteger, kFloat, kPercent, kTime, kPair, kPoint2D, kPoint3D, kMoney, kVector,  // rows and columns
  kChar, kTuple, kDate, kOther,                                                      // columns only
  kKinds,
};
constexpr int kRows = kVector + 1;

constexpr std::array<uint8_t, 256> kKindOfType = [] {
  std::array<uint8_t, 256> kinds{};
  kinds.fill(kOther);
  kinds[TYPE_INTEGER] = kInteger;
  kinds[TYPE_CHAR] = kChar;
  kinds[TYPE_FLOAT] = kFloat;
  kinds[TYPE_PERCENT] = kPercent;
  kinds[TYPE_TIME] = kTime;
  kinds[TYPE_PAIR] = kPair;
  kinds[TYPE_POINT2D] = kPoint2D;
  kinds[TYPE_POINT3D] = kPoint3D;
  kinds[TYPE_MONEY] = kMoney;
  kinds[TYPE_VECTOR] = kVector;
  kinds[TYPE_TUPLE] = kTuple;
  kinds[TYPE_DATE] = kDate;
  return kinds;
}();

// Where two operands meet: the routine both are handed to.
enum class Meet : uint8_t {
  kRefused,      // script invalid-type with the right operand's datatype
  kInteger,      // 32-bit integers; a float! on overflow or an inexact division
  kFloat,        // doubles; the result type by float!'s rules (float.h)
  kPair,         // pair! components (pair.h)
  kPoint,        // point coordinates (point.h)
  kMoney,        // money! amounts; money.h refuses what it cannot take
  kVector,       // vector! elements, a scalar applied to each
  kTuple,        // tuple! bytes
  kDate,         // date! plus days
};

constexpr Meet _ = Meet::kRefused, I = Meet::kInteger, F = Meet::kFloat, P = Meet::kPair,
               D = Meet::kPoint, M = Meet::kMoney, V = Meet::kVector, T = Meet::kTuple,
               A = Meet::kDate;

// Left kind (row) against right kind (column).
constexpr Meet kMeet[kRows][kKinds] = {
    //             int float pct time pair pt2D pt3D money vec char tuple date other
    /* integer! */ {I,  F,    F,  F,   P,   D,   D,   M,    V,  I,   T,    A,   _},
    /* float!   */ {F,  F,    F,  F,   P,   D,   D,   M,    V,  F,   T,    _,   _},
    /* percent! */ {F,  F,    F,  F,   P,   D,   D,   M,    V,  _,   T,    _,   _},
    /* time!    */ {F,  F,    F,  F,   _,   _,   _,   M,    _,  _,   T,    _,   _},
    /* pair!    */ {P,  P,    P,  _,   P,   P,   _,   _,    _,  _,   _,    _,   _},
    /* point2D! */ {D,  D,    D,  _,   D,   D,   _,   _,    _,  _,   _,    _,   _},
    /* point3D! */ {D,  D,    D,  _,   _,   _,   D,   _,    _,  _,   _,    _,   _},
    /* money!   */ {M,  M,    M,  _,   _,   _,   _,   M,    _,  _,   _,    _,   _},
    /* vector!  */ {V,  V,    V,  _,   _,   _,   _,   _,    V,  V,   _,    _,   _},
};

// The word of the action an arithmetic op code stands for.
Cell op_word(int32_t op) {
  switch (op) {
    case OP_ADD:
      return *words::cell_of(words::WORD_ADD);
    case OP_SUBTRACT:
      return *words::cell_of(words::WORD_SUBTRACT);
    case OP_MULTIPLY:
      return *words::cell_of(words::WORD_MULTIPLY);
    case OP_DIVIDE:
      return *words::cell_of(words::WORD_DIVIDE);
    default: {
      Cell word;
      stack::calling_word(&word);
      return word;
    }
  }
}

// A number on the left of a kind it cannot meet in this operation. The error
// names an integer's word as it was called (the operator), another number's
// by its action.
[[noreturn]] void fire_not_related(uint32_t left_type, int32_t op) {
  Cell word;
  if (left_type == TYPE_INTEGER) stack::calling_word(&word);
  else word = op_word(op);
  fire(ErrorCategory::kScript, "not-related", datatype_cell(left_type), word);
}

// A number (integer!, float!, percent!) left of a pair! or point. n % p does
// not commute: n goes into every component of a left operand of p's kind
// (truncated for a pair, as pair % f truncates f; a float no pair component
// holds makes a point2D!). Otherwise n op p is p op n, the number keeping its
// type on the right; an integer less a pair or point is the negated pair or
// point plus it, a float or percent less one is refused, and so is a number
// divided by one.
void number_on_points(int32_t op, Cell* left, Cell* right) {
  const uint32_t lt = TYPE_OF(left), rt = TYPE_OF(right);
  if (op == OP_DIVIDE || (op == OP_SUBTRACT && lt != TYPE_INTEGER)) fire_not_related(lt, op);
  if (op == OP_REMAINDER) {
    const double f = lt == TYPE_INTEGER ? integer::get(left) : cell_float(left);
    int32_t n;
    if (rt == TYPE_PAIR && float_::truncate_checked(f, &n)) {
      pair::make_in(left, n, n);
      pair::do_math(op);
    } else {
      point::make_in(left, rt == TYPE_PAIR ? TYPE_POINT2D : rt, f, f, f);
      point::do_math(op);
    }
    return;
  }
  std::swap(*left, *right);
  if (op == OP_SUBTRACT) {
    if (rt == TYPE_PAIR) pair::negate(left);
    else point::negate(left);
    op = OP_ADD;
  }
  if (rt == TYPE_PAIR) pair::do_math(op);
  else point::do_math(op);
}

}  // namespace

void arith(int32_t op) {
  Cell* left = stack::arguments();
  Cell* right = left + 1;
  const uint32_t lt = TYPE_OF(left), rt = TYPE_OF(right);
  // Two integers or two floats, the commonest meetings, before the table.
  if (lt == rt) {
    if (lt == TYPE_INTEGER) {
      integer::do_op(op, integer::get(left), integer::get(right), left);
      return;
    }
    if (lt == TYPE_FLOAT) {
      float_::init_cell(left, float_::do_op(op, cell_float(left), cell_float(right)));
      return;
    }
  }
  const uint8_t row = kKindOfType[lt];
  KIV_ASSERT(row < kRows);
  switch (kMeet[row][kKindOfType[rt]]) {
    case Meet::kInteger:
      integer::do_op(op, integer::get(left), static_cast<int32_t>(right->data2), left);
      return;
    case Meet::kFloat:
      float_::do_math(op);
      return;
    case Meet::kPair:
    case Meet::kPoint:
      if (row == kPair) pair::do_math(op);
      else if (row == kPoint2D || row == kPoint3D) point::do_math(op);
      else number_on_points(op, left, right);
      return;
    case Meet::kMoney:
      money::do_math(op);
      return;
    case Meet::kVector:
      if (row == kVector) vector::do_math(op);
      else vector::scalar_math(op);
      return;
    case Meet::kTuple:
      // n op t is t op n; the operations that do not commute are refused, as
      // a tuple cannot hold n in every component.
      if (op == OP_SUBTRACT || op == OP_DIVIDE || op == OP_REMAINDER) fire_not_related(lt, op);
      tuple::do_math(op);
      return;
    case Meet::kDate:
      // n + date: the date plus n days.
      if (op != OP_ADD) fire_not_related(lt, op);
      std::swap(*left, *right);
      date::do_math(OP_ADD);
      return;
    case Meet::kRefused:
      break;
  }
  fire(ErrorCategory::kScript, "invalid-type", datatype_cell(rt));
}

}  // namespace kiv::number_promotion
