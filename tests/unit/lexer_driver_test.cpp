// The lexer driver with recording loaders: token kinds and extents, nesting,
// paths, lines and new-line markers, modes, callback events and syntax errors.
//
// The recording loaders stand in for the datatype modules: each stores a cell
// of the token's type. String kinds and binaries hold a real byte series with
// the token's text (so the collector sees them); every other value keeps the
// index of its record in word 3. dump() prints a loaded block as
//   type:text  for values (the text the loader was given)
//   type[...]  for blocks, parens, the path kinds and maps
// with "¶" before a value that carries the new-line marker.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/collector.h"
#include "runtime/lexer/lexer.h"
#include "runtime/language_error.h"
#include "runtime/series.h"
#include "runtime/type_traits.h"
#include "runtime/unicode.h"

namespace kiv::lexer {
namespace {

// What a loader was handed for one loaded value. Scan-only calls leave no record, so an empty
// g_records proves that nothing was loaded.
struct Record {
  uint8_t kind;
  // Normally the token's own type, but construct() writes TYPE_LOGIC here because it settles the
  // type itself.
  uint8_t type;
  std::string text;
  uint32_t line;
  // The kTok bits the driver gathered for the token, for example kTokLead4 for a string holding a
  // four-byte character.
  uint32_t flags;
  bool in_path;
};

// Cells refer to entries here by index, so clearing it makes every non-text value of an earlier
// block undumpable. Within one test the runs keep appending, and older indexes stay right.
std::vector<Record> g_records;
std::vector<std::string> g_checks;  // texts loaders were asked to check only
// Makes record() run a collection after each stored value, while the enclosing blocks, maps and
// paths are still being built.
bool g_collect_in_loader = false;

// record() uses this to choose how a cell stores its text and dump_cells() to choose how to read
// it back, so both must ask the same question.
bool is_text_type(uint32_t t) { return any_string_type_q(t) || t == TYPE_BINARY; }

// Stores a value of the token's type. Text containing "!!" is refused as
// invalid for the token's type, to show how loader errors travel.
int record(Lexer& lx, const Token& t, bool load) {
  std::string text(reinterpret_cast<const char*>(t.start), static_cast<size_t>(t.end - t.start));
  // Returning a type instead of kLexOk makes the driver raise "invalid" with that type, so "ok!!"
  // gives "invalid ... word!". The test comes before the load check, so scan mode refuses the same
  // tokens.
  if (text.find("!!") != std::string::npos) return t.type;
  if (!load) {
    g_checks.push_back(text);
    return kLexOk;
  }
  // Taken before the push, so it equals the position the new record gets.
  uint32_t index = static_cast<uint32_t>(g_records.size());
  g_records.push_back(Record{t.kind, t.type, text, t.line, t.flags, lx.in_path()});
  uint32_t slot = append_value(lx);  // reserve first, then allocate, then store
  // The new series is known only to the local node until the cell is written, which is why the
  // slot already exists by now. The slot is a number, turned into a pointer by cell_at() only at
  // the store, so nothing done in between can leave that pointer stale.
  if (is_text_type(t.type)) {
    uint32_t node = alloc_bytes(static_cast<uint32_t>(text.size()));
    if (!text.empty()) std::memcpy(series_reserve_tail_bytes(node, static_cast<uint32_t>(text.size())), text.data(), text.size());
    *cell_at(slot) = Cell{t.type, 0, node, 0};
  } else {
    *cell_at(slot) = Cell{t.type, 0, 0, index};
  }
  // Runs after the store, so the collector sees a complete cell. The value then survives only if
  // the driver keeps the shared buffer rooted.
  if (g_collect_in_loader) collector::collect();
  return kLexOk;
}

// Accepts the exact text "#(true)" and answers kLexMalconstruct for the rest, which surfaces as
// "malconstruct" with no datatype argument. Unlike record() it does not log checks in g_checks.
int construct(Lexer& lx, const Token& t, bool load) {
  std::string text(reinterpret_cast<const char*>(t.start), static_cast<size_t>(t.end - t.start));
  if (text != "#(true)") return kLexMalconstruct;
  if (load) {
    uint32_t index = static_cast<uint32_t>(g_records.size());
    g_records.push_back(Record{t.kind, TYPE_LOGIC, text, t.line, t.flags, lx.in_path()});
    // No series is allocated for a logic value, so the cell can be stored in one step. The index
    // still goes in word 3, where dump_cells() looks for the text.
    store_value(lx, Cell{TYPE_LOGIC, 1, 0, index});
  }
  return kLexOk;
}

// Keys must not be blocks; the map keeps its cells in a block series.
int make_map(Lexer& lx, uint32_t first, uint32_t count, uint32_t out) {
  // Keys sit at the even offsets, so "#[[a] 1]" is refused at offset 0. An odd count would pass
  // this loop: "#[a 1 b]" sees only the words a and b as keys, so the error expected for it has to
  // come from the driver.
  for (uint32_t i = 0; i < count; i += 2)
    if (TYPE_OF(cell_at(first + i)) == TYPE_BLOCK) return TYPE_MAP;
  // The allocation comes before any cell pointer is taken, because cell_at(first) fetched earlier
  // could point into a buffer that has since moved.
  uint32_t node = alloc_cells(count);
  SeriesBuffer* b = node_buffer(node);
  std::memcpy(b->own_head_cell(), cell_at(first), count * sizeof(Cell));
  // The tail is a byte offset at 16 bytes a cell, so the four cells of "#[a 1 b 2]" put it 64 past
  // the head. Without this step the block would still count as empty.
  b->tail = b->head + count * 16;
  *cell_at(out) = Cell{TYPE_MAP, 0, node, 0};
  return kLexOk;
}

// Built once and kept for the whole program, so the address stored in a LexRequest stays valid for
// nested runs as well.
const Loaders& recording_loaders() {
  static Loaders l = [] {
    Loaders r;
    // The int counter ends the loop whatever byte value kLastFinal has.
    for (int k = kFinalString; k <= kLastFinal; ++k) r[static_cast<uint8_t>(k)] = record;
    // Set after the loop, so that record cannot replace it.
    r[kFinalConstruct] = construct;
    r.make_map = make_map;
    return r;
  }();
  return l;
}

// Names carry no "!", which error_of() and type_text() add themselves. A type not listed, such as
// TYPE_NONE, prints as "?".
const char* type_name(uint32_t t) {
  switch (t) {
    case TYPE_BLOCK: return "block";
    case TYPE_PAREN: return "paren";
    case TYPE_PATH: return "path";
    case TYPE_LIT_PATH: return "lit-path";
    case TYPE_SET_PATH: return "set-path";
    case TYPE_GET_PATH: return "get-path";
    case TYPE_MAP: return "map";
    case TYPE_STRING: return "string";
    case TYPE_FILE: return "file";
    case TYPE_URL: return "url";
    case TYPE_TAG: return "tag";
    case TYPE_EMAIL: return "email";
    case TYPE_REF: return "ref";
    case TYPE_BINARY: return "binary";
    case TYPE_WORD: return "word";
    case TYPE_SET_WORD: return "set-word";
    case TYPE_GET_WORD: return "get-word";
    case TYPE_LIT_WORD: return "lit-word";
    case TYPE_REFINEMENT: return "refinement";
    case TYPE_ISSUE: return "issue";
    case TYPE_INTEGER: return "integer";
    case TYPE_FLOAT: return "float";
    case TYPE_PERCENT: return "percent";
    case TYPE_CHAR: return "char";
    case TYPE_PAIR: return "pair";
    case TYPE_TUPLE: return "tuple";
    case TYPE_TIME: return "time";
    case TYPE_DATE: return "date";
    case TYPE_MONEY: return "money";
    case TYPE_POINT2D: return "point2D";
    case TYPE_LOGIC: return "logic";
    case TYPE_ERROR: return "error";
    default: return "?";
  }
}

// Declared ahead because dump_series() and dump_cells() call each other, one round for each
// nesting level.
void dump_cells(const Cell* cells, uint32_t count, std::string& out);

// Raw buffer pointers may be held across the recursion because dumping allocates nothing on the
// collected heap, so no collection can move them.
void dump_series(uint32_t node, std::string& out) {
  SeriesBuffer* b = node_buffer(node);
  dump_cells(b->head_cell(), b->length(), out);
}

void dump_cells(const Cell* cells, uint32_t count, std::string& out) {
  for (uint32_t i = 0; i < count; ++i) {
    const Cell* c = cells + i;
    if (i) out += ' ';
    // Printed before the type name, and also inside nested blocks, so "[\n a\n]" gives
    // "block[¶word:a]" with the outer block unmarked.
    if (c->header & kFlagNewLine) out += "¶";
    uint32_t t = TYPE_OF(c);
    out += type_name(t);
    switch (t) {
      case TYPE_BLOCK: case TYPE_PAREN: case TYPE_PATH: case TYPE_LIT_PATH: case TYPE_SET_PATH:
      case TYPE_GET_PATH: case TYPE_MAP:
        // All of these types, maps included, keep the node of their cell series in data2, so one
        // walk serves them all.
        out += '[';
        dump_series(c->data2, out);
        out += ']';
        break;
      default:
        out += ':';
        if (is_text_type(t)) {
          SeriesBuffer* b = node_buffer(c->data2);
          // The length is passed explicitly, so a zero byte in the text does not cut it short.
          out.append(reinterpret_cast<const char*>(b->head_ptr()), b->used_bytes());
        } else {
          // at() throws if g_records was cleared after the block was loaded, instead of reading a
          // foreign record.
          out += g_records.at(c->data3).text;
        }
    }
  }
}

class LexerDriver : public ::testing::Test {
 protected:
  // Globals outlive a fixture, so each test has to start from empty logs and with the forced
  // collections off.
  void SetUp() override {
    g_records.clear();
    g_checks.clear();
    g_collect_in_loader = false;
  }

  // Runs one request over the bytes of src, which must outlive the call since the request only
  // points at them. An error leaves as an exception before block_ is touched, so the previous
  // block then stays rooted.
  LexResult lex(const std::string& src, Mode mode = Mode::kLoad, Tracer* tracer = nullptr, bool one = false,
                uint32_t into = 0) {
    LexRequest rq;
    rq.input = reinterpret_cast<const uint8_t*>(src.data());
    rq.length = src.size();
    rq.mode = mode;
    rq.one = one;
    rq.tracer = tracer;
    rq.loaders = &recording_loaders();
    rq.into = into;
    LexResult r = lex_source(rq);
    // A result without a block keeps the last one rooted. Since load() dumps block_, empty input
    // must still yield a block of its own, or the case {"", ""} would print the previous source's
    // values.
    if (r.block) block_ = r.block;
    return r;
  }

  // The loaded block, dumped (and kept rooted while the test runs).
  std::string load(const std::string& src) {
    lex(src);
    std::string out;
    dump_series(block_.get(), out);
    return out;
  }

  // The syntax error src raises: "id arg1 | arg2 | arg3" with value
  // arguments shown as type:id or char:c.
  std::string error_of(const std::string& src) {
    // Only LanguageError is turned into text. Another exception passes through and fails the test.
    try {
      lex(src);
    } catch (const LanguageError& e) {
      EXPECT_EQ(e.category, ErrorCategory::kSyntax);
      std::string s = e.id;
      for (const auto& a : e.args) {
        if (!a.present()) continue;
        s += a.kind == ErrorArgument::Kind::kText ? " " + a.text : "";
        if (a.kind == ErrorArgument::Kind::kValue) {
          const Cell* v = a.value.get();
          // A datatype value carries the number of the type it names in data1, while its own type
          // is TYPE_DATATYPE.
          if (TYPE_OF(v) == TYPE_DATATYPE) s += std::string(" ") + type_name(v->data1) + "!";
          else if (TYPE_OF(v) == TYPE_CHAR) s += std::string(" char:") + static_cast<char>(v->data2);
        }
        s += " |";
      }
      // The loop ends each present argument with " |", so the last bar and the blanks before it
      // are cut. As a result, blanks that end an error text do not show in the comparison.
      if (!s.empty() && s.back() == '|') s.pop_back();
      while (!s.empty() && s.back() == ' ') s.pop_back();
      return s;
    }
    return "no error";
  }

  // Declared before block_, so it is destroyed after it and collections stay enabled for as long
  // as the root exists.
  CollectorEnableScope collecting_{true};
  // Roots one block at a time. The next lex() that returns a block lets the previous one go.
  RootedNode block_;
};

// ---------------------------------------------------------------------------
// Token kinds

struct Case {
  // Converted to std::string on use, which stops at the first zero byte. Sources with an embedded
  // zero need a string built with an explicit length.
  const char* source;
  const char* expected;
};

// The loader's text is not simply the source. Strings, files and tags keep their delimiters,
// refinements and refs keep their first character, but "#iss" arrives as "iss" and "a:" as "a". A
// comment or blank run reaches no loader.
TEST_F(LexerDriver, EachTokenKindReachesItsLoaderWithItsText) {
  const Case cases[] = {
      {"abc", "word:abc"},
      {"a: :a 'a", "set-word:a get-word:a lit-word:a"},
      {"/ // /ref", "word:/ word:// refinement:/ref"},
      {"+ - . = < <= >", "word:+ word:- word:. word:= word:< word:<= word:>"},
      {"#iss", "issue:iss"},
      {"12 -3 2'147 +0", "integer:12 integer:-3 integer:2'147 integer:+0"},
      {"FFh 0Ah", "integer:FFh integer:0Ah"},
      {"1.5 1e3 .5 -1.2E-3", "float:1.5 float:1e3 float:.5 float:-1.2E-3"},
      {"1.#INF 1.#NaN", "float:1.#INF float:1.#NaN"},
      {"50% 1.5%", "percent:50% percent:1.5%"},
      {"1.2.3 255.0.0.1", "tuple:1.2.3 tuple:255.0.0.1"},
      {"1-Jan-2000 2000-01-31 1/1/99", "date:1-Jan-2000 date:2000-01-31 date:1/1/99"},
      {"10x20 -1X2", "pair:10x20 pair:-1X2"},
      {"(1, 2) (1.5,-2,3)", "point2D:(1, 2) point2D:(1.5,-2,3)"},
      {"12:30 -0:0:1.5", "time:12:30 time:-0:0:1.5"},
      {"$1.50 USD$1'000.50 -$2", "money:$1.50 money:USD$1'000.50 money:-$2"},
      {"<a> <a href=\"x>y\"> <b c='d'>", "tag:<a> tag:<a href=\"x>y\"> tag:<b c='d'>"},
      {"http://a.b/c?d=e", "url:http://a.b/c?d=e"},
      {"a@b.c", "email:a@b.c"},
      {"@ref", "ref:@ref"},
      {"\"abc\" \"a^\"b\"", "string:\"abc\" string:\"a^\"b\""},
      {"{a {b} c} {^}}", "string:{a {b} c} string:{^}}"},
      {"%{raw}% %%{a}b}%%", "string:%{raw}% string:%%{a}b}%%"},
      {"%a/b.txt %\"a b\"", "file:%a/b.txt file:%\"a b\""},
      {"#\"c\" #\"^\"\"", "char:#\"c\" char:#\"^\"\""},
      {"#{0F 1e} 2#{00000001}", "binary:#{0F 1e} binary:2#{00000001}"},
      {"#(true)", "logic:#(true)"},
      {"a ; note\nb", "word:a ¶word:b"},
      {"", ""},
      {"  \t\r\n ; only a comment", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(load(c.source), c.expected) << "source: " << c.source;
}

// The first element's prefix or the last element's colon decides the kind of the whole path, so
// "'a/b" is a lit-path and "a/b:" a set-path. A comma turns what began as a paren into a point,
// and a bracket directly after a path starts a sibling value.
TEST_F(LexerDriver, BlocksParensMapsAndPathsNest) {
  const Case cases[] = {
      {"[a [b (c)] d]", "block[word:a block[word:b paren[word:c]] word:d]"},
      {"[]()", "block[] paren[]"},
      {"#[a 1 b 2]", "map[word:a integer:1 word:b integer:2]"},
      {"a/b/c", "path[word:a word:b word:c]"},
      {"'a/b :a/b a/b:", "lit-path[word:a word:b] get-path[word:a word:b] set-path[word:a word:b]"},
      {"a/1/\"s\"/:g", "path[word:a integer:1 string:\"s\" get-word:g]"},
      {"a/(b c)/d", "path[word:a paren[word:b word:c] word:d]"},
      {"[a/b] (c/d)", "block[path[word:a word:b]] paren[path[word:c word:d]]"},
      {"a/b[c]", "path[word:a word:b] block[word:c]"},
      {"a/b: 1", "set-path[word:a word:b] integer:1"},
      {"a/b/c:", "set-path[word:a word:b word:c]"},
      {"a/(b/c)", "path[word:a paren[path[word:b word:c]]]"},
      {"FFh/x", "path[integer:FFh word:x]"},
      {"[(1, 2)]", "block[point2D:(1, 2)]"},
  };
  for (const auto& c : cases) EXPECT_EQ(load(c.source), c.expected) << "source: " << c.source;
}

TEST_F(LexerDriver, DeepNestingNeedsNoNativeRecursion) {
  // Each level prints "block[" and "]", 7 characters, and the word adds 6, so 5000 levels make
  // 35006. The dump itself does recurse natively, so a larger depth costs stack here even though
  // the lexer needs none.
  const int depth = 5000;
  std::string src(depth, '[');
  src += "x";
  src += std::string(depth, ']');
  std::string out = load(src);
  EXPECT_EQ(out.size(), depth * std::strlen("block[]") + std::strlen("word:x"));
}

TEST_F(LexerDriver, ManyValuesGrowTheSharedBufferWithoutLosingAny) {
  std::string src = "[";
  // Each round adds a word and a string, so the block ends with 10000 cells and word i sits at
  // index 2 * i. The last word, w4999, is therefore at 9998.
  for (int i = 0; i < 5000; ++i) src += "w" + std::to_string(i) + " \"s\" ";
  src += "]";
  g_collect_in_loader = false;
  LexResult r = lex(src);
  SeriesBuffer* outer = node_buffer(r.block);
  ASSERT_EQ(outer->length(), 1u);
  // The outer block holds one cell, whose data2 is the node of the bracketed block.
  SeriesBuffer* inner = node_buffer(outer->head_cell()->data2);
  ASSERT_EQ(inner->length(), 10000u);
  EXPECT_EQ(g_records.at(inner->head_cell()[9998].data3).text, "w4999");
}

TEST_F(LexerDriver, ValuesUnderConstructionSurviveCollections) {
  g_collect_in_loader = true;  // a collection after each value: buffers move under the driver
  EXPECT_EQ(load("[\"a\" [%b <c>] #[d \"e\"]] x/\"y\""),
            "block[string:\"a\" block[file:%b tag:<c>] map[word:d string:\"e\"]] path[word:x string:\"y\"]");
  // The dump reads only the cells that are reachable from the result. This also checks the rest of
  // the heap after the buffers have moved.
  EXPECT_TRUE(collector::verify_heap().ok);
}

TEST_F(LexerDriver, IntoAppendsAfterTheBlocksValues) {
  // Room is asked for two cells but three are needed in the end, so appending must cope with a
  // block that grows while its node stays the same.
  RootedNode into(alloc_cells(2));
  *series_new_tail_cell(into.get()) = Cell{TYPE_NONE, 0, 0, 0};
  LexResult r = lex("a b", Mode::kLoad, nullptr, false, into.get());
  EXPECT_EQ(r.block, into.get());
  EXPECT_EQ(series_length(into.get()), 3u);
  EXPECT_EQ(TYPE_OF(series_head_cell(into.get()) + 2), TYPE_WORD);
}

TEST_F(LexerDriver, StringSourceIsLexedAsUtf8AndConsumedCountsCharacters) {
  const std::string text = "x \"é€\" 😀 tail";
  // The skip goes into word 1 of the string cell as its index. With 2 the run starts at the
  // opening quote, and consumed counts from there.
  for (int skip : {0, 2}) {
    RootedCell src(Cell{TYPE_STRING, static_cast<uint32_t>(skip),
                        load_utf8_cstring(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0});
    LexRequest rq;
    rq.loaders = &recording_loaders();
    rq.mode = Mode::kScan;
    LexResult r = transcode_string(src.get(), -1, rq);
    EXPECT_EQ(r.type, skip ? TYPE_STRING : TYPE_WORD);
    // The quoted text is 4 characters but 7 bytes (1 + 2 + 3 + 1), so a byte count would show up
    // here.
    EXPECT_EQ(r.consumed, skip ? 4u : 1u) << "characters, not bytes";
    rq.mode = Mode::kLoad;
    r = transcode_string(src.get(), 6 - skip, rq);  // up to the emoji, which is left out
    // These runs do not go through lex(), so the result has to be rooted by hand.
    block_ = r.block;
    std::string out;
    dump_series(r.block, out);
    EXPECT_EQ(out, skip ? "string:\"é€\"" : "word:x string:\"é€\"");
    EXPECT_EQ(r.consumed, 6u - skip);
  }
}

TEST_F(LexerDriver, BinarySourceIsCopiedSoCollectionsCannotMoveTheInput) {
  const std::string text = "[\"a\" \"b\" \"c\"] d";
  uint32_t node = alloc_bytes(static_cast<uint32_t>(text.size()));
  std::memcpy(series_reserve_tail_bytes(node, static_cast<uint32_t>(text.size())), text.data(), text.size());
  RootedCell src(Cell{TYPE_BINARY, 0, node, 0});
  // Token pointers lead into the input. If they led into the binary's own buffer, the values after
  // the first collection would be read from where it used to be.
  g_collect_in_loader = true;  // the binary's buffer moves after every value
  LexRequest rq;
  rq.loaders = &recording_loaders();
  // The limit of -1 means none, so lexing goes on to the final d.
  LexResult r = transcode_binary(src.get(), -1, rq);
  block_ = r.block;
  std::string out;
  dump_series(r.block, out);
  EXPECT_EQ(out, "block[string:\"a\" string:\"b\" string:\"c\"] word:d");
}

// ---------------------------------------------------------------------------
// Lines, new-line markers, UTF-8

TEST_F(LexerDriver, NewLineMarkerGoesToTheValueAfterALineFeed) {
  const Case cases[] = {
      {"a\nb c", "word:a ¶word:b word:c"},
      {"\na", "¶word:a"},
      {"[\n a\n]\nb", "block[¶word:a] ¶word:b"},
      {"a\n[b] c", "word:a ¶block[word:b] word:c"},
      {"a\n{x\ny} z", "word:a ¶string:{x\ny} word:z"},
      {"a ; c\n\n; d\n b", "word:a ¶word:b"},
      {"[a\n] b", "block[word:a] word:b"},
      {"x\n(1, 2)", "word:x ¶point2D:(1, 2)"},
  };
  // The marker belongs to the next value at the same level. A line feed just before a closer marks
  // nothing, as "[a\n] b" shows, one inside a string does not mark the value after it, and several
  // in a row give one marker.
  for (const auto& c : cases) EXPECT_EQ(load(c.source), c.expected) << "source: " << c.source;
}

TEST_F(LexerDriver, LinesCountEveryLineFeedAlsoInsideTokens) {
  load("a\n\"s\" {x\ny\n} #{00\n11}\nb ; c\nd");
  std::vector<std::pair<std::string, uint32_t>> got;
  for (const auto& r : g_records) got.emplace_back(r.text, r.line);
  std::vector<std::pair<std::string, uint32_t>> want = {
      {"a", 1}, {"\"s\"", 2}, {"{x\ny\n}", 2}, {"#{00\n11}", 4}, {"b", 6}, {"d", 7}};
  EXPECT_EQ(got, want);
}

TEST_F(LexerDriver, MultiByteCharactersStayInWordsAndStrings) {
  EXPECT_EQ(load("café \"日本語\" {😀}"), "word:café string:\"日本語\" string:{😀}");
  // Asserted, not just expected, because the checks below index into the records.
  ASSERT_EQ(g_records.size(), 3u);
  EXPECT_TRUE(g_records[1].flags & kTokLead23);
  EXPECT_FALSE(g_records[1].flags & kTokLead4);
  EXPECT_TRUE(g_records[2].flags & kTokLead4);
  EXPECT_TRUE(g_records[0].flags & kTokHighByte);
}

TEST_F(LexerDriver, UnicodeSpacesSeparateTokensLikeBlanks) {
  const Case cases[] = {
      {"a\u00A0b", "word:a word:b"},
      {"\u3000\u2003\u200B", ""},
      {"\u00A0" "123", "integer:123"},
      {"x:\u2028y", "set-word:x word:y"},
      {"\"a\u00A0b\"", "string:\"a\u00A0b\""},
  };
  // Outside strings these characters only separate, so a source made up of them alone loads
  // nothing. Inside quotes they are kept as text.
  for (const auto& c : cases) EXPECT_EQ(load(c.source), c.expected) << "source: " << c.source;
}

// ---------------------------------------------------------------------------
// Syntax errors

TEST_F(LexerDriver, SyntaxErrorsNameTheirKindLineAndText) {
  const Case cases[] = {
      {"[a (b]", "missing (line 1) | char:) | (b]"},
      {"[a", "missing (line 1) | char:] | [a"},
      {"x\n(a [b", "missing (line 2) | char:] | [b"},
      {"]", "missing (line 1) | char:[ | ]"},
      {")", "missing (line 1) | char:( | )"},
      {"(a]", "missing (line 1) | char:) | (a]"},
      {"#[a 1", "missing (line 1) | char:] | #[a 1"},
      {"\"abc\ndef\"", "invalid (line 1) | string! | \"abc"},
      {"a\n{abc\ndef", "invalid (line 2) | string! | {abc"},
      {"a/", "invalid (line 1) | path! | a/"},
      {"a/ b", "invalid (line 1) | path! | a/ b"},
      {"(a/)", "invalid (line 1) | path! | a/)"},
      {"a/b:/c", "invalid (line 1) | path! | a/b:/c"},
      {"#[a 1 b]", "invalid (line 1) | map! | #[a 1 b]"},
      {"#[[a] 1]", "invalid (line 1) | map! | #[[a] 1]"},
      {"[1, 2]", "invalid (line 1) | point2D! | , 2]"},
      {"(x , y)", "missing (line 1) | char:) | (x , y)"},
      {"(x , [y])", "invalid (line 1) | point2D! | [y])"},
      {"(x, y)", "invalid (line 1) | word! | x, y)"},
      {"(1, [2])", "invalid (line 1) | point2D! | (1, [2])"},
      {"}", "bad-char (line 1) | }"},
      {"a \\b", "bad-char (line 1) | \\b"},
      {"a,b", "invalid (line 1) | word! | a,b"},
      {"'a:", "invalid (line 1) | lit-word! | 'a:"},
      {":a:", "invalid (line 1) | word! | :a:"},
      {"' x", "invalid (line 1) | word! | ' x"},
      {"#", "invalid (line 1) | issue! | #"},
      {"#(foo)", "malconstruct (line 1) | #(foo)"},
      {"\n\n ok!! x", "invalid (line 3) | word! | ok!! x"},
      {"\n\"s!!\"", "invalid (line 2) | string! | \"s!!\""},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.source), c.expected) << "source: " << c.source;
}

TEST_F(LexerDriver, BadBytesAreErrorsNotSilentlyDropped) {
  // The lengths keep the zero byte: the source is 5 bytes, and the expected text is 20 bytes of
  // prefix followed by the zero, a blank and b.
  EXPECT_EQ(error_of(std::string("a \0 b", 5)), std::string("bad-char (line 1) | \0 b", 23));
  // Each undecodable byte shows as one U+FFFD (EF BF BD), so the message is valid UTF-8. The
  // overlong C0 AF gives two, the surrogate ED A0 80 three, and F4 90 80 80, beyond U+10FFFF,
  // four.
  EXPECT_EQ(error_of("\x80"), "bad-char (line 1) | \xEF\xBF\xBD");
  EXPECT_EQ(error_of("a \xC0\xAF"), "bad-char (line 1) | \xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(error_of("ab\xE2\x82"), "invalid (line 1) | word! | ab\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(error_of("\"\xED\xA0\x80\""), "invalid (line 1) | string! | \"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
  EXPECT_EQ(error_of("\xF4\x90\x80\x80"), "invalid (line 1) | word! | \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(LexerDriver, ErrorTextStopsAtThirtyBytesOrTheLineEndOnACharacterBoundary) {
  // The quote, seven groups of three letters and a blank, and the v make exactly 30 bytes.
  EXPECT_EQ(error_of("\"abc def ghi jkl mno pqr stu vwx yz"), "invalid (line 1) | string! | \"abc def ghi jkl mno pqr stu v");
  EXPECT_EQ(error_of("[a b\nc"), "missing (line 1) | char:] | [a b");
  // 29 ASCII bytes then a two-byte character: the character is left out whole.
  std::string src = "\"" + std::string(28, 'x') + "é";
  // The quote and 28 letters fill 29 bytes. The two bytes of é would reach 31, and half of it may
  // not be shown.
  EXPECT_EQ(error_of(src), "invalid (line 1) | string! | \"" + std::string(28, 'x'));
}

TEST_F(LexerDriver, AnErrorDropsThePartialValuesAndTheNextRunStartsClean) {
  // Fails with two levels open and three values pending. Had they stayed in the shared buffer, the
  // next load would show them beside x.
  EXPECT_NE(error_of("[a b [c"), "no error");
  EXPECT_EQ(load("x"), "word:x");
  EXPECT_TRUE(collector::verify_heap().ok);
}

// ---------------------------------------------------------------------------
// Modes

TEST_F(LexerDriver, ScanReportsTheFirstValuesTypeAndWhereItEnds) {
  // Scan mode reports a syntax error as TYPE_ERROR in the result and does not throw. The consumed
  // count includes leading blanks, and a source with no value gives type 0 with all of it
  // consumed.
  struct ScanCase {
    const char* source;
    uint32_t type;
    size_t consumed;
  } cases[] = {
      {"a: 1", TYPE_SET_WORD, 2},
      {"[1 2] x", TYPE_BLOCK, 5},
      {"a/b c", TYPE_PATH, 3},
      {"a/b: c", TYPE_SET_PATH, 4},
      {"  \"s\"", TYPE_STRING, 5},
      {"", 0, 0},
      {"; just a comment", 0, 16},
      {"[1 2", TYPE_ERROR, 4},
      {"x!! y", TYPE_ERROR, 3},
  };
  for (const auto& c : cases) {
    LexResult r = lex(c.source, Mode::kScan);
    EXPECT_EQ(r.type, c.type) << c.source;
    EXPECT_EQ(r.consumed, c.consumed) << c.source;
  }
  EXPECT_TRUE(g_records.empty()) << "scan mode loaded a value";
}

TEST_F(LexerDriver, ScanChecksTheTokenThroughTheLoaderWithoutLoading) {
  lex("[a \"s\"]", Mode::kScan);
  // Brackets reach no loader, so only the two tokens inside the block are checked.
  EXPECT_EQ(g_checks, (std::vector<std::string>{"a", "\"s\""}));
  EXPECT_TRUE(g_records.empty());
}

TEST_F(LexerDriver, PrescanGuessesWithoutCallingLoaders) {
  // The guess may be coarser than a scan: "abc:" counts as a word here, while scan mode calls "a:"
  // a set-word.
  LexResult r = lex("abc: 1", Mode::kPrescan);
  EXPECT_EQ(r.type, TYPE_WORD);
  // The bracket inside the braces is text and opens no level, so the string ends at its own brace
  // after 7 bytes.
  r = lex("{a [ b} c", Mode::kPrescan);
  EXPECT_EQ(r.type, TYPE_STRING);
  EXPECT_EQ(r.consumed, 7u);
  r = lex("(a b) c", Mode::kPrescan);
  EXPECT_EQ(r.type, TYPE_PAREN);
  EXPECT_TRUE(g_checks.empty());
  EXPECT_TRUE(g_records.empty());
}

// Stops right behind the value and leaves the blank after it unread. Blanks and comments in front
// are consumed: "; c\n" is 4 bytes and "{x}" 3, which makes 7.
TEST_F(LexerDriver, OneValueStopsAfterTheFirstCompleteValue) {
  const struct {
    const char* source;
    const char* expected;
    size_t consumed;
  } cases[] = {
      {"a b", "word:a", 1},
      {" [a b] c", "block[word:a word:b]", 6},
      {"a/b c", "path[word:a word:b]", 3},
      {"; c\n{x} y", "¶string:{x}", 7},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    LexResult r = lex(c.source, Mode::kLoad, nullptr, true);
    std::string out;
    dump_series(r.block, out);
    EXPECT_EQ(out, c.expected) << c.source;
    EXPECT_EQ(r.consumed, c.consumed) << c.source;
  }
}

// ---------------------------------------------------------------------------
// Callback events

const char* event_name(Event e) {
  switch (e) {
    case kEventPrescan: return "prescan";
    case kEventScan: return "scan";
    case kEventLoad: return "load";
    case kEventOpen: return "open";
    case kEventClose: return "close";
    case kEventError: return "error";
  }
  return "?";
}

// A positive type is a datatype and zero is none. A negative one is a lexer number with no
// datatype to name, so -3 prints as "#3".
std::string type_text(int32_t type) {
  if (type > 0) return std::string(type_name(static_cast<uint32_t>(type))) + "!";
  if (type == 0) return "none";
  return "#" + std::to_string(-type);
}

// Records "event type line position start-end" and answers from a table.
class RecordingTracer : public Tracer {
 public:
  // Events outside the mask never reach the log, which lets a test spell out just the ones it is
  // about.
  explicit RecordingTracer(uint32_t mask = kAllEvents) : Tracer(mask) {}
  bool on_event(TraceEvent& e) override {
    // Logged before the answer is worked out, so refused events appear as well.
    log.push_back(std::string(event_name(e.event)) + " " + type_text(e.type) + " " + std::to_string(e.line) + " " +
                  std::to_string(e.position) + " " + std::to_string(e.token_start) + "-" +
                  std::to_string(e.token_end));
    // A refusal comes first, so with both settings on the input is not moved.
    if (e.event == refuse) return false;
    if (e.event == kEventError && skip_on_error) e.resume = e.position + 1;  // past the bad character
    return true;
  }
  std::vector<std::string> log;
  // The events are mask bits, so zero matches none of them and nothing is refused by default.
  Event refuse = static_cast<Event>(0);
  bool skip_on_error = false;
};

TEST_F(LexerDriver, EventsComeInTokenOrderWithTypesAndPositions) {
  RecordingTracer t;
  lex("[a] ;c\n\"s\"", Mode::kLoad, &t);
  // The word and the string pass prescan, scan and load. Brackets give a prescan and an open or
  // close, and the comment is prescanned and scanned but not loaded. The comment's extent 4-6
  // leaves out the line feed, and the last prescan is the empty token at the end of input.
  std::vector<std::string> want = {
      "prescan #3 1 0 0-1",  "open block! 1 0 0-1",     "prescan word! 1 2 1-2",   "scan word! 1 2 1-2",
      "load word! 1 2 1-2",  "prescan #4 1 2 2-3",      "close block! 1 3 2-3",    "prescan #12 1 4 4-6",
      "scan #12 1 6 4-6",    "prescan string! 2 10 7-10", "scan string! 2 10 7-10", "load string! 2 10 7-10",
      "prescan #1 2 10 10-10",
  };
  EXPECT_EQ(t.log, want);
}

TEST_F(LexerDriver, PathAndBracedStringEventsOpenAndClose) {
  RecordingTracer t(kEventOpen | kEventClose);
  lex("a/b {x {y}} %{r}%", Mode::kLoad, &t);
  // A path opens once its first slash is seen (0-2) and closes over its full extent (0-3). The
  // inner braces of "{x {y}}" have no events of their own.
  std::vector<std::string> want = {
      "open path! 1 0 0-2",     "close path! 1 3 0-3",     "open string! 1 4 4-5",
      "close string! 1 11 4-11", "open string! 1 12 12-17", "close string! 1 17 12-17",
  };
  EXPECT_EQ(t.log, want);
}

TEST_F(LexerDriver, ConsoleLikeTracerSeesOpenLevelsAndTheErrorAtTheEnd) {
  RecordingTracer t(kEventOpen | kEventClose | kEventError);
  // Answering false to an error stops the run without a throw. The open levels are then closed
  // around what they hold, which the dump below shows.
  t.refuse = kEventError;
  LexResult r = lex("[a (b\n", Mode::kLoad, &t);
  std::vector<std::string> want = {"open block! 1 0 0-1", "open paren! 1 3 3-4", "error paren! 2 6 6-6"};
  EXPECT_EQ(t.log, want);
  EXPECT_TRUE(r.stopped);
  std::string out;
  dump_series(r.block, out);
  EXPECT_EQ(out, "block[word:a paren[word:b]]") << "values loaded so far are kept";
}

TEST_F(LexerDriver, MismatchedCloserReportsTheCloserKind) {
  RecordingTracer t(kEventError);
  t.refuse = kEventError;
  lex("(a]", Mode::kLoad, &t);
  // The event carries the type of the closer that was found, whereas the raised error for the same
  // source names the ")" that is missing.
  EXPECT_EQ(t.log, (std::vector<std::string>{"error block! 1 3 2-3"}));
}

TEST_F(LexerDriver, ErrorAnsweredTrueIsRaised) {
  // Nothing is refused, so the answer is true and the error is raised after the event has been
  // logged.
  RecordingTracer t(kEventError);
  EXPECT_THROW(lex("a }", Mode::kLoad, &t), LanguageError);
  EXPECT_EQ(t.log, (std::vector<std::string>{"error error! 1 2 2-2"}));
}

TEST_F(LexerDriver, CallbackMovingTheInputResumesThere) {
  RecordingTracer t(kEventError);
  // Moving the input settles the error, so the answer of true no longer raises it. Both bad
  // characters are passed this way, one step each.
  t.skip_on_error = true;
  load("");  // reset
  LexResult r = lex("a } b \\ c", Mode::kLoad, &t);
  std::string out;
  dump_series(r.block, out);
  EXPECT_EQ(out, "word:a word:b word:c");
}

TEST_F(LexerDriver, FalseAnswersSkipRefuseOrRemoveTheToken) {
  // A refused prescan skips brackets and words alike, so nothing is left. Refusing scan or load
  // drops just the words, as brackets have neither event, and the empty block remains.
  for (Event e : {kEventPrescan, kEventScan, kEventLoad}) {
    RecordingTracer t(e);
    t.refuse = e;
    LexResult r = lex("a [b] c", Mode::kLoad, &t);
    std::string out;
    dump_series(r.block, out);
    EXPECT_EQ(out, e == kEventPrescan ? "" : "block[]") << event_name(e);
  }
  RecordingTracer t(kEventOpen);
  // The source has an unclosed paren, yet no error is expected, because a level that was never
  // opened needs no closer.
  t.refuse = kEventOpen;
  LexResult r = lex("a (b c", Mode::kLoad, &t);
  std::string out;
  dump_series(r.block, out);
  EXPECT_EQ(out, "word:a word:b word:c") << "a refused open leaves the level unopened";
}

// A callback runs the lexer again: the inner run works above the outer one's
// values and leaves them as they were.
class NestingTracer : public Tracer {
 public:
  explicit NestingTracer(LexerDriver* t) : Tracer(kEventLoad), test(t) {}
  bool on_event(TraceEvent&) override {
    // No tracer is set in the inner request. Passing this one would start another run from each
    // inner load event, without end.
    LexRequest rq;
    static const char inner[] = "[x y z] \"q\"";
    rq.input = reinterpret_cast<const uint8_t*>(inner);
    rq.length = sizeof inner - 1;
    rq.loaders = &recording_loaders();
    LexResult r = lex_source(rq);
    std::string out;
    // The inner block is not rooted, so it is dumped at once, before anything can allocate.
    dump_series(r.block, out);
    inner_dumps.push_back(out);
    return true;
  }
  LexerDriver* test;
  std::vector<std::string> inner_dumps;
};

TEST_F(LexerDriver, NestedRunFromACallbackKeepsTheOuterValues) {
  NestingTracer t(this);
  EXPECT_EQ(load(""), "");
  LexResult r = lex("[a [b]] c", Mode::kLoad, &t);
  std::string out;
  dump_series(r.block, out);
  EXPECT_EQ(out, "block[word:a block[word:b]] word:c");
  // One inner run for each of the outer loads a, b and c. The inner values also append to
  // g_records, which leaves the outer indexes valid.
  ASSERT_EQ(t.inner_dumps.size(), 3u);
  EXPECT_EQ(t.inner_dumps[2], "block[word:x word:y word:z] string:\"q\"");
}

class ThrowingTracer : public Tracer {
 public:
  ThrowingTracer() : Tracer(kEventOpen) {}
  bool on_event(TraceEvent& e) override {
    // The source opens four blocks, so the throw comes in the middle, with levels still open.
    if (++opens == 3) throw std::runtime_error("stop");
    return true;
  }
  int opens = 0;
};

TEST_F(LexerDriver, AThrowOutOfTheCallbackUnwindsCleanly) {
  ThrowingTracer t;
  EXPECT_THROW(lex("[[[[a]]]]", Mode::kLoad, &t), std::runtime_error);
  // Shows that the shared state was reset although the exception was not one of the lexer's own.
  EXPECT_EQ(load("b"), "word:b");
  EXPECT_TRUE(collector::verify_heap().ok);
}

// Answers and moves the input at random (only forward, so lexing ends).
class RandomTracer : public Tracer {
 public:
  explicit RandomTracer(uint32_t seed) : state(seed) {}
  bool on_event(TraceEvent& e) override {
    uint32_t r = next();
    // Moves 1 to 3 bytes ahead, which may point past the end of the input. A step of zero or less
    // could make the run loop forever.
    if (r % 13 == 0) e.resume = e.position + 1 + (r >> 8) % 3;
    // Refuses about one event in five.
    return r % 5 != 0;
  }
  uint32_t next() {
    // Unsigned arithmetic wraps by definition. The low 8 bits of such a generator repeat quickly,
    // so they are dropped.
    state = state * 1103515245u + 12345u;
    return state >> 8;
  }
  uint32_t state;
};

TEST_F(LexerDriver, ArbitraryInputEndsInValuesOrASyntaxErrorNeverACrash) {
  static const char alphabet[] = "ab1:/'#[](){}\"^%;,.@$<>=+-xeE \n\t\\hT\x00\x80\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\xFF";
  // Taken from the array size because the alphabet holds a zero byte, where strlen would stop.
  const size_t letters = sizeof alphabet - 1;
  // A fixed seed makes each run of the test lex the same sources, so a failure can be repeated.
  uint32_t seed = 12345;
  auto rnd = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int round = 0; round < 1500; ++round) {
    std::string src;
    size_t n = rnd() % 24;
    for (size_t i = 0; i < n; ++i) src += alphabet[rnd() % letters];
    for (Mode mode : {Mode::kLoad, Mode::kScan, Mode::kPrescan}) {
      RandomTracer tracer(rnd());
      for (Tracer* t : {static_cast<Tracer*>(nullptr), static_cast<Tracer*>(&tracer)}) {
        // Keeps the log from growing over the 9000 runs. That is fine here because no block is
        // dumped in this test.
        g_records.clear();
        try {
          LexResult r = lex(src, mode, t);
          // Must hold even when the tracer asked to resume beyond the end.
          EXPECT_LE(r.consumed, src.size());
        } catch (const LanguageError& e) {
          EXPECT_EQ(e.category, ErrorCategory::kSyntax) << e.what();
        }
      }
    }
  }
  EXPECT_TRUE(collector::verify_heap().ok);
}

}  // namespace
}  // namespace kiv::lexer
