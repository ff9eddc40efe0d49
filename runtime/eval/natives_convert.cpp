// The natives of text case and conversions: uppercase (71) and lowercase
// (72), as (98, the same series seen as another type of its class),
// as-pair (73), as-point2D (74), as-point3D (75), as-money (76) and
// to-local-file (85). They follow the native entry convention
// (runtime/eval/natives.h).

#include <cmath>

#include "runtime/case_fold.h"
#include "runtime/datatypes/file.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/money.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/string_case.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/native_args.h"
#include "runtime/eval/natives.h"
#include "runtime/ownership.h"
#include "runtime/raise.h"
#include "runtime/stack.h"
#include "runtime/type_traits.h"
#include "runtime/words.h"

namespace kiv::natives {
namespace {

bool any_block_q(uint32_t t) { return any_block_type_q(t) && t != TYPE_HASH; }

bool any_string_q(uint32_t t) { return any_string_type_q(t); }

// The refinement's word for error reports (/part, /skip ...).
Cell refinement_word(const char* text) {
  Cell w = word::load(text, TYPE_REFINEMENT);
  return w;
}

// The end of a /part limit for a series value: a count from its index, or a
// position in its own series; answers the index one past the last unit.
int32_t part_end(Cell* series, const Cell* limit, int32_t length_from_head) {
  int32_t head = static_cast<int32_t>(series->data1);
  int32_t end = head + length_from_head;
  if (TYPE_OF(limit) == TYPE_INTEGER) {
    int32_t n = static_cast<int32_t>(limit->data2);
    if (n < 0) n = 0;
    return head + n < end ? head + n : end;
  }
  if (TYPE_OF(limit) == TYPE_OF(series) && limit->data2 == series->data2) {
    int32_t at = static_cast<int32_t>(limit->data1);
    if (at < head) at = head;
    return at < end ? at : end;
  }
  Cell name = refinement_word("part");
  Cell l = *limit;
  fire(ErrorCategory::kScript, "invalid-refine-arg", name, l);
}

// uppercase and lowercase.
void change_case(const int32_t* refs, bool upper) {
  Cell* value = arg(0);
  if (TYPE_OF(value) == TYPE_CHAR) {
    value->data2 = static_cast<uint32_t>(case_map_char(static_cast<int32_t>(value->data2), upper));
    stack::keep_first();
    return;
  }
  int32_t length = string::length(value);
  int32_t end = static_cast<int32_t>(value->data1) + length;
  if (refined(refs, 0)) end = part_end(value, arg(refs[0]), length);
  uint32_t node = string::node_of(value);
  int32_t head = static_cast<int32_t>(value->data1);
  for (int32_t i = head; i < end; ++i) {
    uint32_t c = string::char_at_index(value, i);
    uint32_t mapped = static_cast<uint32_t>(case_map_char(static_cast<int32_t>(c), upper));
    if (mapped != c) string::put_char(node, i, mapped);
  }
  ownership::check(value, upper ? words::WORD_UPPERCASE : words::WORD_LOWERCASE, head, end - head);
  stack::keep_first();
}

}  // namespace

void uppercase(int32_t, const int32_t* refs) { change_case(refs, true); }
void lowercase(int32_t, const int32_t* refs) { change_case(refs, false); }

// as: type (datatype! or an example value), value.
void as(int32_t, const int32_t*) {
  uint32_t target = TYPE_OF(arg(0)) == TYPE_DATATYPE ? arg(0)->data1 : TYPE_OF(arg(0));
  uint32_t source = TYPE_OF(arg(1));
  bool blocks = any_block_q(target) && any_block_q(source);
  bool strings = any_string_q(target) && any_string_q(source);
  if (!blocks && !strings) fire(ErrorCategory::kScript, "not-same-class", datatype_cell(source), datatype_cell(target));
  Cell v = *arg(1);
  set_type(&v, target);
  clear_new_line(&v);
  result(v);
}

// as-pair: each coordinate an integer, a float truncated toward zero (one
// that is not finite raises invalid-arg, one beyond 32 bits math overflow).
void as_pair(int32_t, const int32_t*) {
  int32_t c[2];
  for (int i = 0; i < 2; ++i) {
    Cell* v = arg(i);
    if (TYPE_OF(v) == TYPE_INTEGER) {
      c[i] = static_cast<int32_t>(v->data2);
      continue;
    }
    if (!std::isfinite(cell_float(v))) fire(ErrorCategory::kScript, "invalid-arg", *v);
    if (!float_::truncate_checked(cell_float(v), &c[i])) fire(ErrorCategory::kMath, "overflow");
  }
  pair::make_in(arg(0), c[0], c[1]);
}
// as-point2D, as-point3D: each coordinate as a 32-bit float.
void as_point2d(int32_t, const int32_t*) { point2D::make_in(arg(0), number_of(arg(0)), number_of(arg(1))); }
void as_point3d(int32_t, const int32_t*) {
  point3D::make_in(arg(0), number_of(arg(0)), number_of(arg(1)), number_of(arg(2)));
}
// as-money: a currency word and an amount.
void as_money(int32_t, const int32_t*) {
  int32_t index = money::currency_index(arg(0));
  if (index < 0) fire(ErrorCategory::kScript, "bad-denom", *arg(0));
  Cell m;
  if (TYPE_OF(arg(1)) == TYPE_INTEGER) money::from_integer(&m, integer::get(arg(1)));
  else money::from_float(&m, cell_float(arg(1)));
  result(*money::make_in(&m, money::negative_q(&m), static_cast<uint32_t>(index), money::amount_of(&m)));
}

// to-local-file: path [file! string!] /full.
void to_local_file(int32_t, const int32_t* refs) {
  Cell* out = stack::push_new_cell();
  string::init_cell(out, string::length(arg(0)) + 1);
  file::to_local_text(arg(0), out, refined(refs, 0));
  result(*out);
}

}  // namespace kiv::natives
