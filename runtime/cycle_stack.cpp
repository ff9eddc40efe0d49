#include "runtime/cycle_stack.h"

#include "runtime/collector.h"
#include "runtime/raise.h"
#include "runtime/series.h"

namespace kiv {

namespace cycle_stack {

namespace {
uint32_t g_cycle[kCapacity];
uint32_t g_cycle_count = 0;

// The entries are series being visited, so they are reachable anyway; marking
// them keeps that true even for a visit that holds its series only here.
void mark_cycle_stack() {
  for (uint32_t i = 0; i < g_cycle_count; i++) collector::mark_series_cells(g_cycle[i]);
}
}  // namespace

void init() {
  g_cycle_count = 0;
  collector::register_mark_callback(mark_cycle_stack);
}

void push(uint32_t key) {
  if (g_cycle_count >= kCapacity - 1) {
    g_cycle_count = 0;
    fire(ErrorCategory::kInternal, "too-deep");
  }
  g_cycle[g_cycle_count++] = key;
}

void pop() {
  if (g_cycle_count) g_cycle_count--;
}

void drop(uint32_t n) { g_cycle_count = n > g_cycle_count ? 0 : g_cycle_count - n; }

void reset() { g_cycle_count = 0; }

bool find_q(uint32_t key) {
  for (uint32_t i = 0; i < g_cycle_count; i++)
    if (g_cycle[i] == key) return true;
  return false;
}

uint32_t count() { return g_cycle_count; }

uint32_t key_of(const Cell* value) { return TYPE_OF(value) == TYPE_OBJECT ? value->data1 : value->data2; }

}  // namespace cycle_stack
}  // namespace kiv
