// read-clipboard and write-clipboard: values to and from the plain content
// of the clipboard back-end (runtime/host/clipboard.h). Text is a string!,
// a list of files a block of file!, a picture an image! (carried as PNG);
// none empties the clipboard. Without a back-end both answer false.
#include "library/clipboard.h"

#include <string>
#include <vector>

#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/file.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/string.h"
#include "runtime/host/clipboard.h"
#include "runtime/raise.h"
#include "runtime/stack.h"

namespace kiv::library {
namespace {

Cell* arg(int n) { return stack::arguments() + n; }
void set_logic(bool b) { *arg(0) = Cell{TYPE_LOGIC, b ? 1u : 0u, 0, 0}; }

// A new string! (or file!) of UTF-8 text, pushed.
Cell* push_text(const std::string& text, uint32_t type) {
  Cell* s = stack::push_new_cell();
  string::init_cell(s, static_cast<int32_t>(text.size() + 1));
  if (type == TYPE_FILE) s->header = TYPE_FILE;
  string::append_utf8(s, text);
  return s;
}

// The local path text of a block element: a file! made absolute, a string!
// as it stands; anything else is refused.
std::string path_text(const Cell& element) {
  stack::TopGuard top;
  Cell* e = stack::push_copy(&element);
  if (TYPE_OF(e) == TYPE_FILE) {
    Cell* out = stack::push_new_cell();
    string::init_cell(out, 64);
    file::to_local_text(e, out, true);
    std::vector<uint8_t> bytes = binary::string_utf8(out);
    return std::string(bytes.begin(), bytes.end());
  }
  if (TYPE_OF(e) == TYPE_STRING) {
    std::vector<uint8_t> bytes = binary::string_utf8(e);
    return std::string(bytes.begin(), bytes.end());
  }
  fire(ErrorCategory::kScript, "invalid-arg", element);
}

}  // namespace

void read_clipboard() {
  const clipboard::Backend* backend = clipboard::backend();
  clipboard::Content content;
  if (!backend || !backend->read(&content)) {
    set_logic(false);
    return;
  }
  stack::TopGuard top;
  switch (content.kind) {
    case clipboard::Kind::kNone:
      *arg(0) = Cell{TYPE_NONE, 0, 0, 0};
      return;
    case clipboard::Kind::kText:
      *arg(0) = *push_text(clipboard::normalize_line_ends(content.text), TYPE_STRING);
      return;
    case clipboard::Kind::kFiles: {
      Cell* out = stack::push_new_cell();
      block::init_cell(out, static_cast<int32_t>(content.files.size()));
      for (const std::string& path : content.files) {
        Cell* f = push_text(path, TYPE_FILE);
        block::append_cell(out, f);
        stack::drop_cells(1);
      }
      *arg(0) = *out;
      return;
    }
    case clipboard::Kind::kImage: {
      // Data no decoder takes reads as none, as an empty clipboard does.
      if (!image::known_format_q(content.image.data(), content.image.size())) {
        *arg(0) = Cell{TYPE_NONE, 0, 0, 0};
        return;
      }
      Cell* out = stack::push_new_cell();
      image::decode_bytes(content.image.data(), content.image.size(), out);
      *arg(0) = *out;
      return;
    }
  }
}

void write_clipboard() {
  stack::TopGuard top;
  Cell* value = stack::push_copy(arg(0));
  clipboard::Content content;
  switch (TYPE_OF(value)) {
    case TYPE_NONE:
      break;
    case TYPE_STRING: {
      content.kind = clipboard::Kind::kText;
      std::vector<uint8_t> bytes = binary::string_utf8(value);
      content.text.assign(bytes.begin(), bytes.end());
      break;
    }
    case TYPE_BLOCK: {
      content.kind = clipboard::Kind::kFiles;
      uint32_t n = series_length(value->data2);
      for (uint32_t i = value->data1; i < n; ++i) {
        Cell element = series_head_cell(value->data2)[i];
        content.files.push_back(path_text(element));
      }
      break;
    }
    case TYPE_IMAGE: {
      // An image without pixels places nothing: the clipboard is emptied.
      if (image::pixel_count(value) <= 0) break;
      content.kind = clipboard::Kind::kImage;
      Cell* png = stack::push_new_cell();
      image::encode(value, 1, png);
      content.image = binary::bytes_of(png);
      break;
    }
    default:
      fire(ErrorCategory::kScript, "invalid-arg", *value);
  }
  const clipboard::Backend* backend = clipboard::backend();
  set_logic(backend && backend->write(content));
}

}  // namespace kiv::library
