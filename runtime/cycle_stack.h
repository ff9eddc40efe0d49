// The cycle stack: the nodes of the series (and the context nodes of the
// objects) being visited by mold, form, compare, copy and ownership binding,
// so that a visit can tell it has come back to one. 1,000 places, at most
// 999 in use. Its entries are collector roots.
#pragma once

#include <cstdint>

#include "runtime/cell.h"

namespace kiv::cycle_stack {

// Empties the stack and registers its root (at start-up).
void init();

constexpr uint32_t kCapacity = 1000;

// Stores the key; a push with 999 entries on the stack empties it and raises
// internal/too-deep.
void push(uint32_t key);
void pop();  // never below the start
void drop(uint32_t n);
void reset();
bool find_q(uint32_t key);
uint32_t count();
// The key of a value: word 1 (its context) for an object!, word 2 (its
// series node) otherwise.
uint32_t key_of(const Cell* value);

// Pushes the value's key and pops it again when the scope ends.
class Entry {
 public:
  explicit Entry(uint32_t key) { push(key); }
  ~Entry() { pop(); }
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
};
}  // namespace kiv::cycle_stack
