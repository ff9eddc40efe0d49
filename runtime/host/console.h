// Console text output: the lowest output layer. Text of any unit width is
// written to the standard output as UTF-8 with LF line ends; the runtime's
// low-level print primitives (numbers, hexadecimal values, C strings, for
// error reports and diagnostics) write through it and hand every text they
// write to the print hooks, through which a graphical console shows it.
//
// Console mode (standard output is a terminal) changes nothing in the bytes:
// a Linux terminal carries out escape sequences itself, so they pass through
// unchanged in either mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kiv::console {

// Probes the console mode; safe to call again.
void init();
bool console_mode_q();

// The UTF-8 bytes of size bytes of text in units of unit bytes (1 Latin-1,
// 2 UTF-16, 4 UTF-32), with an LF after them when line_end is set. A UTF-16
// surrogate pair gives its character; a lone surrogate or a unit above
// 0x10FFFF gives the replacement character.
std::string to_utf8(const void* text, size_t size, int unit, bool line_end);

// Standard output that cannot be written is no success. kStatusClosedOutput
// (128 + SIGPIPE, as a shell reports a process the signal ended) ends the
// process when its standard output is a closed pipe.
constexpr int kStatusClosedOutput = 141;

// After a write to the standard output stream failed with the error number
// err: a closed pipe (EPIPE) ends the process at once, quietly, with
// kStatusClosedOutput, so nothing after runs; any other failure drops what
// the stream held and raises access write-error with the system's reason,
// which try sees.
void stdout_failed(int err);

// Writes out what the standard output stream holds, as a prompt must be
// before a read waits: a failure is taken at once by stdout_failed, with
// the error number of that very write (a call after it, such as an isatty
// test, overwrites errno; and the stream has dropped what it held, so no
// later write would report the loss).
void flush_stdout();

// After a read of the standard input stream failed with the error number
// err (the end of the input is no failure): raises access read-error with
// the system's reason, which try sees.
[[noreturn]] void stdin_failed(int err);

// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is
// closed, so that no file, pipe or event descriptor opened later takes its
// number and receives what is meant for it. Descriptor 0 is opened for
// writing and 1 and 2 for reading only, so that using them fails with
// "Bad file descriptor" as it did while they were closed. Call first in
// main.
void keep_standard_descriptors();

// Writes out what the standard output stream holds as the process ends. On
// a failure: a closed pipe ends the process quietly with
// kStatusClosedOutput; any other writes "*** Access Error: write error:"
// and the reason on standard error and ends it with 254, as an uncaught
// error does.
void flush_stdout_at_exit();

// Writes the text to the standard output; false when the write fails.
bool write(const void* text, size_t size, int unit, bool line_end);
bool write_utf8(const std::string& text);

}  // namespace kiv::console

namespace kiv {

// The low-level print primitives: each writes its text to the standard
// output, then calls the print hooks with it (flag 0).
const char* print_cstring(const char* text);
void print_integer(int32_t value);     // "%i"
void print_hex_byte(uint8_t value);    // "%02X"
void print_hex(uint32_t value);        // "%08X"
void print_float(double value);        // "%.16g"
void print_float32(float value);       // "%.7g", widened to double first

}  // namespace kiv
