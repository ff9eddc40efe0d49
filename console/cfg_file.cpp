// Writing the console's configuration file so that it is never lost: the
// text goes to a new file in the same folder, which is flushed to the disk
// and then renamed over the old one. Two consoles that quit at once each
// write a file of their own, and the last rename wins whole; a process
// killed during the save leaves the old file as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "console/routines.h"
#include "runtime/cell.h"
#include "runtime/datatypes/file.h"
#include "runtime/datatypes/routine.h"
#include "runtime/datatypes/string.h"
#include "runtime/raise.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"

namespace kiv::console {
namespace {

Cell* arg(int n) { return stack::arguments() + n; }

bool write_all(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// console-save-file file [file!] text [string!]: replaces the file by one
// holding the text (UTF-8). Raises access cannot-open naming the file when
// it cannot be written; the old file then stays. Answers none.
void console_save_file() {
  std::string target = file::to_os_path(arg(0));
  Cell text_cell = *arg(1);
  int32_t length = -1;
  const char* text = to_utf8_cstring(&text_cell, &length);
  std::string bytes(text, static_cast<size_t>(length));
  // Named after the process, so that consoles saving at once never share one.
  std::string temp = target + "." + std::to_string(::getpid()) + ".new";
  // The new file keeps the old one's permissions.
  mode_t mode = 0644;
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  bool ok = fd >= 0 && write_all(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    if (fd >= 0) ::unlink(temp.c_str());
    fire(ErrorCategory::kAccess, "cannot-open", *arg(0));
  }
  *arg(0) = Cell{TYPE_NONE, 0, 0, 0};
}

}  // namespace

void install_cfg_routines() {
  routine::register_entry("console-save-file", console_save_file);
}

}  // namespace kiv::console
