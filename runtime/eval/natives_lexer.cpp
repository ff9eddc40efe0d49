// The lexer's native: transcode (106), which loads source text or UTF-8
// bytes into values, or only scans them (/scan, /prescan), and with /trace
// calls a function for each lexer event. It follows the native entry
// convention (runtime/eval/natives.h).

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "runtime/case_fold.h"
#include "runtime/collector.h"
#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/date.h"
#include "runtime/datatypes/file.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/map.h"
#include "runtime/datatypes/money.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/string_case.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/url.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/native_args.h"
#include "runtime/eval/natives.h"
#include "runtime/eval/natives_value.h"
#include "runtime/eval/trace.h"
#include "runtime/host/files.h"
#include "runtime/host/process.h"
#include "runtime/lexer/lexer.h"
#include "runtime/ownership.h"
#include "runtime/platform.h"
#include "runtime/raise.h"
#include "runtime/series.h"
#include "runtime/stack.h"
#include "runtime/type_traits.h"
#include "runtime/unicode.h"
#include "runtime/words.h"

namespace kiv::natives {

namespace {

// transcode/trace: each lexer event the callback's spec asks for (a leading
// block of event words, else all six) becomes a call of the callback with
// [event input type line token]. input is the source at the event's position
// (characters for a string!, bytes for a binary!); a callback that moves it
// (input: next input) makes lexing resume there. type is a datatype!, none!,
// or for a structural token the word system/lexer/exit-states names; token
// is the value just loaded for `load`, else the token's start and end as a
// pair! of 1-based positions.
class CallbackTracer : public lexer::Tracer {
 public:
  CallbackTracer(const Cell* callback, const Cell* source)
      : Tracer(mask_of(callback)), callback_(*callback), source_(*source) {
    Cell system = word::load("system");
    Cell* sys = context::get_word(&system);
    if (TYPE_OF(sys) == TYPE_OBJECT) {
      Cell lexer_word = word::load("lexer");
      Cell states_word = word::load("exit-states");
      int32_t i = context::find_symbol(sys->data1, lexer_word.data2, true);
      Cell* lx = i < 0 ? nullptr : context::value_at(sys->data1, static_cast<uint32_t>(i));
      if (lx && TYPE_OF(lx) == TYPE_OBJECT) {
        int32_t j = context::find_symbol(lx->data1, states_word.data2, true);
        Cell* st = j < 0 ? nullptr : context::value_at(lx->data1, static_cast<uint32_t>(j));
        if (st && TYPE_OF(st) == TYPE_BLOCK) *states_ = *st;
      }
    }
  }

  bool on_event(lexer::TraceEvent& e) override {
    const uint8_t* input = e.input;
    Cell value = e.value ? *e.value : none_cell();
    uint32_t at = index_of(input, e.position);
    Cell args[5];
    args[0] = word::load(event_name(e.event));
    args[1] = *source_;
    args[1].data1 = at;
    args[2] = type_value(e.type);
    args[3] = integer_cell(static_cast<int32_t>(e.line));
    if (e.event == lexer::kEventLoad) {
      args[4] = value;
    } else {
      args[4] = Cell{};
      pair::make_in(&args[4], static_cast<int32_t>(index_of(input, e.token_start)) + 1,
                    static_cast<int32_t>(index_of(input, e.token_end)) + 1);
    }
    for (Cell& a : args) a.header &= ~kFlagNewLine;
    Cell* answer = stack::push_new_cell();
    Cell name = word::load("<lexer-callback>");
    interpreter::call_function_reading_back(callback_.get(), args, 5, &name, trace::CB_LEXER, answer);
    bool go = TYPE_OF(answer) != TYPE_NONE && !(TYPE_OF(answer) == TYPE_LOGIC && answer->data1 == 0);
    stack::drop_cells(1);
    // A moved input: lexing resumes at the byte of that position.
    const Cell& moved = args[1];
    if (TYPE_OF(&moved) == TYPE_OF(source_.get()) && moved.data2 == source_->data2 && moved.data1 != at) {
      uint32_t head = source_->data1;
      uint32_t to = moved.data1 < head ? head : moved.data1;
      e.resume = byte_of(input, e.position, at, to);
    }
    return go;
  }

 private:
  // The event words of a block leading the callback's spec, or else its
  // body (the library's trapper keeps its [error] there); no block: all.
  static uint32_t mask_of(const Cell* callback) {
    if (TYPE_OF(callback) != TYPE_FUNCTION) return lexer::kAllEvents;
    Cell first{};
    uint32_t spec = function::spec_node(callback);
    if (series_length(spec) > 0) first = series_head_cell(spec)[0];
    if (TYPE_OF(&first) != TYPE_BLOCK) {
      Cell body = *function::aux_cell(callback, function::kAuxBody);
      if (TYPE_OF(&body) == TYPE_BLOCK && body.data1 < series_length(body.data2))
        first = series_head_cell(body.data2)[body.data1];
    }
    if (TYPE_OF(&first) != TYPE_BLOCK) return lexer::kAllEvents;
    uint32_t mask = 0;
    for (uint32_t i = first.data1; i < series_length(first.data2); ++i) {
      Cell w = series_head_cell(first.data2)[i];
      if (TYPE_OF(&w) != TYPE_WORD) continue;
      for (uint32_t bit = 1; bit <= lexer::kEventError; bit <<= 1) {
        Cell name = word::load(event_name(bit));
        if (symbol::canonical(name.data2) == symbol::canonical(w.data2)) mask |= bit;
      }
    }
    return mask;
  }

  static const char* event_name(uint32_t event) {
    switch (event) {
      case lexer::kEventPrescan: return "prescan";
      case lexer::kEventScan: return "scan";
      case lexer::kEventLoad: return "load";
      case lexer::kEventOpen: return "open";
      case lexer::kEventClose: return "close";
      default: return "error";
    }
  }

  Cell type_value(int32_t type) {
    if (type > 0) return datatype_cell(static_cast<uint32_t>(type));
    if (type == 0 || TYPE_OF(states_.get()) != TYPE_BLOCK) return none_cell();
    uint32_t i = states_->data1 + static_cast<uint32_t>(-type - 1);
    if (i >= series_length(states_->data2)) return none_cell();
    Cell v = series_head_cell(states_->data2)[i];
    v.header &= ~kFlagNewLine;
    return v;
  }

  // The series index of a byte offset of the input. Offsets mostly grow, so
  // the count goes on from the last one asked.
  uint32_t index_of(const uint8_t* input, size_t offset) {
    if (TYPE_OF(source_.get()) == TYPE_BINARY) return source_->data1 + static_cast<uint32_t>(offset);
    if (offset < last_byte_) last_byte_ = last_char_ = 0;
    last_char_ += utf8_count_chars(input + last_byte_, input + offset);
    last_byte_ = offset;
    return source_->data1 + static_cast<uint32_t>(last_char_);
  }

  // The byte offset of series index to, knowing that index at lies at byte
  // offset from.
  size_t byte_of(const uint8_t* input, size_t from, uint32_t at, uint32_t to) {
    if (TYPE_OF(source_.get()) == TYPE_BINARY) return to - source_->data1;
    size_t b = from;
    uint32_t c = at;
    if (to < at) {
      b = 0;
      c = source_->data1;
    }
    while (c < to) {
      uint8_t lead = input[b];
      b += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      ++c;
    }
    return b;
  }

  RootedCell callback_;
  RootedCell source_;
  RootedCell states_;
  size_t last_byte_ = 0;
  size_t last_char_ = 0;
};

}  // namespace

// transcode: source [string! binary!] /next /one /prescan /scan /part length
// /into out /trace callback.
void transcode(int32_t, const int32_t* refs) {
  bool next = refined(refs, 0), one = refined(refs, 1), prescan = refined(refs, 2), scan = refined(refs, 3);
  Cell* source = arg(0);
  bool binary = TYPE_OF(source) == TYPE_BINARY;
  uint32_t tail = series_length(source->data2);
  if (source->data1 > tail) source->data1 = tail;
  if (binary && tail - source->data1 >= 3) {
    const uint8_t* p = node_buffer(source->data2)->head_ptr() + source->data1;
    if (p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) source->data1 += 3;
  }
  int32_t available = static_cast<int32_t>(tail - source->data1);
  int32_t length = -1;
  if (refined(refs, 4)) {
    Cell* limit = arg(refs[4]);
    if (TYPE_OF(limit) == TYPE_INTEGER) {
      length = static_cast<int32_t>(limit->data2);
      if (length < 0) length = 0;
    } else if (TYPE_OF(limit) == TYPE_OF(source) && limit->data2 == source->data2) {
      uint32_t end = limit->data1 > tail ? tail : limit->data1;
      length = end > source->data1 ? static_cast<int32_t>(end - source->data1) : 0;
    } else {
      fire(ErrorCategory::kScript, "not-same-type");
    }
    if (length > available) length = available;
  }
  lexer::LexRequest request;
  if (prescan || scan) request.mode = prescan ? lexer::Mode::kPrescan : lexer::Mode::kScan;
  request.one = next || one;
  if (refined(refs, 5) && !prescan && !scan) request.into = arg(refs[5])->data2;
  std::optional<CallbackTracer> tracer;
  if (refined(refs, 6)) {
    Cell* callback = arg(refs[6]);
    if (TYPE_OF(callback) != TYPE_FUNCTION && TYPE_OF(callback) != TYPE_ROUTINE)
      fire(ErrorCategory::kScript, "invalid-arg", *callback);
    tracer.emplace(callback, source);
    request.tracer = &*tracer;
  }
  lexer::LexResult r = binary ? lexer::transcode_binary(source, length, request)
                              : lexer::transcode_string(source, length, request);
  if (prescan || scan) {
    if (r.type == 0) return result(none_cell());
    return result(datatype_cell(r.type));
  }
  Cell* loaded = stack::push_new_cell();
  *loaded = Cell{TYPE_BLOCK, 0, r.block, 0};
  if (refined(refs, 5)) {
    return result(*arg(refs[5]));
  }
  if (one || next) {
    Cell value = series_length(r.block) > 0 ? series_head_cell(r.block)[0] : none_cell();
    clear_new_line(&value);
    if (!next) return result(value);
    Cell* pair = stack::push_new_cell();
    block::init_cell(pair, 2);
    block::append_cell(pair, &value);
    Cell rest = *source;
    rest.data1 += static_cast<uint32_t>(r.consumed);
    clear_new_line(&rest);
    block::append_cell(pair, &rest);
    return result(*pair);
  }
  result(*loaded);
}

}  // namespace kiv::natives
