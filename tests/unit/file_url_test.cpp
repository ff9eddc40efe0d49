// file! and url!: molds, percent encoding, conversions, path joining, the
// local form of names, and the I/O actions that refuse until the host
// services exist.
#include <gtest/gtest.h>

#include <string>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/file.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/url.h"
#include "runtime/datatypes/word.h"
#include "runtime/platform.h"
#include "runtime/unicode.h"
#include "tests/unit/actions_test_support.h"

namespace kiv {
namespace {

using testing::int_cell;
using testing::type_cell;

// Strings are built and read back one code point at a time, so the tests compare whole characters
// and do not depend on the unit width a string uses for its storage.
class FileUrl : public testing::CoreTypesTest {
 protected:
  void SetUp() override {
    CoreTypesTest::SetUp();
    // Has to follow the base set-up and come before a test body: word_of binds into the global
    // context, and one test puts context::global() straight into a cell.
    context::init_global();
  }

  // A value of the type holding the text (code points).
  RootedCell value(const std::u32string& text, uint32_t type = TYPE_STRING) {
    // The text is built as a string! and only retyped at the end, so nothing is escaped or checked
    // on the way in. The string starts empty, and writing at index 0, 1, 2 and so on hits its
    // current end each time, which makes it grow.
    RootedCell s;
    string::init_cell(s.get(), 0);
    for (size_t i = 0; i < text.size(); ++i)
      string::overwrite_char(string::node_of(s.get()), static_cast<int32_t>(i), static_cast<uint32_t>(text[i]));
    set_type(s.get(), type);
    return s;
  }
  // Reading starts at the value's own index rather than at the head, so a positioned value gives
  // the text from there on.
  static std::u32string text(Cell s) {
    std::u32string out;
    int32_t n = string::length(&s);
    for (int32_t i = 0; i < n; ++i)
      out.push_back(static_cast<char32_t>(string::char_at_index(&s, string::index_of(&s) + i)));
    return out;
  }
  // A negative part means no limit. Otherwise the limit travels as the second argument, and slot 3
  // of the refinements holds 1, its index in the argument list.
  std::u32string mold(const Cell& v, int32_t part = -1) {
    if (part < 0) return text(act(ACT_MOLD, {v}, {}));
    return text(act(ACT_MOLD, {v, int_cell(part)}, {-1, -1, -1, 1}));
  }
  // Unused refinement slots must hold -1, the mark for absent, so a short or empty list is padded
  // to the 16 slots the call is given.
  Cell act(uint32_t action, std::initializer_list<Cell> args, std::vector<int32_t> refs) {
    refs.resize(16, -1);
    return call_action(action, args, refs);
  }
  static Cell word_of(const char* text, uint32_t type = TYPE_WORD) {
    Cell w;
    word::init_global(symbol::intern(text), &w, type);
    return w;
  }
};

// ---------------------------------------------------------------------------
// Percent encoding.

TEST_F(FileUrl, PercentEncodingRoundTripsEveryText) {
  // The fourth text guards the percent sign itself: left unescaped, "%41" would come back from
  // decoding as "A".
  const std::u32string texts[] = {
      U"plain",
      U"a b",
      U"100%",
      U"%41 is not an escape once encoded",
      U"caf\u00E9",
      U"\u20AC and \U0001F600",
      U"reserved !#$&'()*+,/:;=?@[]",
      U"controls \t\n\x7F",
      U"",
  };
  for (const std::u32string& t : texts) {
    // The decoder takes no table argument, so the same routine has to undo the output of both
    // tables.
    for (url::Table table : {url::Table::kUrl, url::Table::kStrict}) {
      RootedCell in = value(t);
      RootedCell encoded = value(U"");
      url::encode_percent(in.get(), encoded.get(), table);
      for (char32_t c : text(*encoded.get())) {
        EXPECT_LT(c, 128u) << "encoded text is ASCII";
        EXPECT_NE(c, U' ');
      }
      RootedCell decoded = value(U"");
      url::decode_percent(encoded.get(), decoded.get());
      EXPECT_EQ(text(*decoded.get()), t);
    }
  }
}

TEST_F(FileUrl, EncodingTablesDifferOnReservedCharacters) {
  RootedCell in = value(U"a/b?c=d~e f\u00E9");
  RootedCell u = value(U"");
  // The url table leaves "/", "?", "=" and "~" alone. The space becomes %20, and U+00E9 is escaped
  // through its two UTF-8 bytes, C3 and A9.
  url::encode_percent(in.get(), u.get(), url::Table::kUrl);
  EXPECT_EQ(text(*u.get()), U"a/b?c=d~e%20f%C3%A9");
  RootedCell s = value(U"");
  // The strict table also escapes "/", "?" and "=", but still lets "~" through.
  url::encode_percent(in.get(), s.get(), url::Table::kStrict);
  EXPECT_EQ(text(*s.get()), U"a%2Fb%3Fc%3Dd~e%20f%C3%A9");
  RootedCell cut = value(U"");
  // The limit counts characters of the encoded output and may split an escape: "a/b?c=d~e" takes
  // nine, and "%2" fills the last two of eleven.
  EXPECT_EQ(url::encode_percent(in.get(), cut.get(), url::Table::kUrl, 11), 11);
  EXPECT_EQ(text(*cut.get()), U"a/b?c=d~e%2");
}

TEST_F(FileUrl, DecodingKeepsWhatIsNoValidEscape) {
  // Input is raw bytes, the expectation is code points. In "%E2%82%AC" the three bytes carry the
  // bits 2, 02 and 2C, giving 0x20AC. In "%C3%28" the byte 28 is no continuation, so C3 stands as
  // a character of its own and "(" follows it.
  struct Case {
    const char* in;
    std::u32string expect;
  } cases[] = {
      {"a%C3%A9b", U"a\u00E9b"},           // a two-byte character
      {"%E2%82%AC", U"\u20AC"},            // three bytes
      {"%F0%9F%98%80", U"\U0001F600"},     // four bytes
      {"%41%42", U"AB"},                   // single bytes
      {"%E9", U"\u00E9"},                  // a lone byte is the character of its code
      {"%C3x", U"\u00C3x"},                // a lead without its continuation
      {"%C3%28", U"\u00C3("},              // a lead followed by no continuation byte
      {"%zz%4", U"%zz%4"},                 // no hexadecimal digits: copied
      {"%", U"%"},
      {"\xC3\xA9%20", U"\u00E9 "},         // raw UTF-8 is decoded as it is
  };
  for (const Case& c : cases) {
    RootedCell out = value(U"");
    url::decode_percent_bytes(reinterpret_cast<const uint8_t*>(c.in), std::strlen(c.in), out.get());
    EXPECT_EQ(text(*out.get()), c.expect) << c.in;
  }
}

// ---------------------------------------------------------------------------
// url!.

TEST_F(FileUrl, UrlMoldEscapesAndPartCountsBytes) {
  RootedCell u = value(U"http://h/a b\u00E9", TYPE_URL);
  EXPECT_EQ(mold(*u.get()), U"http://h/a%20b%C3%A9");
  EXPECT_EQ(mold(*u.get(), 12), U"http://h/a%2");
  // form is the text itself, as string! forms it.
  Cell f = act(ACT_FORM, {*u.get()}, {});
  EXPECT_EQ(text(f), U"http://h/a b\u00E9");
}

TEST_F(FileUrl, UrlFromABlockJoinsItsParts) {
  RootedCell blk;
  block::init_cell(blk.get(), 8);
  // Position decides the role: scheme, host, then an integer in third place becomes the port after
  // a colon. What follows is joined with slashes, except the issue!, which is attached with "#".
  Cell parts[] = {word_of("http"), word_of("example.org"), int_cell(8080), word_of("docs")};
  for (Cell& p : parts) block::append_cell(blk.get(), &p);
  RootedCell s = value(U"a b");
  block::append_cell(blk.get(), s.get());
  Cell issue{TYPE_ISSUE, context::global(), symbol::intern("top"), 0xFFFFFFFF};
  block::append_cell(blk.get(), &issue);
  Cell r = act(ACT_TO, {type_cell(TYPE_URL), *blk.get()}, {});
  // An assertion, since reading the result as a series of characters makes sense only if it has
  // the string-like type.
  ASSERT_EQ(TYPE_OF(&r), TYPE_URL);
  EXPECT_EQ(text(r), U"http://example.org:8080/docs/a b#top");
  EXPECT_EQ(mold(r), U"http://example.org:8080/docs/a%20b#top");
  // Without a port the third value is a path segment.
  RootedCell two;
  block::init_cell(two.get(), 4);
  Cell p3[] = {word_of("ftp"), word_of("h"), word_of("x")};
  for (Cell& p : p3) block::append_cell(two.get(), &p);
  EXPECT_EQ(text(act(ACT_MAKE, {type_cell(TYPE_URL), *two.get()}, {})), U"ftp://h/x");
  RootedCell empty;
  // With no elements there is no scheme to start from, so the conversion must refuse instead of
  // giving an empty url!.
  block::init_cell(empty.get(), 1);
  auto e = raised_by([&] { act(ACT_TO, {type_cell(TYPE_URL), *empty.get()}, {}); });
  EXPECT_EQ(e.id, "bad-to-arg");
  // A file! from a block is the string rule: the elements joined.
  EXPECT_EQ(text(act(ACT_TO, {type_cell(TYPE_FILE), *two.get()}, {})), U"ftphx");
}

TEST_F(FileUrl, ToUrlOfTextKeepsTheTextAsItIs) {
  RootedCell s = value(U"http://h/a%20b");
  Cell r = act(ACT_TO, {type_cell(TYPE_URL), *s.get()}, {});
  ASSERT_EQ(TYPE_OF(&r), TYPE_URL);
  EXPECT_EQ(text(r), U"http://h/a%20b");
  // The data fields must differ: the url! has a series of its own, so changing it later leaves the
  // source string as it was.
  EXPECT_NE(r.data2, s.get()->data2);
}

TEST_F(FileUrl, PathAccessJoinsWithExactlyOneSlash) {
  // The cases cover a slash on neither side, on the left, on both sides and on the right. The url!
  // case also shows that the joined text keeps its space unescaped.
  struct Case {
    std::u32string base;
    uint32_t type;
    std::u32string element;  // a string element
    std::u32string expect;
  } cases[] = {
      {U"dir", TYPE_FILE, U"readme", U"dir/readme"},
      {U"dir/", TYPE_FILE, U"readme", U"dir/readme"},
      {U"dir/", TYPE_FILE, U"/readme", U"dir/readme"},
      {U"dir", TYPE_FILE, U"/readme", U"dir/readme"},
      {U"http://h", TYPE_URL, U"a b", U"http://h/a b"},
  };
  for (const Case& c : cases) {
    RootedCell base = value(c.base, c.type);
    RootedCell el = value(c.element);
    // The call gets a copy of the cell, but both cells refer to the same characters. The last
    // check in the loop therefore proves that the join builds a new string and does not append to
    // the parent.
    Cell parent = *base.get();
    Cell* r = dispatch_eval_path(&parent, el.get(), nullptr, nullptr, nullptr, nullptr, 1, {.get = true, .tail = true});
    EXPECT_EQ(TYPE_OF(r), c.type);
    EXPECT_EQ(text(*r), c.expect);
    EXPECT_EQ(text(*base.get()), c.base) << "the parent stays";
  }
  RootedCell base = value(U"dir", TYPE_FILE);
  // A word element contributes its spelling, with the same result as the string element in the
  // first case.
  Cell w = word_of("readme");
  Cell parent = *base.get();
  EXPECT_EQ(text(*dispatch_eval_path(&parent, &w, nullptr, nullptr, nullptr, nullptr, 1, {.get = true, .tail = true})),
            U"dir/readme");
  // A value in the third argument, without the get option, makes this an assignment through the
  // path, which file! refuses.
  Cell setter = *base.get();
  auto e = raised_by([&] {
    dispatch_eval_path(&setter, &w, &w, nullptr, nullptr, nullptr, 1, {.tail = true, .notify = true});
  });
  EXPECT_EQ(e.id, "bad-path-set");
}

// ---------------------------------------------------------------------------
// file!.

TEST_F(FileUrl, FileMoldQuotesOnlyWhenNeeded) {
  // Inside the quotes some characters need escapes: the double quote is written by its hexadecimal
  // code 22, the caret is doubled and a tab becomes "^-". The empty name is quoted too, so that
  // something follows the percent sign.
  struct Case {
    std::u32string name;
    std::u32string expect;
  } cases[] = {
      {U"", U"%\"\""},
      {U"a/b.txt", U"%a/b.txt"},
      {U"/c/dir/x~y_z", U"%/c/dir/x~y_z"},
      {U"my file", U"%\"my file\""},
      {U"caf\u00E9/\u20AC", U"%caf\u00E9/\u20AC"},  // above 126: never quoted
      {U"50%", U"%\"50%\""},
      {U"a\"b", U"%\"a^(22)b\""},                // a quote cannot end the name early
      {U"a^b\tc", U"%\"a^^b^-c\""},
  };
  for (const Case& c : cases) {
    RootedCell f = value(c.name, TYPE_FILE);
    EXPECT_EQ(mold(*f.get()), c.expect);
  }
  RootedCell f = value(U"abcdef", TYPE_FILE);
  // The leading percent sign counts towards the limit, so four characters hold only three of the
  // name.
  EXPECT_EQ(mold(*f.get(), 4), U"%abc");
}

TEST_F(FileUrl, FileInheritsStringActions) {
  RootedCell f = value(U"dir", TYPE_FILE);
  RootedCell tail = value(U"/x.txt");
  // Append works in place: f refers to the changed series, so the checks below see "dir/x.txt"
  // through it.
  Cell r = act(ACT_APPEND, {*f.get(), *tail.get()}, {});
  EXPECT_EQ(TYPE_OF(&r), TYPE_FILE);
  EXPECT_EQ(text(r), U"dir/x.txt");
  Cell found = act(ACT_FIND, {*f.get(), Cell{TYPE_CHAR, 0, '.', 0}}, {});
  // The answer is the same series at a zero-based index: in "dir/x.txt" the point follows five
  // characters.
  EXPECT_EQ(found.data1, 5u);
  Cell copy = act(ACT_COPY, {*f.get()}, {});
  EXPECT_EQ(TYPE_OF(&copy), TYPE_FILE);
  // Equal to a string of the same text, but not ordered against it.
  RootedCell s = value(U"DIR/X.TXT");
  EXPECT_TRUE(actions::compare(f.get(), s.get(), COMP_EQUAL));
  auto e = raised_by([&] { actions::compare(f.get(), s.get(), COMP_LESSER); });
  EXPECT_EQ(e.id, "invalid-compare");
  // Sorting and trimming are not file actions.
  EXPECT_EQ(raised_by([&] { act(ACT_SORT, {*f.get()}, {}); }).id, "expect-arg");
}

TEST_F(FileUrl, LocalFormIsTheNameOnLinux) {
  std::string cwd = file::get_current_dir();
  ASSERT_FALSE(cwd.empty());
  // The trailing slash matters to the full forms below, which are expected to be the directory and
  // the name joined with nothing between them.
  EXPECT_EQ(cwd.back(), '/');
  struct Case {
    std::u32string name;
    bool full;
    std::string expect;
  } cases[] = {
      {U"/c/dir/a.txt", false, "/c/dir/a.txt"},
      {U"/c/dir/a.txt", true, "/c/dir/a.txt"},
      {U"a/b", false, "a/b"},
      {U"a/b", true, cwd + "a/b"},
      {U"caf\u00E9", false, "caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    RootedCell f = value(c.name, TYPE_FILE);
    RootedCell out = value(U"");
    file::to_local_text(f.get(), out.get(), c.full);
    // UTF-8 needs at most four bytes for a code point, so this size fits any name, with one byte
    // to spare. The string is then cut to the count the conversion returns.
    std::string got(static_cast<size_t>(string::length(out.get())) * 4 + 1, '\0');
    got.resize(string_range_to_utf8(out.get(), reinterpret_cast<uint8_t*>(got.data()), -1, false));
    EXPECT_EQ(got, c.expect);
  }
  // The path for the system is UTF-8 as well: the two accented letters become C3 A9 and C3 A0,
  // with no percent escapes.
  RootedCell f = value(U"d\u00E9j\u00E0/vu", TYPE_FILE);
  EXPECT_EQ(file::to_os_path(f.get()), "d\xC3\xA9j\xC3\xA0/vu");
}

// The I/O actions reach the host file layer (names in a directory that does
// not exist, so no file is touched); schemes other than http need the
// library's url-parser, which this fixture does not load.
TEST_F(FileUrl, IoActionsReachTheHostServices) {
  RootedCell f = value(U"no-such-dir/x.txt", TYPE_FILE);
  RootedCell u = value(U"ftp://h/", TYPE_URL);
  EXPECT_EQ(raised_by([&] { act(ACT_READ, {*f.get()}, {}); }).id, "cannot-open");
  EXPECT_EQ(raised_by([&] { act(ACT_WRITE, {*f.get(), *u.get()}, {}); }).id, "cannot-open");
  EXPECT_EQ(raised_by([&] { act(ACT_READ, {*u.get()}, {}); }).id, "no-value");
  EXPECT_EQ(raised_by([&] { act(ACT_OPEN, {*u.get()}, {}); }).id, "no-value");
  // Refused with the same id as sort on a file!, unlike read and write, which get as far as trying
  // to open the name.
  EXPECT_EQ(raised_by([&] { act(ACT_OPEN, {*f.get()}, {}); }).id, "expect-arg");
}

}  // namespace
}  // namespace kiv
