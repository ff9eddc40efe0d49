// The clipboard routines (library/clipboard.cpp).
#pragma once

namespace kiv::library {

// read-clipboard []: false when the clipboard cannot be read (or there is
// none), none when it holds nothing known, else string!, block! of file!
// or image!.
void read_clipboard();
// write-clipboard [data]: string!, block! of file! (or string!), image! or
// none!; anything else raises script invalid-arg. Answers success.
void write_clipboard();

}  // namespace kiv::library
