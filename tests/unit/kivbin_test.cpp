// Kivbin images in the whole runtime: byte-exact records, round trips of
// random nested values (sharing and cycles included) through both record
// forms and the compressed form, the structural faults with their errors,
// and damaged images of real values. Each test boots the runtime in a child
// process of its own (the runtime is process-wide).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "boot/startup.h"
#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/kivbin.h"
#include "runtime/datatypes/native.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/routine.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/interpreter.h"
#include "runtime/host/blockcomp.h"
#include "runtime/host/image/image_backend.h"
#include "runtime/host/kivbin.h"
#include "runtime/collector.h"
#include "runtime/language_error.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"
#include "tests/unit/child_runtime_support.h"

namespace kiv::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// Fewer rounds when every few allocations collect.
int rounds(int full, int tortured) { return collector::torture_interval() ? tortured : full; }

// A block nested n deep, made without collections.
RootedCell nested_block(int n) {
  // While init_cell overwrites b, the deeper block is held only by the plain cell inner, which is
  // not rooted, so a collection at that moment could free it. With n = 2 the result is [[[]]]: the
  // empty block made first and two wrappers around it.
  NoCollectScope no_collect;
  RootedCell b;
  block::init_cell(b.get(), 1);
  for (int i = 0; i < n; ++i) {
    Cell inner = *b;
    block::init_cell(b.get(), 1);
    block::append_cell(b.get(), &inner);
  }
  return b;
}

// The value of Kiv source text.
RootedCell eval(const std::string& text) {
  // The callback copies the result into a rooted cell, so the value stays alive after the
  // evaluation has ended and through the allocations that later steps make.
  return evaluate_text(text, [](Cell* value) { return RootedCell(*value); });
}

// Works on copies pushed on the runtime stack, where the collector can see them, and the guard
// restores the stack top on return, also when dispatch_mold raises. all selects the mold/all form,
// which the round trips compare; error texts pass false.
std::string mold(const Cell& value, bool all = true) {
  stack::TopGuard guard;
  Cell* v = stack::push_copy(&value);
  Cell* out = stack::push_new_cell();
  string::init_cell(out, 16);
  dispatch_mold(v, out, {.all = all}, nullptr, kNoPartLimit, 0);
  // The byte length comes back through the pointer and builds the string, so a NUL inside the
  // molded text does not cut it short.
  int32_t length = -1;
  const char* text = to_utf8_cstring(out, &length);
  return std::string(text, static_cast<size_t>(length));
}

// Builds the one-line text that the tables of expected results are written in: category, slash,
// id, then the arguments with a space before each. An integer argument is printed as a plain
// number, as in "script/kb-invalid-record 9"; other values are molded, and argument kinds other
// than text and value are left out.
std::string error_text(const LanguageError& e) {
  std::string s = std::string(error_category_name(e.category)) + "/" + e.id;
  for (const auto& a : e.args) {
    if (a.kind == ErrorArgument::Kind::kText) s += " " + a.text;
    if (a.kind == ErrorArgument::Kind::kValue) {
      Cell v = *a.value.get();
      s += " " + (TYPE_OF(&v) == TYPE_INTEGER ? std::to_string(static_cast<int32_t>(v.data2)) : mold(v, false));
    }
  }
  return s;
}

// Decodes in codec mode into a new block; answers "ok" or the error.
std::string decode_result(const Bytes& image, RootedCell* out = nullptr) {
  try {
    RootedCell block;
    block::init_cell(block.get(), 4);
    kivbin::decode(image, block.get(), kivbin::Mode::kCodec);
    // Reached only when decode did not raise, so on a fault the caller's cell keeps what it held.
    // The cell receives the block of all root values, not the value itself: an image of one value
    // gives a block of length 1, and callers take its first cell.
    if (out) *out = *block;
    return "ok";
  } catch (const LanguageError& e) {
    return error_text(e);
  }
}

std::string hex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (uint8_t x : b) {
    std::snprintf(buf, sizeof buf, "%02X", x);
    s += buf;
  }
  return s;
}

// The records area of an image without symbols or compression.
Bytes records_of(const Bytes& image) {
  kivbin::Image im;
  // An image that does not open gives an empty result. No expected string in the byte table is
  // empty, so such a case is reported as a mismatch with nothing after its name.
  if (kivbin::open(image, &im) != kivbin::OpenStatus::kOk) return {};
  return Bytes(im.records, im.records + im.records_size);
}

// ---------------------------------------------------------------------------
// Structural equality with sharing: the two value graphs must be the same
// shape, and a node met again on one side must be met again, at the same
// place, on the other (same?-ness kept, cycles kept).

class Iso {
 public:
  // a belongs to the value that was encoded and b to the decoded one, and the two may not be
  // swapped: a word with context 0 and an error's integer stack field are tolerated on the a side
  // only. where is the path walked so far; field a of an object at index 2 of the outer block
  // reads "/2.a".
  bool same(const Cell* a, const Cell* b, const std::string& where) {
    if (TYPE_OF(a) != TYPE_OF(b)) return fail(where, "type " + std::to_string(TYPE_OF(a)) + " vs " + std::to_string(TYPE_OF(b)));
    if ((a->header & kFlagNewLine) != (b->header & kFlagNewLine)) return fail(where, "new-line flag");
    uint32_t t = TYPE_OF(a);
    switch (t) {
      case TYPE_BLOCK: case TYPE_PAREN: case TYPE_PATH: case TYPE_LIT_PATH: case TYPE_SET_PATH:
      case TYPE_GET_PATH: case TYPE_MAP: case TYPE_HASH:
        if (a->data1 != b->data1) return fail(where, "head index");
        // For a hash! data3 only has to be set on both sides or on neither. Its value is not
        // compared, unlike the head index and the cells.
        if (t == TYPE_HASH && (b->data3 == 0) != (a->data3 == 0)) return fail(where, "hash index");
        return cells(a->data2, b->data2, where);
      case TYPE_IMAGE: {
        if (a->data1 != b->data1 || a->data3 != b->data3) return fail(where, "head or size");
        if ((a->data2 == 0) != (b->data2 == 0)) return fail(where, "pixels");
        // Without a pixel node there is nothing to pair and no bitmap to ask for, so this return
        // has to come before the calls to bitmap_of.
        if (!a->data2) return true;
        bool seen = false;
        if (!pair(a->data2, b->data2, where, &seen)) return false;
        const image_backend::Bitmap* x = image::bitmap_of(a);
        const image_backend::Bitmap* y = image::bitmap_of(b);
        // Pixels take four bytes each, so a 2x1 image compares 8 bytes. The whole bitmap is
        // compared even when the cell's index is past the head.
        if (std::memcmp(x->pixels, y->pixels, x->count() * 4)) return fail(where, "pixel bytes");
        return true;
      }
      case TYPE_STRING: case TYPE_FILE: case TYPE_URL: case TYPE_BINARY: case TYPE_BITSET: case TYPE_TAG:
      case TYPE_EMAIL: case TYPE_REF: case TYPE_VECTOR: {
        if (a->data1 != b->data1) return fail(where, "head index");
        if (t == TYPE_VECTOR && a->data3 != b->data3) return fail(where, "element type");
        // No seen flag is asked for here: a buffer holds no cells, so there is no recursion to
        // stop, and comparing its bytes again for a second reference does no harm.
        if (!pair(a->data2, b->data2, where)) return false;
        SeriesBuffer* x = node_buffer(a->data2);
        SeriesBuffer* y = node_buffer(b->data2);
        // The complement mark lives in the buffer's flags, not in its bytes, so a bitset that lost
        // it would pass the byte comparison below.
        if ((x->flags & 0x80000) != (y->flags & 0x80000)) return fail(where, "complement");
        // Binaries and bitsets are held to the same bytes but not to the same unit; for the other
        // types here a changed unit is a failure of its own.
        if (x->unit() != y->unit() && t != TYPE_BINARY && t != TYPE_BITSET) return fail(where, "unit");
        if (x->used_bytes() != y->used_bytes() || std::memcmp(x->head_ptr(), y->head_ptr(), x->used_bytes()))
          return fail(where, "bytes");
        return true;
      }
      case TYPE_WORD: case TYPE_SET_WORD: case TYPE_LIT_WORD: case TYPE_GET_WORD: case TYPE_REFINEMENT: {
        if (a->data2 != b->data2) return fail(where, "symbol");
        // The encoded side may have context 0 for a word that comes back bound to the global
        // context, so both count as global on side a. On side b only the global context itself
        // will do.
        bool ga = a->data1 == 0 || a->data1 == context::global();
        bool gb = b->data1 == context::global();
        // Global words are settled before the context is looked at, so the comparison never walks
        // the global context with its many words. Other words must agree in index and in the
        // context they are bound to, which is compared like any other node.
        if (ga || gb) return ga && gb ? true : fail(where, "global binding");
        if (a->data3 != b->data3) return fail(where, "word index");
        return context(a->data1, b->data1, where + "/binding");
      }
      case TYPE_OBJECT:
        if ((a->data3 != 0) != (b->data3 != 0)) return fail(where, "hooks");
        return context(a->data1, b->data1, where);
      case TYPE_ERROR:
        return context(a->data1, b->data1, where);
      case TYPE_FUNCTION:
        return function(a, b, where);
      // An op wraps another callable. Both copies get the header of the source type and are
      // compared again as that type, so an op made from a function goes through function() and one
      // made from an action through the entry and spec check. The cells passed in stay untouched.
      case TYPE_OP: {
        if (op_source_type(a) != op_source_type(b)) return fail(where, "op source");
        Cell x = *a, y = *b;
        x.header = y.header = op_source_type(a);
        return same(&x, &y, where);
      }
      case TYPE_NATIVE: case TYPE_ACTION:
        if (a->data1 != b->data1) return fail(where, "entry");
        return cells(a->data2, b->data2, where + "/spec");
      case TYPE_PAIR: case TYPE_INTEGER: case TYPE_CHAR:
        return a->data2 == b->data2 && a->data3 == b->data3 ? true : fail(where, "payload");
      // Numbers are compared by their bits, so 0.0 and -0.0 count as different. For all but dates
      // it is enough that data2 and data3 agree, since data1 is not part of their value; a date
      // uses all three fields, which are the 12 bytes compared.
      case TYPE_FLOAT: case TYPE_PERCENT: case TYPE_TIME: case TYPE_DATE:
        return std::memcmp(&a->data1, &b->data1, 12) == 0 || (t != TYPE_DATE && a->data2 == b->data2 && a->data3 == b->data3)
                   ? true
                   : fail(where, "number bits");
      case TYPE_MONEY:
        return (a->header == b->header && std::memcmp(&a->data1, &b->data1, 12) == 0) ? true : fail(where, "money");
      case TYPE_ISSUE:
        return a->data2 == b->data2 ? true : fail(where, "issue");
      default:
        return (a->header == b->header && a->data1 == b->data1 && a->data2 == b->data2 && a->data3 == b->data3)
                   ? true
                   : fail(where, "cell");
    }
  }
  std::string why;

 private:
  bool fail(const std::string& where, const std::string& what) {
    // The first message is kept and later ones are dropped, so why names the innermost place where
    // the graphs part, not a caller further out.
    if (why.empty()) why = where + ": " + what;
    return false;
  }
  // Records the pairing of two nodes; answers false when either was paired
  // with another; *seen says whether this pair was met before.
  bool pair(uint32_t x, uint32_t y, const std::string& where, bool* seen = nullptr) {
    // Both directions are needed. If node 5 was paired with 9 and now meets 12, one shared node
    // was decoded as two copies, and fwd_ tells; if node 6 meets 9, two nodes were merged into
    // one, and only back_ tells. Either way the sharing is not what it was.
    auto i = fwd_.find(x);
    auto j = back_.find(y);
    if (i != fwd_.end() || j != back_.end()) {
      if (i == fwd_.end() || j == back_.end() || i->second != y || j->second != x) return fail(where, "sharing differs");
      if (seen) *seen = true;
      return true;
    }
    fwd_[x] = y;
    back_[y] = x;
    if (seen) *seen = false;
    return true;
  }
  bool cells(uint32_t x, uint32_t y, const std::string& where) {
    bool seen;
    if (!pair(x, y, where, &seen)) return false;
    // A pair met before is taken as equal, because its first visit compares the contents or is
    // still doing so. This is what ends the walk through a block that holds itself, and it works
    // only because pair() records the nodes before their cells are visited.
    if (seen) return true;
    // The length is asked of the node, not of a cell, so it covers the whole series from its head.
    // Items before the index of a cell such as next [1 2] are compared too.
    uint32_t n = series_length(x);
    if (n != series_length(y)) return fail(where, "length " + std::to_string(n) + " vs " + std::to_string(series_length(y)));
    for (uint32_t i = 0; i < n; ++i) {
      Cell a = series_head_cell(x)[i], b = series_head_cell(y)[i];
      if (!same(&a, &b, where + "/" + std::to_string(i))) return false;
    }
    return true;
  }
  bool context(uint32_t x, uint32_t y, const std::string& where) {
    bool seen;
    if (!pair(x, y, where, &seen)) return false;
    if (seen) return true;
    uint32_t n = context::word_count(x);
    if (n != context::word_count(y)) return fail(where, "word count");
    for (uint32_t i = 0; i < n; ++i)
      if (context::word_at(x, i)->data2 != context::word_at(y, i)->data2) return fail(where, "context words");
    Cell sa = *context::self_cell(x), sb = *context::self_cell(y);
    // A function's context goes to function(), which compares words, spec and body and leaves the
    // values of the context out. Its call to context_words finds this pair already recorded and
    // returns at once; the words were compared just above.
    if (TYPE_OF(&sa) == TYPE_FUNCTION) return function(&sa, &sb, where);
    for (uint32_t i = 0; i < n; ++i) {
      const Cell* va = context::value_at(x, i);
      const Cell* vb = context::value_at(y, i);
      // A null from value_at is read as unset!, so a context without storage for its values equals
      // one whose values are all unset.
      Cell a = va ? *va : Cell{TYPE_UNSET, 0, 0, 0}, b = vb ? *vb : Cell{TYPE_UNSET, 0, 0, 0};
      // The stack field of an error may be an integer on the encoded side, which has to come back
      // as none; other values there are compared as they are. The files field on the next line is
      // skipped altogether.
      if (TYPE_OF(&sa) == TYPE_ERROR && i == error::FIELD_STACK && TYPE_OF(&a) == TYPE_INTEGER) a = Cell{TYPE_NONE, 0, 0, 0};
      if (TYPE_OF(&sa) == TYPE_ERROR && i == error::FIELD_FILES) continue;
      if (!same(&a, &b, where + "." + std::string(symbol::utf8_of(context::word_at(x, i)->data2)))) return false;
    }
    return true;
  }
  bool function(const Cell* a, const Cell* b, const std::string& where) {
    // When the call comes from context(), only the type of the first context's self cell has been
    // looked at, so the second one is checked here.
    if (TYPE_OF(b) != TYPE_FUNCTION) return fail(where, "not a function");
    bool seen;
    // The high bit gives functions keys apart from those of their contexts, as both are known by
    // the same data1. Coming from context(), that node is already paired; without the bit the
    // function would count as seen and its spec and body would never be compared.
    if (!pair(a->data1 | 0x80000000u, b->data1 | 0x80000000u, where, &seen)) return false;
    if (seen) return true;
    if (!context_words(a->data1, b->data1, where)) return false;
    if (!cells(function::spec_node(a), function::spec_node(b), where + "/spec")) return false;
    // The body block is reached through an aux cell of the function; its data2 is the node that
    // cells() walks.
    Cell x = *function::aux_cell(a, function::kAuxBody), y = *function::aux_cell(b, function::kAuxBody);
    return cells(x.data2, y.data2, where + "/body");
  }
  bool context_words(uint32_t x, uint32_t y, const std::string& where) {
    bool seen;
    if (!pair(x, y, where, &seen)) return false;
    uint32_t n = context::word_count(x);
    if (n != context::word_count(y)) return fail(where, "word count");
    for (uint32_t i = 0; i < n; ++i)
      if (context::word_at(x, i)->data2 != context::word_at(y, i)->data2) return fail(where, "context words");
    return true;
  }
  // The pairs seen so far, as mirror images of each other: an entry goes into both maps or into
  // neither. They belong to one comparison, so each round trip starts with a new Iso.
  std::map<uint32_t, uint32_t> fwd_, back_;
};

// ---------------------------------------------------------------------------
// Random programs that build nested values with sharing and cycles.

class Gen {
 public:
  explicit Gen(uint32_t seed) : g_(seed) {}

  std::string program() {
    std::string s;
    int n = 3 + pick(6);
    // The tags belong to one program; if they were kept, a later and shorter program could append
    // to a variable that it never defines.
    kinds_.clear();
    for (int i = 1; i <= n; ++i) s += "v" + std::to_string(i) + ": " + definition(i) + "\n";
    // Sharing and cycles between what was made.
    for (int k = pick(4); k > 0; --k) {
      // b may be a itself, which gives a block holding itself, or a variable whose value leads
      // back to a, which gives a longer cycle. a is 0 when the program has no variable that
      // append/only can extend, and the step is then left out.
      int a = series_var(), b = 1 + pick(n);
      if (a) s += "append/only v" + std::to_string(a) + " :v" + std::to_string(b) + "\n";
    }
    for (int k = pick(2); k > 0; --k) {
      // Sets a field through a path such as v3/a:, which works because each definition tagged 'o'
      // makes an object with a field named a.
      int a = object_var(), b = 1 + pick(n);
      if (a) s += "v" + std::to_string(a) + "/a: :v" + std::to_string(b) + "\n";
    }
    s += "reduce [";
    for (int i = 1; i <= n; ++i) s += " :v" + std::to_string(i);
    // Names up to two variables a second time, so that the outer block also holds the same value
    // at two places.
    for (int k = pick(3); k > 0; --k) s += " :v" + std::to_string(1 + pick(n));
    return s + "]";
  }

 private:
  // Answers 0 to n - 1, and n must be above 0 because of the remainder. The callers pass a
  // constant, a count of at least 1, or the size of a list they found not empty.
  int pick(int n) { return static_cast<int>(g_() % static_cast<uint32_t>(n)); }
  template <size_t N>
  const char* any(const char* const (&list)[N]) {
    return list[pick(N)];
  }
  int series_var() {
    std::vector<int> v;
    for (auto& [i, k] : kinds_)
      if (k == 'b') v.push_back(i);
    // 0 can stand for "none" because the variables are numbered from 1.
    return v.empty() ? 0 : v[pick(static_cast<int>(v.size()))];
  }
  int object_var() {
    std::vector<int> v;
    for (auto& [i, k] : kinds_)
      if (k == 'o') v.push_back(i);
    return v.empty() ? 0 : v[pick(static_cast<int>(v.size()))];
  }

  std::string literal() {
    // Many of these sit at an edge between two record shapes. In the compact form 63 is the last
    // integer that fits in one byte (BF), while 64 needs a typed record (0B 80 01); 2.0 has a
    // short float record and 0.1 takes all eight bytes. The characters need one, two or four bytes
    // a unit.
    static const char* const kLiterals[] = {
        "0", "63", "64", "-1", "2147483647", "-2147483648", "1000000", "0.0", "-0.0", "0.1", "1.0", "2.5",
        "1e300", "-123456.75", "1.5e-10", "2147483647.0", "50%", "0.5%", "12.34%", "-7%", "1:02:03", "-0:01:30",
        "0:00:00.5", "100:00", "1-Jan-2000", "29-Feb-2024/10:20:30", "5-May-2010/1:02:03+5:30",
        "31-Dec-1999/23:59:59-8:00", "#\"a\"", "#\"^(e9)\"", "#\"^(20AC)\"", "#\"^(1F600)\"", "#\"^(00)\"",
        "\"abc\"", "\"caf^(e9)\"", "\"^(20AC)uro\"", "\"^(1F600)!\"", "\"\"", "{two^/lines}", "%foo/bar.txt",
        "%\"\"", "http://example.com/x?y=1", "#{DEADBEEF}", "#{}", "#abc", "#x-1", "foo", "foo:", ":foo", "'foo",
        "/foo", "Foo", "a/b/c", "'a/b", ":a/b", "a/b:", "(1 + 2)", "()", "10x20", "-1x5", "1.2.3",
        "1.2.3.4.5.6.7.8.9.10.11.12", "255.0.0", "(1.5, 2)", "(1, 2, 3)", "$12.50", "-$3.14159", "EUR$1",
        "-USD$0.00001", "$0"};
    return any(kLiterals);
  }

  std::string block_literal(int depth, bool block = false) {
    // Three out of four are blocks and the rest parens, unless the caller insists on a block, as
    // it must where the text is the value of a variable: a paren there would be evaluated.
    std::string s = block || pick(4) ? "[" : "(";
    std::string close = s == "[" ? "]" : ")";
    int n = pick(6);
    for (int i = 0; i < n; ++i) {
      // One item in five starts a new line, which gives it the new-line flag that Iso compares.
      s += pick(5) == 0 ? "\n" : " ";
      // depth falls by one with each level and nothing nests at 0, so a call with depth 3 gives at
      // most four levels of brackets.
      if (depth > 0 && pick(4) == 0)
        s += block_literal(depth - 1);
      else
        s += literal();
    }
    return s + close;
  }

  // Refers only to variables with a lower number, since the program is evaluated from top to
  // bottom; the first one has none before it and gets none. Longer cycles come only from the
  // append and path lines at the end.
  std::string earlier(int i) { return i > 1 ? ":v" + std::to_string(1 + pick(i - 1)) : "none"; }

  std::string definition(int i) {
    // Three of the fourteen choices give a plain block, so most programs have something that
    // append/only can extend. A choice that sets no tag, such as the function or the error, is
    // still referred to by others but never changed.
    switch (pick(14)) {
      case 0:
      case 1:
      case 2:
        kinds_[i] = 'b';
        return block_literal(3, true);
      case 3:
        kinds_[i] = 'b';
        // Gathers values that a literal block cannot hold as such, like logic, typesets and
        // bitsets. Pairs such as s and next s share one buffer at different indexes, so a decoder
        // that copied the buffer would be caught by Iso.
        return "reduce [true false none integer! make typeset! [integer! string!] make typeset! [] " + earlier(i) +
               " " + earlier(i) + " make bitset! \"abc\" complement make bitset! \"xyz\" make bitset! 0 s: copy \"t^(e9)xt\" s next s"
               " b: make bitset! \"q\" b f: %a/b next f t: [1 2] next t]";
      case 4:
        kinds_[i] = 'o';
        return "make object! [a: " + earlier(i) + " b: pick [" + literal() + "] 1 f: func [x] [x a b] g: none]";
      case 5:
        return "func [x [integer!] /r y \"doc\" /local z] [z: x + 1 print [z y " + earlier(i) + "] " +
               block_literal(1) + "]";
      case 6: {
        kinds_[i] = 'm';
        return "make map! [a 1 \"k\" " + earlier(i) + " 3 [x y] b 2]";
      }
      case 7:
        return "next next [1 2 3 4]";
      case 8:
        return "try [1 / 0]";
      case 9:
        // Covers both sources of an op, a function and a built-in, besides the built-ins
        // themselves, so each way through the op rule of Iso is taken.
        return any({"make op! func [a b] [a + b]", ":add", ":if", "make op! :add", ":append"});
      case 10:
        kinds_[i] = 'b';
        return "to path! [a b c]";
      case 11:
        kinds_[i] = 'b';
        // Element types and sizes vary, one vector is empty, and w appears three times with two
        // indexes on one buffer.
        return "reduce [w: make vector! [integer! 16 [1 -2 300]] w next w make vector! [char! 32 [#\"a\" "
               "#\"^(1F600)\"]] make vector! [float! 32 [1.5 2.5]] make vector! [percent! 64 [50% 1%]] "
               "make vector! [char! 8 []] make vector! [float! 64 [-0.0 1e300]]]";
      case 12:
        kinds_[i] = 'b';
        return "reduce [i: make image! [2x1 #{0102030405FF} #{00C0}] i next i make image! [0x3] "
               "h: make hash! [a 1 \"k\" [x]] h next h " + earlier(i) + " make image! [1x1 7.8.9]]";
      default: {
        kinds_[i] = 'o';
        // The function body and the word 'a are bound to an object's context, and e: self makes an
        // object reachable from its own field. Cycles therefore run through contexts as well as
        // through blocks.
        return "make object! [a: 1 b: func [] [a] c: make object! [d: 'a e: self]]";
      }
    }
  }

  std::mt19937 g_;
  // Tag by variable number: 'b' marks a series that append/only may extend, 'o' an object with a
  // field a. series_var and object_var choose from these.
  std::map<int, char> kinds_;
};

// Encodes, decodes and compares; answers "" or what went wrong.
std::string round_trip(const Cell& value, bool compact, bool compress) {
  // The value, the decoded block and the value taken from it are all rooted, because encoding,
  // decoding and molding allocate and may collect.
  RootedCell v(value);
  Bytes image;
  try {
    image = kivbin::encode_bytes(v.get(), compact, compress);
  } catch (const LanguageError& e) {
    return "encode: " + error_text(e);
  }
  RootedCell decoded;
  std::string r = decode_result(image, &decoded);
  if (r != "ok") return "decode: " + r;
  if (series_length(decoded->data2) != 1) return "decode: not one value";
  RootedCell back(*series_head_cell(decoded->data2));
  Iso iso;
  if (!iso.same(v.get(), back.get(), "")) return "shape: " + iso.why;
  // A second check by another way: the molded texts have to agree too, so a difference that Iso
  // has no rule for still shows if it changes the text.
  std::string a = mold(*v), b = mold(*back);
  if (a != b) return "mold: " + a + " vs " + b;
  return "";
}

TEST(KivbinDeathTest, RandomNestedValuesWithSharingAndCyclesRoundTripInEveryForm) {
  EXPECT_EXIT(run_booted([] {
                bool ok = true;
                Gen gen(20261211);
                // The fixed seed gives each run the same random numbers. When the collector runs
                // every few allocations, 6 rounds replace the 250.
                for (int i = 0; i < rounds(250, 6) && ok; ++i) {
                  std::string program = gen.program();
                  RootedCell value;
                  try {
                    value = *eval(program);
                  } catch (const LanguageError& e) {
                    // A program that does not evaluate is a mistake in Gen, not in the codec, so
                    // the test stops here instead of trying further rounds.
                    std::fprintf(stderr, "program failed: %s\n%s\n", error_text(e).c_str(), program.c_str());
                    return false;
                  }
                  for (int form = 0; form < 3; ++form) {
                    // Form 0 is compact, form 1 fixed, and form 2 compact and compressed.
                    std::string r = round_trip(*value, form != 1, form == 2);
                    if (!r.empty()) {
                      std::fprintf(stderr, "form %d: %s\n%s\n", form, r.c_str(), program.c_str());
                      ok = false;
                      break;
                    }
                  }
                }
                return ok;
              }),
              ::testing::ExitedWithCode(0), "");
}

// Records as the format lays them out, byte for byte.
TEST(KivbinDeathTest, RecordsAreWrittenByteForByte) {
  EXPECT_EXIT(run_booted([] {
                struct Case {
                  const char* source;
                  // The same 5 is one byte, 85, in the compact form, and in the fixed form
                  // 0B000000 05000000: a four-byte header and a four-byte value, lowest byte
                  // first.
                  bool compact;
                  // The hex text of the records alone. Compact integers outside 0 to 63 are
                  // zigzag-coded: 64 becomes 128, written 80 01, and -1 becomes 1. A string's
                  // count is shifted by two to leave room for the unit code, so "ab" has 08 and
                  // one two-byte character 05. A repeated value becomes a reference with a path:
                  // C1 07 02 00 00 names a string by two indexes, item 0 of root value 0.
                  const char* records;
                } cases[] = {
                    {"0", true, "80"},
                    {"63", true, "BF"},
                    {"64", true, "0B8001"},
                    {"-1", true, "0B01"},
                    {"1.2.3", true, "27010203"},
                    {"1.2.3.4", true, "670401020304"},
                    {"0.5", true, "0C000000000000E03F"},
                    {"2.0", true, "4C04"},
                    {"1.0", true, "4C02"},
                    {"0.1", true, "0C9A9999999999B93F"},
                    {"-0.0", true, "0C0000000000000080"},
                    {"50%", true, "6664"},
                    {"make typeset! []", true, "2100"},
                    {"true", true, "C2"},
                    {"none", true, "03"},
                    {"#\"a\"", true, "0A61"},
                    {"\"ab\"", true, "07086162"},
                    {"\"^(20AC)\"", true, "0705AC20"},
                    {"next \"ab\"", true, "4701086162"},
                    {"#{0102}", true, "29020102"},
                    {"3x-4", true, "250607"},
                    {"[1 [2]]", true, "0502810501" "82"},
                    {"x: [1] append/only x x x", true, "050281C10501" "00"},
                    {"reduce [s: \"a\" s]", true, "0502070461" "C107020000"},
                    {"1-Jan-2000", true, "2F" "8010A00F"},
                    {"1.0", false, "0C000000" "0000F03F" "00000000"},
                    {"[1.0]", false, "05000000" "00000000" "01000000" "00000000" "0C000000" "0000F03F" "00000000"},
                    {"\"abc\"", false, "07010000" "00000000" "03000000" "61626300"},
                    {"5", false, "0B000000" "05000000"},
                    {"make vector! [integer! 8 [1 2]]", true, "232C020102"},
                    {"make vector! [integer! 16 [1]]", false, "23020000" "00000000" "01000000" "0B000000" "01000000"},
                    {"make image! [1x1 1.2.3]", true, "350101" "030201FF"},
                    {"next make image! [2x1 1.2.3.255]", true, "750102" "01" "03020100" "03020100"},
                    {"make image! [0x3]", true, "350003"},
                    {"make image! [1x1 1.2.3]", false, "35000000" "00000000" "01000100" "030201FF"},
                    {"make hash! [1]", true, "240181"},
                    {"reduce [i: make image! 1x1 i]", true, "0502" "350101FFFFFFFF" "C13502" "0000"},
                };
                bool ok = true;
                for (const Case& c : cases) {
                  RootedCell v = eval(c.source);
                  std::string got = hex(records_of(kivbin::encode_bytes(v.get(), c.compact)));
                  if (got != c.records) {
                    std::fprintf(stderr, "%s (%s): %s, expected %s\n", c.source, c.compact ? "compact" : "fixed",
                                 got.c_str(), c.records);
                    ok = false;
                  }
                }
                // The image around them: magic, version 2, flags, counts.
                RootedCell v = eval("5");
                // After the six magic bytes come version 02, flags 01, one root value, one byte of
                // records, and the record 85, which is 0x80 + 5.
                std::string image = hex(kivbin::encode_bytes(v.get(), true));
                if (image != "4B495642494E" "02" "01" "01" "01" "85") {
                  std::fprintf(stderr, "image %s\n", image.c_str());
                  ok = false;
                }
                // A word brings a symbol table, so the flags turn from 01 to 05 and two more
                // counts follow: one name and 4 bytes of name text. Then come the name's offset,
                // 0, and "abc" with its NUL. The record 0F 00 is a word with symbol index 0, and
                // its two bytes are the 02 after the root count.
                v = eval("'abc");
                image = hex(kivbin::encode_bytes(v.get(), true));
                if (image != "4B495642494E" "02" "05" "01" "02" "01" "04" "00000000" "61626300" "0F00") {
                  std::fprintf(stderr, "image %s\n", image.c_str());
                  ok = false;
                }
                return ok;
              }),
              ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// Faults.

// A compact image around the records, with the names given as a symbol
// table when there are any; one root value unless said otherwise.
Bytes compact_image(const Bytes& records, const std::vector<std::string>& names = {}, uint32_t roots = 1) {
  // The root count goes into the header as given and is not derived from the records, which lets a
  // case claim two values where there is room for one.
  return kivbin::assemble(true, 2, roots, names, records, false);
}
Bytes fixed_image(const Bytes& records, const std::vector<std::string>& names = {}, uint32_t roots = 1) {
  return kivbin::assemble(false, 2, roots, names, records, false);
}

TEST(KivbinDeathTest, StructuralFaultsRaiseTheirErrors) {
  EXPECT_EXIT(run_booted([] {
                // 5000 blocks of one item each, with the integer 0 in the innermost. Every record
                // is well formed, so only the limit on nesting can refuse it.
                Bytes nested;
                for (int i = 0; i < 5000; ++i) nested.insert(nested.end(), {0x05, 0x01});
                nested.push_back(0x80);
                struct Case {
                  const char* what;
                  Bytes image;
                  // The start of the expected decode_result text. Where a number follows the id,
                  // it is the integer argument of the error; where the id stands alone, any
                  // argument is accepted.
                  const char* expected;
                } cases[] = {
                    {"empty records", compact_image({}, {}, 0), "ok"},
                    {"root count above the records' room", compact_image({0x80}, {}, 2),
                     "script/kb-invalid-record 9"},
                    {"fixed root count above the records' room", fixed_image({0x0B, 0, 0, 0, 7, 0, 0, 0}, {}, 3),
                     "script/kb-invalid-record 9"},
                    {"fewer root values than the count", compact_image({0x05, 0x01, 0x80}, {}, 2),
                     "script/kb-invalid-record 9"},
                    {"more root values than the count", compact_image({0x80, 0x80}, {}, 1),
                     "script/kb-invalid-record 9"},
                    {"a record with a root count of 0", compact_image({0x80}, {}, 0), "script/kb-invalid-record 9"},
                    {"unset! root value", compact_image({0x02}), "script/kb-invalid-record 11"},
                    {"unset! root value, fixed", fixed_image({0x02, 0, 0, 0}), "script/kb-invalid-record 17"},
                    {"unset! inside a block", compact_image({0x05, 0x01, 0x02}), "ok"},
                    {"not kivbin", Bytes{'K', 'I', 'V', 'B', 'I', 'X', 2, 1, 1, 0}, "script/invalid-data"},
                    {"short", Bytes{'K', 'I', 'V'}, "script/invalid-data"},
                    {"fixed header cut", Bytes{'K', 'I', 'V', 'B', 'I', 'N', 2, 0, 1, 0, 0}, "script/invalid-data"},
                    {"compressed data corrupted", Bytes{'K', 'I', 'V', 'B', 'I', 'N', 2, 3, 9, 0, 0, 0, 5, 0, 0, 0, 1},
                     "script/invalid-data"},
                    {"records size past the end", Bytes{'K', 'I', 'V', 'B', 'I', 'N', 2, 1, 1, 5, 0x80},
                     "script/kb-invalid-record 11"},
                    {"definition in codec mode", compact_image({0xC4, 0x0F, 0x00}, {"a"}),
                     "script/kb-invalid-record 19"},
                    {"header byte with no meaning", compact_image({0xC5}), "script/kb-invalid-record 11"},
                    {"prefix before a small integer", compact_image({0xC1, 0x80}), "script/kb-invalid-record 12"},
                    {"type 0", compact_image({0x00}), "script/kb-invalid-record 11"},
                    {"logic typed record", compact_image({0x04}), "script/kb-invalid-record 11"},
                    {"symbol! record", compact_image({0x0D}), "script/kb-invalid-record 11"},
                    {"series! record", compact_image({0x2A}), "script/kb-invalid-record 11"},
                    {"image side above 65,535", compact_image({0x35, 0x80, 0x80, 0x04, 0x01}),
                     "script/kb-invalid-record 12"},
                    {"image pixels past the end", compact_image({0x35, 0x02, 0x02, 1, 2, 3}),
                     "script/kb-invalid-record 12"},
                    {"image of 65,535 x 65,535 claimed in a few bytes", compact_image({0x35, 0xFF, 0xFF, 0x03, 0xFF, 0xFF, 0x03}),
                     "script/kb-invalid-record 12"},
                    {"image reference to a block", compact_image({0x05, 0x01, 0x80, 0xC1, 0x35, 0x01, 0x00}),
                     "script/kb-invalid-record"},
                    {"hash! count past the end", compact_image({0x24, 0x05, 0x80}), "script/kb-invalid-record 12"},
                    {"escaped type id past the last", compact_image({0x3F, 0x40}), "script/kb-invalid-record 11"},
                    {"routine! record", compact_image({0x1D}), "access/no-codec routine!"},
                    {"event! record", compact_image({0x36}), "access/no-codec event!"},
                    {"uvar fifth byte 0x10", compact_image({0x0B, 0xFF, 0xFF, 0xFF, 0xFF, 0x10}),
                     "script/kb-invalid-record 16"},
                    {"uvar fifth byte 0x0F", compact_image({0x0B, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), "ok"},
                    {"record cut short", compact_image({0x0B}), "script/kb-invalid-record 12"},
                    {"block count past the bytes left", compact_image({0x05, 0x7F}), "script/kb-invalid-record 12"},
                    {"block count huge", compact_image({0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}),
                     "script/kb-invalid-record 12"},
                    {"string unit code 3", compact_image({0x07, 0x07, 0x61}), "script/kb-invalid-record 12"},
                    {"string past the end", compact_image({0x07, 0x0C, 0x61}), "script/kb-invalid-record 12"},
                    {"string code point past 10FFFF", compact_image({0x07, 0x06, 0x00, 0x00, 0x11, 0x00}),
                     "script/kb-invalid-record 12"},
                    {"char past 10FFFF", compact_image({0x0A, 0x80, 0x80, 0xC4, 0x00}),
                     "script/kb-invalid-record 11"},
                    {"date without time, F clear", compact_image({0x2F, 0x80, 0x10, 0xA0, 0x0F}), "ok"},
                    {"date time bit set, F clear", compact_image({0x2F, 0x80, 0x10, 0xA1, 0x0F}),
                     "script/kb-invalid-record 11"},
                    {"date with F and no time bit",
                     compact_image({0x6F, 0x80, 0x10, 0xA0, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0}),
                     "script/kb-invalid-record 11"},
                    {"date with a time far outside its day",
                     compact_image({0x6F, 0x80, 0x10, 0xA1, 0x0F, 0x9C, 0x75, 0x00, 0x88, 0x3C, 0xE4, 0x37, 0x7E}),
                     "script/kb-invalid-record 11"},
                    {"date of 31 February", compact_image({0x2F, 0x80, 0x2F, 0xA0, 0x0F}),
                     "script/kb-invalid-record 11"},
                    {"date in the year 10000", compact_image({0x2F, 0x80, 0x10, 0x20, 0x4E}),
                     "script/kb-invalid-record 11"},
                    {"date in the year 9999", compact_image({0x2F, 0x80, 0x10, 0x1E, 0x4E}), "ok"},
                    {"typeset of 13 bytes", compact_image({0x21, 13}), "script/kb-invalid-record 11"},
                    {"tuple of 13 bytes", compact_image({0x67, 13}), "script/kb-invalid-record 11"},
                    {"money digit above 9", compact_image({0x31, 0, 0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                     "script/kb-invalid-record 11"},
                    {"symbol index past N", compact_image({0x0F, 0x01}, {"a"}), "script/kb-invalid-record 20"},
                    {"reference path of 0 indexes", compact_image({0x05, 0x01, 0xFF, 0x00}),
                     "script/kb-invalid-record 14"},
                    {"reference path of 65537 indexes", compact_image(Bytes{0x05, 0x01, 0xFF, 0x81, 0x80, 0x04}),
                     "script/kb-invalid-record 14"},
                    {"reference to a later value", compact_image({0xFF, 0x01, 0x00}), "script/kb-invalid-record 13"},
                    {"reference into a string", compact_image({0x07, 0x04, 0x61, 0xFF, 0x02, 0x00, 0x00}),
                     "script/kb-invalid-record 17"},
                    {"map reference naming a block", compact_image({0x05, 0x00, 0xC1, 0x28, 0x01, 0x00}),
                     "script/kb-invalid-record 14"},
                    {"string reference naming a block", compact_image({0x05, 0x00, 0xC1, 0x07, 0x01, 0x00}),
                     "script/kb-invalid-record 14"},
                    {"a block holding itself", compact_image({0x05, 0x01, 0xC1, 0x05, 0x01, 0x00}), "ok"},
                    {"nesting past the limit", compact_image(nested), "script/kb-invalid-record"},
                    {"map with an odd count", compact_image({0x28, 0x01, 0x80}), "script/kb-invalid-record 12"},
                    {"native index 0", compact_image({0x15, 0x00, 0x05, 0x00}), "script/kb-invalid-record 11"},
                    {"native index past the table", compact_image({0x15, 0x6C, 0x05, 0x00}),
                     "script/kb-invalid-record 11"},
                    {"native with a spec its entry cannot take", compact_image({0x15, 0x01, 0x05, 0x00}),
                     "script/kb-invalid-record 11"},
                    {"error code with no id", compact_image({0x22, 0x8F, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03}),
                     "script/kb-invalid-record 11"},
                    {"word bound to a block", compact_image({0x05, 0x00, 0xC1, 0x4F, 0x00, 0x00, 0x01, 0x00}, {"a"}),
                     "script/kb-invalid-record 22"},
                    {"object word index past its words",
                     compact_image({0x4F, 0x00, 0x02, 0x20, 0x01, 0x0E, 0x0A, 0x01, 0x00}, {"a"}),
                     "script/kb-invalid-record 19"},
                    {"duplicate words in a context", compact_image({0x20, 0x01, 0x0E, 0x0A, 0x02, 0x00, 0x00}, {"a"}),
                     "script/kb-invalid-record 25"},
                    {"function whose words disagree with its spec",
                     compact_image({0x18, 0x00, 0x00, 0x0E, 0x05, 0x01, 0x00, 0x05, 0x00, 0x05, 0x00}, {"a"}),
                     "script/kb-invalid-record 19"},
                    {"vector of 16-bit floats", compact_image({0x23, 0x31, 0x00}), "script/kb-invalid-record 11"},
                    {"vector past the end", compact_image({0x23, 0x2E, 0x05, 0x00}), "script/kb-invalid-record 11"},
                    {"fixed padding then a record", fixed_image({0, 0, 0, 0, 0x0B, 0, 0, 0, 7, 0, 0, 0}), "ok"},
                    {"fixed record cut", fixed_image({0x0B, 0, 0, 0, 7, 0}), "script/kb-invalid-record 21"},
                    {"fixed string count past the end", fixed_image({0x07, 1, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0}),
                     "script/kb-invalid-record 25"},
                    {"fixed string unit 3", fixed_image({0x07, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                     "script/kb-invalid-record 17"},
                };
                bool ok = true;
                for (const Case& c : cases) {
                  std::string got = decode_result(c.image);
                  if (got.rfind(c.expected, 0) != 0) {
                    std::fprintf(stderr, "%s: %s, expected %s\n", c.what, got.c_str(), c.expected);
                    ok = false;
                  }
                }
                // Names: a table whose names area does not end in NUL is
                // refused before any record is read.
                Bytes image = compact_image({0x80}, {"ab"});
                // The image ends with the names area and then the one-byte record 80, so the NUL
                // is the last byte but one. A longer record would move it.
                image[image.size() - 2] = 'c';  // the NUL after "ab"
                std::string got = decode_result(image);
                if (got.rfind("script/kb-invalid-record", 0) != 0) {
                  std::fprintf(stderr, "names without NUL: %s\n", got.c_str());
                  ok = false;
                }
                return ok;
              }),
              ::testing::ExitedWithCode(0), "");
}

// Boot mode: set-word definitions set words and leave nothing among the
// literals; words bound through a literal's context find it; literal numbers
// count from the decode's start.
TEST(KivbinDeathTest, BootModeDefinitionsAndLiteralBindings) {
  EXPECT_EXIT(run_booted([] {
                bool ok = true;
                for (bool compact : {true, false}) {
                  kivbin::EncodeOptions opt;
                  opt.compact = compact;
                  opt.mode = kivbin::Mode::kBoot;
                  kivbin::Encoder enc(opt);
                  RootedCell obj = eval("kb-obj: make object! [field: 7 other: \"s\"]");
                  // bind ties field and other to the object. kb-free is not a word of it and stays
                  // global, which is checked after decoding.
                  RootedCell code = eval("bind [field other kb-free] kb-obj");
                  // pick takes the set-word out of the block as a value; written bare it would be
                  // evaluated as an assignment.
                  RootedCell word = eval("pick [kb-defined:] 1");
                  RootedCell value = eval("[1 2 3]");
                  enc.add(obj.get());
                  // Stands between the two literals on purpose: the object is literal 0 and the
                  // code block must still be literal 1, so a definition may not use up a number.
                  enc.define(word.get(), value.get());
                  enc.add(code.get());
                  Bytes image = enc.finish();
                  // The version byte is at index 6, right behind the six bytes of magic, and tells
                  // a boot image from a codec one.
                  if (image[6] != kivbin::kVersionBoot) ok = false;
                  uint32_t before = series_length(root_block());
                  uint32_t n = kivbin::boot_decode(image, false);
                  if (n != 2 || series_length(root_block()) != before + 2) {
                    std::fprintf(stderr, "literals %u, root grew by %u\n", n, series_length(root_block()) - before);
                    ok = false;
                  }
                  // Reads the word by evaluating source text, so the definition is seen as a
                  // program would see it. The result is a string that is molded once more, hence
                  // the quotes in the expected text.
                  RootedCell got = eval("mold kb-defined");
                  if (mold(*got) != "\"[1 2 3]\"") {
                    std::fprintf(stderr, "definition: %s\n", mold(*got).c_str());
                    ok = false;
                  }
                  const Cell* lit0 = kivbin::literal_cell(0);
                  const Cell* lit1 = kivbin::literal_cell(1);
                  // Leaves the lambda at once instead of noting the fault, because the code below
                  // reads through both pointers. There are two literals, so number 2 has to answer
                  // null.
                  if (!lit0 || TYPE_OF(lit0) != TYPE_OBJECT || !lit1 || TYPE_OF(lit1) != TYPE_BLOCK ||
                      kivbin::literal_cell(2) != nullptr || kivbin::literal_context(0) != lit0->data1) {
                    std::fprintf(stderr, "literal cells\n");
                    return false;
                  }
                  // The block's first two words are bound to the decoded object.
                  Cell w0 = series_head_cell(lit1->data2)[0];
                  Cell w2 = series_head_cell(lit1->data2)[2];
                  // w0 is field and must point into the decoded object, not the kb-obj it was made
                  // from. w2 is kb-free and must be global.
                  if (w0.data1 != lit0->data1 || w2.data1 != context::global()) {
                    std::fprintf(stderr, "bindings\n");
                    ok = false;
                  }
                  // Keeps the decoded block alive through the lookups and decodes that follow.
                  RootedCell block(*lit1);
                  stack::TopGuard guard;
                  Cell* v = context::get_word(&w0);
                  // Goes through the binding to the value: 7 is what field held when the object
                  // was encoded, so the context's values came along with its words.
                  if (!v || TYPE_OF(v) != TYPE_INTEGER || v->data2 != 7) {
                    std::fprintf(stderr, "bound value\n");
                    ok = false;
                  }
                  // keep_base: a later decode leaves the literal base alone.
                  kivbin::Encoder other(opt);
                  RootedCell five = eval("5");
                  other.add(five.get());
                  kivbin::boot_decode(other.finish(), true);
                  if (kivbin::literal_cell(0) == nullptr || TYPE_OF(kivbin::literal_cell(0)) != TYPE_OBJECT) {
                    std::fprintf(stderr, "keep base\n");
                    ok = false;
                  }
                  // Without it the new literals count.
                  kivbin::boot_decode(other.finish(), false);
                  // The image of 5 holds one literal, so once the base has moved number 0 is an
                  // integer and no longer the object.
                  if (TYPE_OF(kivbin::literal_cell(0)) != TYPE_INTEGER) ok = false;
                }
                return ok;
              }),
              ::testing::ExitedWithCode(0), "");
}

// Leaves the stack as it was: the spec cell and the routine pushed above it are the two cells
// dropped. The word has to be set before that, as its value is read from the last pushed cell.
void bind_routine(const char* word_text, const char* spec_text, const char* entry) {
  Cell* spec = stack::push_new_cell();
  boot::load_text(spec_text, spec);
  routine::push(spec, nullptr, routine::find_entry(entry), 0, false);
  Cell word = word::load(word_text);
  context::set_word(&word, stack::last_pushed());
  stack::drop_cells(2);
}

// The codec's routines as Kiv calls them.
TEST(KivbinDeathTest, CodecRoutinesFromKiv) {
  EXPECT_EXIT(run_booted([] {
                bind_routine("kb-encode", "data compact? [logic!]", kivbin::kEncodeRoutine);
                bind_routine("kb-decode", "payload", kivbin::kDecodeRoutine);
                struct Case {
                  const char* source;
                  // Either the start of the molded result or the start of an error text. The
                  // length of 12 for an empty string adds up as 6 bytes of magic, version, flags,
                  // root count and records size, then the two-byte record 07 00. The case that
                  // ends in 42 shows that a decoded function reads the decoded object, since a is
                  // set to 41 only there.
                  const char* expected;
                } cases[] = {
                    {"mold kb-decode kb-encode [1 \"a\" [b]] true", "{[1 \"a\" [b]]}"},
                    {"mold kb-decode kb-encode [1 \"a\" [b]] false", "{[1 \"a\" [b]]}"},
                    {"kb-decode kb-encode 12 true", "12"},
                    {"x: [1] append/only x x y: kb-decode kb-encode x false same? y pick y 2", "true"},
                    {"o: make object! [a: 1 f: func [] [a + 1]] p: kb-decode kb-encode o true p/a: 41 p/f", "42"},
                    {"kb-decode #{4B495642494E0201000000}", "[]"},
                    {"kb-decode #{4B495642494F0201000000}", "script/invalid-data"},
                    {"kb-decode #{4B495642494E02010000}", "script/invalid-data"},
                    {"kb-decode \"KIVBIN.......\"", "script/invalid-data"},
                    {"kb-decode #{4B495642494E0201010300}", "script/kb-invalid-record"},
                    {"length? kb-encode \"\" true", "12"},
                };
                bool ok = true;
                for (const Case& c : cases) {
                  std::string got;
                  try {
                    got = mold(*eval(c.source), false);
                  } catch (const LanguageError& e) {
                    got = error_text(e);
                  }
                  if (got.rfind(c.expected, 0) != 0) {
                    std::fprintf(stderr, "%s: %s, expected %s\n", c.source, got.c_str(), c.expected);
                    ok = false;
                  }
                }
                return ok;
              }),
              ::testing::ExitedWithCode(0), "");
}

// Values with no record are refused and nothing is left half written.
void echo_entry() {}

TEST(KivbinDeathTest, ValuesWithNoRecordAreRefusedWholly) {
  EXPECT_EXIT(run_booted([] {
                Cell* spec = stack::push_new_cell();
                boot::load_text("a", spec);
                routine::push(spec, nullptr, routine::register_entry("kivbin-test-echo", echo_entry), 0, false);
                // The routine is rooted before the stack cells are dropped, because after that
                // nothing else here would hold it.
                RootedCell r(*stack::last_pushed());
                stack::drop_cells(2);
                RootedCell block = eval("[1 2 3]");
                // The routine comes last, behind three integers, so the encoder has already dealt
                // with sound items when it reaches the one it must refuse.
                block::append_cell(block.get(), r.get());
                bool ok = true;
                try {
                  kivbin::encode_bytes(block.get(), true);
                  ok = false;
                } catch (const LanguageError& e) {
                  std::string t = error_text(e);
                  ok = t.rfind("access/no-codec", 0) == 0;
                  if (!ok) std::fprintf(stderr, "%s\n", t.c_str());
                }
                // An encoder that refused one value goes on as before.
                kivbin::Encoder enc;
                RootedCell one = eval("[a b]");
                enc.add(one.get());
                try {
                  // This block is refused part way through. enc already holds [a b], and the
                  // decode at the end of the test expects exactly that one value, so whatever was
                  // written for the block has to be taken back.
                  enc.add(block.get());
                  ok = false;
                } catch (const LanguageError&) {
                }
                // Nesting the decoder would refuse is refused when writing.
                RootedCell deep = nested_block(1500);
                try {
                  kivbin::encode_bytes(deep.get(), true);
                  ok = false;
                } catch (const LanguageError& e) {
                  if (error_text(e) != "internal/too-deep") ok = false;
                }
                RootedCell fits = nested_block(600);
                if (round_trip(*fits, true, false) != "" || round_trip(*fits, false, false) != "") {
                  std::fprintf(stderr, "600 levels do not round-trip\n");
                  ok = false;
                }
                Bytes image = enc.finish();
                RootedCell out;
                // The outer brackets are those of the block that decode_result fills; inside is
                // the single value that enc accepted.
                if (decode_result(image, &out) != "ok" || mold(*out) != "[[a b]]") {
                  std::fprintf(stderr, "after refusal: %s\n", mold(*out).c_str());
                  ok = false;
                }
                return ok;
              }),
              ::testing::ExitedWithCode(0), "");
}

// An unsigned LEB128 count, as the compact form writes it.
void put_uvar(Bytes& out, uint32_t v) {
  // Seven bits go into each byte, lowest first, and the high bit says that more follow. 300 gives
  // AC 02: its low seven bits are 2C, with the mark AC, and 300 >> 7 is 2. Zero still writes one
  // byte, 00.
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

// A compressed image whose unpacked body is the prefix (a block of
// literals) and then `megabytes` MiB of the fill byte, each MiB one block
// of the block code: cheap to build at any size.
Bytes packed_image(const Bytes& prefix, uint8_t fill, uint32_t megabytes) {
  auto put32 = [](Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  Bytes blocks;
  // A block of the code starts with the number of bytes it unpacks to, here those of the prefix.
  put32(blocks, static_cast<uint32_t>(prefix.size()));
  uint64_t bits = 0;
  int count = 0;
  for (uint8_t b : prefix) {  // a literal: bit 0, then the byte
    // Bits fill each byte from its low end, nine to a literal. For the prefix 05 80 the first
    // literal leaves 0A, the second 00, and the last two bits give 02: 18 bits in three bytes. At
    // most 7 bits wait when a new literal comes, so the 64-bit store cannot overflow.
    bits |= uint64_t{b} << (count + 1);
    count += 9;
    while (count >= 8) {
      blocks.push_back(static_cast<uint8_t>(bits));
      bits >>= 8;
      count -= 8;
    }
  }
  if (count > 0) blocks.push_back(static_cast<uint8_t>(bits));
  // One MiB is compressed a single time and its packed bytes are repeated without the lz head,
  // since the image carries its own sizes. The cost of a case therefore follows the small packed
  // size, not the unpacked one.
  auto run = lz::compress(Bytes(size_t{1} << 20, fill));
  for (uint32_t i = 0; i < megabytes; ++i) blocks.insert(blocks.end(), run->begin() + lz::kHeadBytes, run->end());
  Bytes image{'K', 'I', 'V', 'B', 'I', 'N', 2, kivbin::kFlagCompact | kivbin::kFlagCompressed};
  // The packed size goes first and the unpacked size second, each as four bytes with the lowest
  // first.
  put32(image, static_cast<uint32_t>(blocks.size()));
  put32(image, static_cast<uint32_t>(prefix.size() + (size_t{megabytes} << 20)));
  image.insert(image.end(), blocks.begin(), blocks.end());
  return image;
}

// Images that would unfold into far more memory than their size: each is
// refused with size-limit before the memory is taken, and values of the
// same kinds at a sound size still decode.
TEST(KivbinDeathTest, ImagesThatUnfoldBeyondTheirBudgetAreRefused) {
  EXPECT_EXIT(run_booted([] {
                // The body of a compact image holding one block of n small
                // integers (0x80 each), to be followed by the n bytes.
                auto block_prefix = [](uint32_t n) {
                  // The record's own head is measured before the size is written, because the size
                  // counts it. For n = 1 Mi the head is 05 80 80 40, four bytes, so the records
                  // size is n + 4, and the root count 01 stands in front.
                  Bytes record{0x05};
                  put_uvar(record, n);
                  Bytes prefix{0x01};
                  put_uvar(prefix, static_cast<uint32_t>(record.size()) + n);
                  prefix.insert(prefix.end(), record.begin(), record.end());
                  return prefix;
                };
                // Nested blocks, each claiming nearly all the bytes left:
                // every level is allocated before the records that would
                // fill it are found missing.
                constexpr uint32_t kSpan = 1u << 16;
                Bytes nested;
                for (int level = 0; level < 200; ++level) {
                  nested.push_back(0x05);
                  // Each head takes 4 bytes, 05 and a count of three, so level 0 claims 65532
                  // items and level 1 65528, just what is left behind each head. A check against
                  // the bytes left passes every time, though the 200 levels together ask for about
                  // 13 million cells.
                  put_uvar(nested, kSpan - 4 * static_cast<uint32_t>(level) - 4);
                }
                nested.resize(kSpan, 0x80);
                // Functions whose capacity hints claim the bytes left.
                Bytes hinted;
                for (int i = 0; i < 4000; ++i) {
                  hinted.push_back(0x18);
                  // A record here is 14 bytes, 56000 for all 4000, so a hint of 40000 is below the
                  // bytes left for the early functions. Again it is the sum that must be refused.
                  put_uvar(hinted, 40000);
                  put_uvar(hinted, 40000);
                  hinted.insert(hinted.end(), {0x0E, 0x00, 0x00, 0x05, 0x00, 0x05, 0x00});
                }
                // The last eight bytes are the sizes: 16 packed, and 0x20000000 unpacked, which is
                // 512 MiB. Only 16 zero bytes follow, so the refusal rests on the announced size
                // alone.
                Bytes announced{'K', 'I', 'V', 'B', 'I', 'N', 2, 3, 16, 0, 0, 0, 0, 0, 0, 0x20};
                announced.resize(announced.size() + 16, 0);
                // The counterpart that must pass: 1 Mi cells paid for by 1 Mi bytes of image. The
                // same block in compressed form has to pass as well, while 8 Mi is too much.
                Bytes plain_block{0x05};
                put_uvar(plain_block, 1u << 20);
                plain_block.resize(plain_block.size() + (1u << 20), 0x80);
                struct Case {
                  const char* what;
                  Bytes image;
                  const char* expected;
                } cases[] = {
                    {"a compressed block of 8 Mi small integers", packed_image(block_prefix(8u << 20), 0x80, 8),
                     "script/size-limit cells made by a Kivbin decode"},
                    {"80 MiB unpacked from 300 KB", packed_image(block_prefix(80u << 20), 0x80, 80),
                     "script/size-limit unpacked size of a Kivbin image"},
                    {"512 MiB announced", announced, "script/size-limit unpacked size of a Kivbin image"},
                    {"nested blocks claiming the bytes left", compact_image(nested), "script/size-limit"},
                    {"functions with huge capacity hints", compact_image(hinted, {}, 4000), "script/size-limit"},
                    {"a compressed block of 1 Mi small integers", packed_image(block_prefix(1u << 20), 0x80, 1), "ok"},
                    {"a block of 1 Mi small integers, not compressed", compact_image(plain_block), "ok"},
                };
                bool ok = true;
                for (const Case& c : cases) {
                  std::string got = decode_result(c.image);
                  if (got.rfind(c.expected, 0) != 0) {
                    std::fprintf(stderr, "%s: %s, expected %s\n", c.what, got.c_str(), c.expected);
                    ok = false;
                  }
                }
                // A value whose image compresses well still comes back.
                const uint32_t blocks = static_cast<uint32_t>(rounds(100000, 200));
                // copy makes each inner block a series of its own. Without it the loop would
                // append one block over and over, and all but the first would be written as short
                // references.
                RootedCell big = eval("b: make block! 10 loop " + std::to_string(blocks) +
                                      " [append/only b copy [a b c]] b");
                Bytes packed = kivbin::encode_bytes(big.get(), true, true);
                RootedCell back;
                std::string got = decode_result(packed, &back);
                // The flags byte, at index 7, is checked first: if the encoder had left the image
                // uncompressed, the case would say nothing about unpacking. The decoded block is
                // read only once the result is known to be "ok".
                if ((packed[7] & kivbin::kFlagCompressed) == 0 || got != "ok" ||
                    series_length(series_head_cell(back->data2)->data2) != blocks) {
                  std::fprintf(stderr, "a compressed block of %u blocks: %s\n", blocks, got.c_str());
                  ok = false;
                }
                return ok;
              }),
              ::testing::ExitedWithCode(0), "");
}

// A decoded object has an object's context (the kind new objects get), not
// the global kind: the compact form's context flag was taken for the kind.
TEST(KivbinDeathTest, DecodedObjectsHaveObjectContexts) {
  EXPECT_EXIT(run_booted([] {
                bool ok = true;
                RootedCell obj = eval("make object! [a: 1 b: \"two\"]");
                for (bool compact : {true, false}) {
                  RootedCell back;
                  if (decode_result(kivbin::encode_bytes(obj.get(), compact), &back) != "ok") return false;
                  Cell decoded = *series_head_cell(back->data2);
                  // Iso compares the words and values of a context but not its kind, so the round
                  // trips would not notice a wrong one.
                  if (TYPE_OF(&decoded) != TYPE_OBJECT || context::kind_of(decoded.data1) != kContextObject) {
                    std::fprintf(stderr, "context kind %u\n", context::kind_of(decoded.data1));
                    ok = false;
                  }
                }
                return ok;
              }),
              ::testing::ExitedWithCode(0), "");
}

// Damaged images of real values: every cut and many flipped bits decode to a
// value or an error, never a crash, a hang or a huge allocation.
TEST(KivbinDeathTest, TruncatedAndBitFlippedImagesNeverCrash) {
  EXPECT_EXIT(run_booted([] {
                // Damage and values draw from separate generators, so changing the number of flips
                // leaves the programs as they are.
                std::mt19937 g(7);
                Gen gen(99);
                for (int i = 0; i < rounds(12, 2); ++i) {
                  RootedCell value = eval(gen.program());
                  for (int form = 0; form < 3; ++form) {
                    Bytes image = kivbin::encode_bytes(value.get(), form != 1, form == 2);
                    // The step keeps the number of cuts at 64 or fewer: an image of 1000 bytes is
                    // cut every 16, and one below 64 bytes at each length. The empty image is the
                    // first cut.
                    for (size_t cut = 0; cut < image.size(); cut += 1 + image.size() / 64) {
                      // The answer is dropped on purpose. Damage may still leave a valid image, so
                      // "ok" and any language error are both fine; what counts is that the call
                      // returns.
                      decode_result(Bytes(image.begin(), image.begin() + static_cast<ptrdiff_t>(cut)));
                    }
                    for (int flip = 0; flip < 64; ++flip) {
                      Bytes damaged = image;
                      size_t at = g() % damaged.size();
                      damaged[at] ^= static_cast<uint8_t>(1u << (g() % 8));
                      // In about one round of four a whole byte is replaced as well, which reaches
                      // values that a single flipped bit cannot, such as a count going from small
                      // to very large.
                      if (g() % 4 == 0) damaged[g() % damaged.size()] = static_cast<uint8_t>(g());
                      decode_result(damaged);
                    }
                  }
                }
                return true;
              }),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kiv::testing
