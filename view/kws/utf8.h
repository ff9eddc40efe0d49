// UTF-8 for text the window system shows or records. A unit that encodes no
// character is written as U+FFFD, so one bad unit never stops the output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kiv::kws {

// Appends a code point as UTF-8; a surrogate or a value above 0x10FFFF as
// U+FFFD.
void append_utf8(std::string& out, uint32_t code_point);

// UTF-16 as UTF-8: surrogate pairs joined, a lone surrogate as U+FFFD.
std::string utf8(std::u16string_view text);

}  // namespace kiv::kws
