// The system clipboard, as the routines read-clipboard and write-clipboard
// see it: plain content (UTF-8 text, local file paths, PNG bytes) handed to
// and from a back-end that a program with a window system installs. Without
// one (kiv-run) both routines answer false.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::clipboard {

enum class Kind : uint8_t { kNone, kText, kFiles, kImage };

struct Content {
  Kind kind = Kind::kNone;
  std::string text;                // kText: UTF-8, LF line ends
  std::vector<std::string> files;  // kFiles: absolute local paths, UTF-8
  std::vector<uint8_t> image;      // kImage: encoded bytes (PNG when written)
};

struct Backend {
  // Fills the content (kNone when nothing known is there); false when the
  // clipboard cannot be read.
  bool (*read)(Content* content);
  // Places the content (kNone empties the clipboard); false on failure.
  bool (*write)(const Content& content);
};

void install(const Backend* backend);
const Backend* backend();

// Line ends of text read from the system: CR LF and a lone CR become LF.
std::string normalize_line_ends(std::string_view text);

}  // namespace kiv::clipboard
