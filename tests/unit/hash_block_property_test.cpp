// hash! against block!: a hash! must give every answer of find and select
// that a block! with the same values gives, whatever was done to both
// before. Random blocks go through random edits (insert, append, remove,
// change, poke, clear, take, reverse, sort, swap, move, trim, put, copies
// and set operations), the same edit on a block! and on a hash!; after each
// edit both must hold the same cells, and random searches (with and without
// /case, /same, /only, /skip, /part, /last, /reverse, /tail, from random
// positions) must give the same answer or the same error. A stale or
// half-updated index shows as a search the hash! answers differently.
//
// The whole runtime runs in a child process (it is process-wide); a
// mismatch prints the seed, the edits so far and the failing search.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "boot/startup.h"
#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/series_common.h"
#include "runtime/eval/interpreter.h"
#include "runtime/language_error.h"
#include "runtime/series.h"
#include "runtime/stack.h"
#include "runtime/unicode.h"
#include "tests/unit/child_runtime_support.h"

namespace kiv::testing {
namespace {

// Values the blocks are made of: equal values of one type and of several,
// the case and width variants of text, word kinds of one spelling, numbers
// that equal across types only loosely, identical and equal series, and
// values that compare by content or by identity.
constexpr const char* kPool =
    "pool: copy ["
    "a A b B a: A: 'a :a /a #a #A c"
    " 1 2 -1 0 1.0 2.0 0.0 -0.0 1.5 1% 100%"
    " \"a\" \"A\" \"ab\" \"AB\" \"é\" \"É\" \"Ω\" \"ω\" \"😀\" \"\" %a %A http://x"
    " #\"a\" #\"A\" #\"é\" #(none) #(true) #(false)"
    " 1x2 1x2 1.2.3 1.2.3.0 10:00 -10:00 0:00"
    " 1-Jan-2000 1-Jan-2000/10:00 1-Jan-2000/11:00+1:00"
    " $1 USD$1 -$1 $0"
    " [1] [1] [a] [] (1) a/b 'a/b #{01} #{01} #{} #[a 1] #[a 1] integer! block! (1, 2)"
    "] "
    "o: make object! [a: 1] "
    "append pool reduce [o o make object! [a: 1] :append func [x] [x] make bitset! \"a\" "
    "make typeset! [integer!] make hash! [1 2]] "
    "length? pool";

struct Outcome {
  bool error = false;
  std::string id;
  Cell value{TYPE_NONE, 0, 0, 0};
};

Outcome eval(const std::string& text) {
  Outcome o;
  try {
    o.value = evaluate_text(text, [](Cell* value) { return *value; });
  } catch (const LanguageError& e) {
    o.error = true;
    o.id = std::string(error_category_name(e.category)) + "/" + e.id;
  }
  return o;
}

// An answer as text: a position in the searched series by its index, any
// other value by its type and payload words (equal cells, equal text).
std::string describe(const Outcome& o, uint32_t searched_node) {
  if (o.error) return "error " + o.id;
  const Cell& v = o.value;
  uint32_t t = TYPE_OF(&v);
  if (series::any_block_q(t) && v.data2 == searched_node) return "at " + std::to_string(v.data1 + 1);
  char buf[96];
  std::snprintf(buf, sizeof buf, "type %u %08X %08X %08X", t, v.data1, v.data2, t == TYPE_HASH ? 0 : v.data3);
  return buf;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

class Property {
 public:
  explicit Property(uint32_t seed) : rng_(seed), seed_(seed) {}

  bool run(int rounds) {
    Outcome size = eval(kPool);
    if (size.error) return fail("the pool did not load: " + size.id);
    pool_size_ = static_cast<int>(size.value.data2);
    for (int round = 0; round < rounds; ++round) {
      log_.clear();
      if (!start_round()) return false;
      int edits = 1 + uniform(20);
      for (int e = 0; e < edits; ++e) {
        if (!edit()) return false;
        for (int q = 0; q < 8; ++q)
          if (!search()) return false;
      }
    }
    return true;
  }

 private:
  int uniform(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  bool chance(int percent) { return uniform(100) < percent; }
  std::string num(int n) { return std::to_string(n); }

  int length() { return static_cast<int>(eval("length? b").value.data2); }

  bool fail(const std::string& what) {
    std::fprintf(stderr, "seed %u: %s\n", seed_, what.c_str());
    for (const std::string& l : log_) std::fprintf(stderr, "  %s\n", l.c_str());
    Outcome molded = eval("mold/flat reduce [b :v]");
    if (!molded.error) {
      int32_t n = -1;
      const char* text = to_utf8_cstring(&molded.value, &n);
      std::fprintf(stderr, "  [block value]: %.*s\n", static_cast<int>(n), text);
    }
    return false;
  }

  // Sets v (and w) to a value of the pool or of the block.
  void choose_values() {
    int n = length();
    std::string v = n > 0 && chance(50) ? "pick b " + num(1 + uniform(n)) : "pick pool " + num(1 + uniform(pool_size_));
    eval("v: " + v + " w: pick pool " + num(1 + uniform(pool_size_)));
    log_.push_back("v: " + v);
  }

  bool start_round() {
    int n = uniform(26);
    std::string text = "b: copy [] loop " + num(n) + " [append/only b pick pool 1 + random " + num(pool_size_) + "]";
    // The random picks above come from the runtime's generator, seeded here.
    eval("random/seed " + num(static_cast<int>(rng_() & 0x7FFFFFFF)));
    eval(text);
    static const char* const kMakers[] = {"h: make hash! b", "h: to hash! b", "h: copy make hash! b",
                                          "h: copy/part make hash! b 100", "h: make hash! 0 append h b"};
    std::string maker = kMakers[uniform(5)];
    eval(maker);
    log_.push_back(text + " " + maker);
    return same_cells("start");
  }

  // Both series hold the same cells.
  bool same_cells(const std::string& after) {
    Outcome b = eval("b"), h = eval("h");
    if (TYPE_OF(&h.value) != TYPE_HASH || !series::has_hash_table_q(&h.value))
      return fail("after " + after + ": h is no longer an indexed hash!");
    uint32_t nb = series_length(b.value.data2), nh = series_length(h.value.data2);
    if (nb != nh) return fail("after " + after + ": lengths " + num(nb) + " and " + num(nh));
    for (uint32_t i = 0; i < nb; ++i) {
      Cell x = series_head_cell(b.value.data2)[i], y = series_head_cell(h.value.data2)[i];
      x.header &= ~kFlagNewLine;
      y.header &= ~kFlagNewLine;
      if (x.header != y.header || x.data1 != y.data1 || x.data2 != y.data2 || x.data3 != y.data3)
        return fail("after " + after + ": cells differ at " + num(i + 1));
    }
    return true;
  }

  bool edit() {
    choose_values();
    int n = length();
    std::string k = num(1 + uniform(n + 1)), j = num(1 + uniform(n + 1)), c = num(uniform(5));
    std::string text;
    switch (uniform(34)) {
      case 0: text = "append S :v"; break;
      case 1: text = "append/only S :v"; break;
      case 2: text = "insert at S " + k + " :v"; break;
      case 3: text = "insert/dup at S " + k + " :v " + c; break;
      case 4: text = "remove at S " + k; break;
      case 5: text = "remove/part at S " + k + " " + c; break;
      case 6: text = "change at S " + k + " :v"; break;
      case 7: text = "change/part at S " + k + " :v " + c; break;
      case 8: text = "change/only at S " + k + " :v"; break;
      case 9: text = "poke S " + k + " :v"; break;
      case 10: text = "clear at S " + k; break;
      case 11: text = "take at S " + k; break;
      case 12: text = "take/last S"; break;
      case 13: text = "take/part at S " + k + " " + c; break;
      case 14: text = "reverse at S " + k; break;
      case 15: text = "reverse/part at S " + k + " " + c; break;
      case 16: text = "sort S"; break;
      case 17: text = "sort/case S"; break;
      case 18: text = "sort/skip/reverse S 2"; break;
      case 19: text = "put S :v :w"; break;
      case 20: text = "swap at S " + k + " at S " + j; break;
      case 21: text = "move at S " + k + " at S " + j; break;
      case 22: text = "move/part at S " + k + " at S " + j + " " + c; break;
      case 23: text = "trim S"; break;
      case 24: text = "remove/key S :v"; break;
      case 25: text = "S/(" + k + "): :v"; break;
      case 26: text = "append S copy/part at S " + k + " " + c; break;
      case 27: text = "insert at S " + k + " S"; break;
      case 28: text = "change at S " + k + " at S " + j; break;
      case 29: text = "S: copy at S " + k; break;
      case 30: text = "S: unique S"; break;
      case 31: text = "S: union S copy/part at pool " + k + " 4"; break;
      case 32: text = "S: exclude S copy/part at pool " + k + " 4"; break;
      default: text = "S: difference S copy/part at pool " + k + " 4"; break;
    }
    Outcome on_block = eval(replace_all(text, "S", "b"));
    Outcome on_hash = eval(replace_all(text, "S", "h"));
    log_.push_back(text);
    if (on_block.error != on_hash.error || on_block.id != on_hash.id)
      return fail(text + ": block " + (on_block.error ? on_block.id : "ok") + ", hash " +
                  (on_hash.error ? on_hash.id : "ok"));
    return same_cells(text);
  }

  bool search() {
    if (chance(40)) choose_values();
    int n = length();
    bool find = chance(60);
    std::string path = find ? "find" : "select";
    std::vector<std::string> args;
    auto refine = [&](const char* name, std::string arg = "") {
      path += name;
      if (!arg.empty()) args.push_back(arg);
    };
    if (chance(30)) refine("/case");
    if (chance(20)) refine("/same");
    if (chance(25)) refine("/only");
    if (chance(30)) refine("/skip", num(chance(5) ? 0 : 1 + uniform(3)));
    if (chance(15)) refine("/part", chance(70) ? num(uniform(n + 2)) : "at S " + num(1 + uniform(n + 1)));
    if (chance(20)) refine("/last");
    if (chance(15)) refine("/reverse");
    if (find && chance(20)) refine("/tail");
    std::string text = path + (chance(50) ? " at S " + num(1 + uniform(n + 1)) : " S") + " :v";
    for (const std::string& a : args) text += " " + a;
    uint32_t node_b = eval("b").value.data2, node_h = eval("h").value.data2;
    std::string on_block = describe(eval(replace_all(text, "S", "b")), node_b);
    std::string on_hash = describe(eval(replace_all(text, "S", "h")), node_h);
    if (on_block != on_hash) return fail(text + ": block answers " + on_block + ", hash! answers " + on_hash);
    return true;
  }

  std::mt19937 rng_;
  uint32_t seed_;
  int pool_size_ = 0;
  std::vector<std::string> log_;
};

TEST(HashBlockPropertyDeathTest, FindAndSelectOnAHashAnswerAsOnABlockAfterRandomEdits) {
  EXPECT_EXIT(run_booted([] {
                // Under the collector's torture mode (every collection moves
                // every buffer) one seed is enough and keeps the run short.
                bool torture = std::getenv("KIV_GC_TORTURE") != nullptr;
                std::vector<uint32_t> seeds = torture ? std::vector<uint32_t>{7u}
                                                      : std::vector<uint32_t>{1u, 2u, 3u, 4u, 20261211u};
                for (uint32_t seed : seeds)
                  if (!Property(seed).run(torture ? 10 : 100)) return false;
                return true;
              }),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kiv::testing
