/*
 * Packs a category, an id and up to three arguments into one LanguageError and hands it to the
 * stack's throw; the bad-make-arg form first wraps its type number in a datatype cell.
 */
#include "runtime/raise.h"

#include "runtime/stack.h"

namespace kiv {

void fire(ErrorCategory category, const char* id, ErrorArgument arg1, ErrorArgument arg2, ErrorArgument arg3) {
  stack::throw_error(LanguageError(category, id, std::move(arg1), std::move(arg2), std::move(arg3)));
}

Cell datatype_cell(uint32_t type) { return Cell{TYPE_DATATYPE, type, 0, 0}; }

void fire_bad_make_arg(const Cell* value, uint32_t type) {
  fire(ErrorCategory::kScript, "bad-make-arg", datatype_cell(type), *value);
}

}  // namespace kiv
