// The write barrier's hook (runtime/series_buffer.h): what depends on a few
// blocks only, a compiled form of a function body, need not follow the code
// epoch, which any write to any planned block advances. The evaluator
// installs a hook that the barrier calls with the node of each planned
// block written, after clearing its mark, and drops what was made from
// that block alone.
#pragma once

#include <cstdint>

namespace kiv {

using CodeWriteHook = void (*)(uint32_t node);
void set_code_write_hook(CodeWriteHook hook);

}  // namespace kiv
