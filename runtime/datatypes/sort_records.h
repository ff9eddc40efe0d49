// Sorting records whose keys were read out of the series into C++ memory
// (string! and vector! sorts): a comparator function may change the series,
// but never the keys being sorted. A record is `record` consecutive keys;
// sort_order (runtime/sort.h) sorts record numbers, handed as a and b.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/cell.h"
#include "runtime/collector.h"
#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/series_common.h"
#include "runtime/raise.h"
#include "runtime/words.h"

namespace kiv::sort_records {

template <typename Key>
struct Records {
  const std::vector<Key>* keys = nullptr;
  uint32_t record = 1;  // keys per record
  uint32_t offset = 0;  // the compared key within a record (0-based)
  bool whole = false;   // compare the whole record (/all)
  bool reverse = false;
  RootedCell function;  // the comparator function, when one was given

  const Key* at(uint32_t index) const { return keys->data() + static_cast<size_t>(index) * record; }
};

// The span /part leaves of the units from head to total: n units after
// head, or before it when n is negative, cut at either end.
struct Span {
  int32_t start;
  int32_t count;
};
inline Span part_span(int32_t head, int32_t total, int32_t n) {
  if (n < 0) {
    int32_t start = head + n < 0 ? 0 : head + n;
    return {start, head - start};
  }
  return {head, n < total - head ? n : total - head};
}

// Whether records of `record` units divide count units (any size when
// there are none).
inline bool record_size_fits(int32_t record, int32_t count) {
  return record >= 1 && (count <= 0 || (record <= count && count % record == 0));
}

// What /compare asks for: the compared key of each record (an integer!, 1
// for the first, which needs /skip and must lie inside the record) or a
// comparator function. Also refuses /all without /skip.
struct Compared {
  uint32_t offset = 0;
  bool by_function = false;
};
inline Compared compared_key(const SortOptions& options, int32_t record) {
  if (options.all && !options.skip) fire(ErrorCategory::kScript, "bad-refines");
  Compared c;
  if (!options.comparator) return c;
  uint32_t ct = TYPE_OF(options.comparator);
  if (ct == TYPE_INTEGER) {
    if (!options.skip) fire(ErrorCategory::kScript, "bad-refines");
    int32_t k = integer::get(options.comparator);
    if (k < 1 || k > record) fire(ErrorCategory::kScript, "out-of-range", *options.comparator);
    c.offset = static_cast<uint32_t>(k - 1);
  } else if (ct == TYPE_FUNCTION) {
    c.by_function = true;
  } else {
    series::fire_invalid_refine(words::REF_COMPARE, options.comparator);
  }
  return c;
}

// The natural order of records a and b: their compared keys (all of them with
// /all) in turn, each pair by order(x, y); reversed with /reverse.
template <typename Key, typename Order>
int32_t natural_order(const Records<Key>& r, uint32_t a, uint32_t b, Order order) {
  const Key* pa = r.at(a);
  const Key* pb = r.at(b);
  uint32_t from = r.whole ? 0 : r.offset;
  uint32_t to = r.whole ? r.record : r.offset + 1;
  int32_t result = 0;
  for (uint32_t k = from; k < to && result == 0; ++k) result = order(pa[k], pb[k]);
  return r.reverse ? -result : result;
}

// Calls the comparator function on records a and b, the second record first
// (in their order with /reverse), each turned into its argument by
// argument(index, place, out), place 0 for the first argument and 1 for the
// second; the answer read by the records' sign rule.
template <typename Key, typename Argument>
int32_t function_order(Records<Key>& r, uint32_t a, uint32_t b, Argument argument) {
  uint32_t first = r.reverse ? a : b, second = r.reverse ? b : a;
  RootedCell x, y;
  argument(first, 0, x.get());
  argument(second, 1, y.get());
  Cell args[2] = {*x, *y};
  RootedCell result;
  series::invoke_function(r.function.get(), args, 2, series::kCallbackSort, result.get());
  return series::record_comparator_result(result.get());
}

}  // namespace kiv::sort_records
