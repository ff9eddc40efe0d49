// Routine entries that a module registers by itself: the C++ routines of
// the second boot phase (view/gui/, console/) declare one static
// Registration each, and start-up registers them all with the routine
// table (routine::register_entry) before that phase's Kiv sources run, so
// the sources can bind them with `routine* [spec] 'name`.
//
//   void my_entry();
//   KIV_ROUTINE("my-entry", my_entry);
//
// The list is built during static initialisation; its head is a constant-
// initialised pointer, so the order in which files initialise does not
// matter. A program that does not link a module simply has none of its
// entries.
#pragma once

#include "runtime/datatypes/routine.h"

namespace kiv::routine {

class Registration {
 public:
  Registration(const char* name, Entry entry) : name_(name), entry_(entry), next_(head_) { head_ = this; }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  // Registers every listed entry with the routine table (again is harmless:
  // a name registered twice keeps one slot).
  static void register_all() {
    for (const Registration* r = head_; r; r = r->next_) register_entry(r->name_, r->entry_);
  }
  // The number of listed entries.
  static int count() {
    int n = 0;
    for (const Registration* r = head_; r; r = r->next_) ++n;
    return n;
  }

 private:
  static inline constinit Registration* head_ = nullptr;
  const char* name_;
  Entry entry_;
  const Registration* next_;
};

}  // namespace kiv::routine

#define KIV_ROUTINE_JOIN2(a, b) a##b
#define KIV_ROUTINE_JOIN(a, b) KIV_ROUTINE_JOIN2(a, b)
// Declares a routine entry under a name, registered before the second boot
// phase runs.
#define KIV_ROUTINE(name, entry) \
  static ::kiv::routine::Registration KIV_ROUTINE_JOIN(kiv_routine_registration_, __LINE__)(name, entry)
