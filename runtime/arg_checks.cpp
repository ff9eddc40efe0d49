/*
 * Type checks compare a cell's type id with a bitmap, or with unset! alone, and leave through one
 * shared raising helper on a mismatch, so a normal return means the value passed or the check was
 * skipped. The size conversion raises its own errors.
 */
#include "runtime/arg_checks.h"

#include <cmath>

#include "runtime/member_bits.h"
#include "runtime/raise.h"
#include "runtime/stack.h"

namespace kiv {

namespace {

const Cell kNone{TYPE_NONE, 0, 0, 0};

[[noreturn]] void fire_expect_arg(uint32_t type, const Cell* arg_name) {
  Cell word;
  stack::calling_word(&word);
  fire(ErrorCategory::kScript, "expect-arg", word, datatype_cell(type), arg_name ? *arg_name : kNone);
}

}  // namespace

bool typeset_has_q(const uint8_t* typeset, uint32_t type) {
  // The mask keeps the lookup inside a 32-byte bitmap: the highest id, 255, falls in byte 31.
  return has_member(typeset, type & 0xFF);
}

const Cell* check_arg_type(const Cell* arg, const uint8_t* typeset, const Cell* arg_name) {
  uint32_t type = TYPE_OF(arg);
  if (!typeset_has_q(typeset, type)) fire_expect_arg(type, arg_name);
  return arg;
}

void check_arg_type_at(int index, const uint8_t* typeset, const Cell* arg_name) {
  if (index < 0) return;
  check_arg_type(stack::arguments() + index, typeset, arg_name);
}

void check_refinement_arg_type(const Cell* refinement, const Cell* arg, const uint8_t* typeset,
                               const Cell* arg_name) {
  if (refinement->data1 != 0) check_arg_type(arg, typeset, arg_name);
}

const Cell* check_arg_type_opt(const Cell* arg, const Cell* arg_name) {
  if (TYPE_OF(arg) == TYPE_UNSET) fire_expect_arg(TYPE_UNSET, arg_name);
  return arg;
}

int32_t get_make_size(const Cell* value) {
  switch (TYPE_OF(value)) {
    case TYPE_INTEGER:
      // Negative sizes pass through: -5 comes back as -5, so the sign is left to the caller.
      return static_cast<int32_t>(value->data2);
    case TYPE_FLOAT: {
      // The range is tested before truncation, so 2147483647.5 is refused although its whole part
      // would fit.
      double d = cell_float(value);
      // The comparisons are false for NaN, which therefore fails too.
      if (d >= -2147483648.0 && d <= 2147483647.0) return static_cast<int32_t>(std::trunc(d));
      fire(ErrorCategory::kScript, "out-of-range", *value);
    }
    default:
      fire(ErrorCategory::kScript, "invalid-arg", *value);
  }
}

}  // namespace kiv
