#include "runtime/host/clipboard.h"

namespace kiv::clipboard {
namespace {
const Backend* g_backend = nullptr;
}  // namespace

void install(const Backend* backend) { g_backend = backend; }
const Backend* backend() { return g_backend; }

std::string normalize_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\r') {
      out.push_back(c);
      continue;
    }
    // CR LF is one line end; a CR alone still ends its line.
    out.push_back('\n');
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

}  // namespace kiv::clipboard
