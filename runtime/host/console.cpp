/*
 * Converts text to UTF-8 and writes it through the C output stream, flushing after each text. The
 * write functions only report failure; stdout_failed turns one into a raised error or the end of
 * the process, while flush_stdout_at_exit reports on standard error instead. The print primitives
 * at the end format into a small buffer, write the result and pass the same bytes to the print
 * hooks.
 */
#include "runtime/host/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdio_ext.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/fatal.h"
#include "runtime/print_hooks.h"
#include "runtime/raise.h"
#include "runtime/unicode.h"

namespace kiv::console {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

bool g_console_mode = false;

// Copies the bytes out, so the text need not be aligned. Units are in the machine's byte order,
// and any width other than 1 or 2 is read as 4 bytes.
uint32_t unit_at(const uint8_t* p, int unit) {
  if (unit == 1) return *p;
  if (unit == 2) {
    uint16_t u;
    std::memcpy(&u, p, 2);
    return u;
  }
  uint32_t u;
  std::memcpy(&u, p, 4);
  return u;
}

}  // namespace

void init() { g_console_mode = isatty(STDOUT_FILENO) == 1; }

bool console_mode_q() { return g_console_mode; }

std::string to_utf8(const void* text, size_t size, int unit, bool line_end) {
  std::string out;
  const auto* p = static_cast<const uint8_t*>(text);
  // A trailing partial unit is dropped: 7 bytes of 2-byte units give 3. A unit of zero or less
  // gives no text.
  size_t n = unit > 0 ? size / static_cast<size_t>(unit) : 0;
  out.reserve(n + 1);
  uint8_t bytes[4];
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = unit_at(p + i * static_cast<size_t>(unit), unit);
    if (unit == 2 && c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
      uint32_t low = unit_at(p + (i + 1) * 2, 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // For 0xD83D 0xDE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
    int len = encode_utf8_char(static_cast<int32_t>(c), bytes);
    out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(len));
  }
  if (line_end) out.push_back('\n');
  return out;
}

void stdout_failed(int err) {
  if (err == EPIPE) exit_quietly(kStatusClosedOutput);
  // What could not be written is dropped: it is reported once, here.
  __fpurge(stdout);
  // The stream is reset before fire, because control does not come back from it.
  std::clearerr(stdout);
  fire(ErrorCategory::kAccess, "write-error", std::strerror(err));
}

void flush_stdout() {
  if (std::fflush(stdout) != 0) stdout_failed(errno);
}

void stdin_failed(int err) {
  std::clearerr(stdin);
  fire(ErrorCategory::kAccess, "read-error", std::strerror(err));
}

void keep_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: fd itself, as the ones below are open.
    int kept = open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    // If a lower descriptor could not be opened, open may return that number here; it is closed
    // again, as its access mode is chosen for fd.
    if (kept >= 0 && kept != fd) close(kept);
  }
}

void flush_stdout_at_exit() {
  if (std::fflush(stdout) == 0) return;
  // Saved at once, since later calls may overwrite errno.
  int err = errno;
  if (err == EPIPE) exit_quietly(kStatusClosedOutput);
  __fpurge(stdout);
  std::fprintf(stderr, "*** Access Error: write error: %s\n", std::strerror(err));
  std::fflush(stderr);
  exit_quietly(254);
}

bool write_utf8(const std::string& text) {
  // Through the C stream, so that the text keeps its place among what print
  // has written there.
  bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  // The flush comes first in the test so that it runs even after a short fwrite; a buffered write
  // may fail only here.
  return std::fflush(stdout) == 0 && ok;
}

bool write(const void* text, size_t size, int unit, bool line_end) {
  return write_utf8(to_utf8(text, size, unit, line_end));
}

}  // namespace kiv::console

namespace kiv {

namespace {

void print_text(const char* text, size_t length) {
  console::write_utf8(std::string(text, length));
  call_print_hooks(text, length, 0);
}

void print_formatted(const char* format, auto value) {
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, format, value);
  if (n < 0) return;
  // snprintf returns the length the full text needs, so a result of 70 is cut to the 63 characters
  // the buffer holds.
  print_text(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
}

}  // namespace

const char* print_cstring(const char* text) {
  print_text(text, std::strlen(text));
  return text;
}

void print_integer(int32_t value) { print_formatted("%i", value); }
void print_hex_byte(uint8_t value) { print_formatted("%02X", static_cast<unsigned>(value)); }
void print_hex(uint32_t value) { print_formatted("%08X", static_cast<unsigned>(value)); }
void print_float(double value) { print_formatted("%.16g", value); }
void print_float32(float value) { print_formatted("%.7g", static_cast<double>(value)); }

}  // namespace kiv
