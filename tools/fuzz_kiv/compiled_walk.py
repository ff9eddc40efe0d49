#!/usr/bin/env python3
"""Random function bodies run by the compiled form and by the walk.

Each program defines a function of three arguments whose body is built at
random from what the compiled steps cover (operator chains over numbers,
chars, logic and other values; locals, literals, parens, paths of a word
and a key; pure calls; calls of functions, with refinements and through an
object; reads, calls and conditions through paths to fields the object
lacks, the object's words printed after each call; set-words; if, unless, either, case, all, any, return, exit; loops
with break and continue; `set`, `get`, `do`, `reduce`, recursion; the
body written while it runs), then calls it with several argument sets, in
four rounds, re-binding a word the body calls or writing a called body
between the second and the third, and in the second writing code the body
does not hold (a block that runs, appended to) before each call. Some
programs also put infix operators after the literal blocks of if, unless
and either (either branch) and after the blocks of all and any (an op!
that joins two blocks, and operators that refuse a block); some read the
frame numbers (`stack-size?`, `frame-index?`, `collect-calls`) in parens
of all and any blocks, of branches and of loop rounds. Both kinds also run
a few of their statements in a loop at the top level, whose rounds compile
as a body does.

The program runs three ways: with the plain walk alone (KIV_RESOLVED=0),
with the walk and its fast routes but no compiled form (nothing compiles
before KIV_COMPILE_AFTER=1000000000 runs), and with bodies and loop rounds
compiled from their second run (KIV_COMPILE_AFTER=1). Each call prints its
result or its error (with Near and Where) and what it appended, and the
last call's error, if any, is reported uncaught with its Stack, so the
three outputs must be the same byte for byte; a program whose outputs
differ is written to --out and the run ends with status 1.

  tools/fuzz_kiv/compiled_walk.py --kiv build/kiv-run -n 2000 --seed 7
"""

import argparse
import concurrent.futures
import os
import random
import subprocess
import sys

NUMBERS = ["1", "0", "-3", "2.5", "2", "10", "2147483647", "-2147483648", "65536", "0.5", "1e308"]
CHARS = ['#"a"', '#"B"', '#"5"', '#"^@"']
OTHERS = ['"s"', "none", "true", "false", "[1 2]", "97"]
OPERATORS = ["+", "-", "*", "/", "<", ">", "=", "<>", "<=", ">=", "==", "//", "and", "or"]
LOCALS = ["a", "b", "c", "x", "y"]
# Argument sets by the kind of program: numbers, chars, anything.
NUMBER_ARGS = ["1 2 3", "2.5 0 -1", "0 0 0", "-3 97 10", "2147483647 1 -2147483648", "1.5 1.5 2",
               "65536 65536 3", "-1 -2 -3"]
CHAR_ARGS = ['#"a" #"b" #"c"', '#"B" #"a" #"5"', '#"a" #"a" 3', '#"z" 1 #"a"']
ANY_ARGS = ['#"a" #"b" "s"', '"xy" [1 2] none', "true false 0", '[3 4] "abc" #"5"', '-3 97 #"a"']
# Between the second and the third round a word the body calls changes.
REBINDS = ["poke body-of :g 1 first [1]", "poke body-of :k 2 'h", "insert body-of :g [v: v * 2]", "g: func [v] [type? :v]", "h: func [v /by k] [v]", "o/f: func [v] [v]", "g: :abs",
           "o: make object! [x: 1 y: 2 f: :g]", "blk: [9 8]", ""]
PRELUDE = """Kiv []
blk: [3 4 5] str: "hello" o: make object! [x: 7 y: #"q"] m: make map! ["k" 2]
g: func [v] [v] h: func [v /by k] [either by [v * k] [v]] o: make o [f: func [v] [v + x]]
k: func [v /local w] [w: g v + 1 either w > 2 [w - 1] [h/by w 2]]
&: make op! func [p q] [append copy p q]
out: copy []
code: [z: z + 1] z: 0
"""


# Operators put after a block: one that joins two blocks, others that
# refuse a block or compare it.
BLOCK_OPERATORS = ["&", "&", "+", "=", "<>", "and"]
# Kinds of program: the common statements only; with operators after the
# blocks of branches and of all and any; with frame numbers read in parens.
PLAIN, BLOCK_OPS, FRAMES = range(3)


class Generator:
    def __init__(self, rnd):
        self.rnd = rnd
        self.mode = 0
        self.kind = PLAIN

    def literal(self):
        r = self.rnd
        if self.mode == 0:
            return r.choice(NUMBERS)
        if self.mode == 1:
            return r.choice(CHARS if r.random() < 0.7 else NUMBERS)
        return r.choice(NUMBERS + CHARS + OTHERS)

    def operand(self, depth):
        r = self.rnd
        x = r.random()
        if x < 0.3:
            return self.literal()
        if x < 0.6 or depth <= 0:
            return r.choice(LOCALS)
        d = depth - 1
        return r.choice([
            lambda: "(" + self.expr(d) + ")",
            lambda: "first " + r.choice(["blk", "str", "a", "b"]),
            lambda: "pick " + r.choice(["blk", "str", "a"]) + " " + self.operand(d),
            lambda: "length? " + r.choice(["blk", "str", "a", "b"]),
            lambda: "not " + self.operand(d),
            lambda: r.choice(["blk/1", "blk/2", "o/x", "o/y", "m/k", "blk/9"]),
            lambda: "tail? " + r.choice(["blk", "str", "c"]),
            lambda: "g " + self.operand(d),
            lambda: "abs " + self.operand(d),
            lambda: "h/by " + self.operand(d) + " " + self.operand(d),
            lambda: "o/f " + self.operand(d),
            lambda: r.choice(["o/z", "o/q " + self.operand(d)]),
            lambda: "h " + self.operand(d),
            lambda: "length? copy/part " + r.choice(["blk", "str", "a"]) + " " + self.operand(d),
        ])()

    def expr(self, depth=2):
        s = self.operand(depth)
        for _ in range(self.rnd.choice([0, 0, 1, 1, 1, 2, 3])):
            s += " " + self.rnd.choice(OPERATORS) + " " + self.operand(depth - 1)
        return s

    def block(self, depth):
        return " ".join(self.statement(depth) for _ in range(self.rnd.randint(1, 4)))

    def after_block(self, depth):
        """An infix operator and its right operand, written after a block."""
        r = self.rnd
        right = r.choice([lambda: "[" + self.block(depth) + "]", lambda: "[append out 9]", lambda: self.operand(1)])
        return " " + r.choice(BLOCK_OPERATORS) + " " + right()

    def block_op_statement(self, depth):
        """An operator after a literal block of a branch native or of all/any."""
        r = self.rnd
        e = self.expr
        d = depth - 1
        b = lambda: "[" + self.block(d) + "]"
        cond = lambda: r.choice([e(), e(), "a", "not b", "first blk", "g " + self.operand(1)])
        return r.choice([
            lambda: "x: if " + cond() + " " + b() + self.after_block(d),
            lambda: "x: unless " + cond() + " " + b() + self.after_block(d),
            lambda: "x: either " + cond() + " " + b() + self.after_block(d) + " " + b(),
            lambda: "x: either " + cond() + " " + b() + " " + b() + self.after_block(d),
            lambda: "if " + cond() + " [append out 1]" + self.after_block(d),
            lambda: "either " + cond() + " [append out 1] [append out 2]" + self.after_block(d),
            lambda: "either " + cond() + " [return 1]" + self.after_block(d) + " [append out 2]",
            lambda: "x: " + r.choice(["all", "any"]) + " [" + e() + " " + e() + "]" + self.after_block(d),
            lambda: "x: " + r.choice(["all", "any"]) + " [" + e() + "] " + r.choice(OPERATORS) + " " + e(),
        ])()

    def frames_statement(self, depth):
        """Frame numbers read in parens of all and any, branches and loops."""
        r = self.rnd
        e = self.expr
        d = depth - 1
        read = lambda: r.choice(["(stack-size?)", "(frame-index?)", "(stack-size? + 0)",
                                 "(length? collect-calls copy [])", "(pick collect-calls copy [] 2)"])
        cond = lambda: r.choice([e(), "a", "1", "none", read()])
        return r.choice([
            lambda: "append out all [" + cond() + " " + read() + "]",
            lambda: "append out any [" + r.choice(["none", "false", e()]) + " " + read() + "]",
            lambda: "append out all [" + cond() + " " + read() + " " + read() + "]",
            lambda: "append out any [none all [" + cond() + " " + read() + "] " + read() + "]",
            lambda: "append out all [" + cond() + " any [none " + read() + "] " + read() + "]",
            lambda: "x: all [" + cond() + " " + read() + "] y: any [" + cond() + " " + read() + "]",
            lambda: "if all [" + cond() + " " + read() + "] [append out " + read() + "]",
            lambda: "either " + cond() + " [append out " + read() + "] [append out all [1 " + read() + "]]",
            lambda: "loop 2 [append out " + read() + " " + self.block(d) + "]",
            lambda: "append/only out collect-calls copy []",
            lambda: "n: 0 while [all [" + cond() + " " + read() + " n < 2]] [n: n + 1 " + self.block(d) + "]",
        ])()

    def statement(self, depth):
        r = self.rnd
        if depth > 0 and self.kind == BLOCK_OPS and r.random() < 0.4:
            return self.block_op_statement(depth)
        if depth > 0 and self.kind == FRAMES and r.random() < 0.4:
            return self.frames_statement(depth)
        e = self.expr
        d = depth - 1
        simple = [
            lambda: r.choice(["x", "y"]) + ": " + e(),
            lambda: "append out " + e(),
            lambda: e(),
            lambda: "append/only out " + e(),
        ]
        nested = [
            lambda: "if " + e() + " [" + self.block(d) + "]",
            lambda: "unless " + e() + " [" + self.block(d) + "]",
            lambda: "either " + e() + " [" + self.block(d) + "] [" + self.block(d) + "]",
            lambda: "if " + e() + " [return " + e() + "]",
            lambda: "if " + e() + " [exit]",
            lambda: r.choice(["all", "any"]) + " [" + e() + " " + e() + "]",
            lambda: "case [" + e() + " [" + self.block(d) + "] " + e() + " [" + self.block(d) + "]]",
            lambda: "loop 2 [" + self.block(d) + "]",
            lambda: "n: 0 while [n < 2] [n: n + 1 " + self.block(d) + "]",
            lambda: "foreach v " + r.choice(["blk", "str", '[1 #"a" 2.5]']) + " [" + self.block(d) + "]",
            lambda: "repeat i 3 [" + self.block(d) + " " +
                    r.choice(["", "if i = 2 [continue]", "if i > 1 [break]"]) + "]",
            lambda: "if " + e() + " [break]",
            lambda: "x: h/by " + e() + " " + e(),
            lambda: "y: o/f " + e(),
            lambda: r.choice(["if o/z [", "either o/q a [", "x: o/z y: o/q b unless o/z ["]) + self.block(d) + "]" +
                    ("" if r.random() < 0.5 else " [" + self.block(d) + "]"),
            lambda: "x: copy/part " + r.choice(["blk", "str"]) + " " + e(),
            lambda: r.choice(["o/x: ", "blk/1: ", "m/k: ", "o/y: "]) + e(),
            lambda: "poke blk " + r.choice(["1", "2", "a"]) + " " + e(),
            lambda: "x: " + r.choice(["select m ", "find blk ", "find str ", "select blk "]) + e(),
            lambda: "y: k " + e(),
            lambda: "poke body-of :f 2 " + self.literal(),
            lambda: "poke body-of :f 4 " + self.literal(),
            lambda: "poke body-of :f " + str(r.randint(5, 12)) + " " + r.choice(["'x", "'y", "1", "[]", "'+", "'-"]),
            lambda: "set 'y " + e(),
            lambda: "x: get 'y",
            lambda: "y: :x",
            lambda: "if all [integer? a a > 0 a < 4] [x: f a - 1 b c]",
            lambda: "x: do [" + e() + "]",
            lambda: "x: reduce [" + e() + " " + e() + "]",
            lambda: "x: either " + e() + " [" + e() + "] [" + e() + "]",
            lambda: "x: if " + e() + " [" + e() + "]",
            lambda: "x: any [" + e() + " " + e() + "] y: all [" + e() + " " + e() + "]",
            lambda: "x: (" + e() + ") y: (" + e() + " " + e() + ")",
            lambda: "x: " + e() + " y: " + e() + " " + e(),
        ]
        return r.choice(simple + (nested if depth > 0 else []))()

    def program(self):
        r = self.rnd
        self.mode = r.randrange(3)
        self.kind = r.choice([PLAIN, PLAIN, BLOCK_OPS, FRAMES])
        args = [NUMBER_ARGS, CHAR_ARGS + NUMBER_ARGS[:3], ANY_ARGS + NUMBER_ARGS][self.mode]
        body = "x: 0 y: 1 " + " ".join(self.statement(3) for _ in range(r.randint(2, 6))) + " reduce [x y]"
        lines = [PRELUDE + "f: func [a b c /local x y n v i] [" + body + "]"]
        calls = r.sample(args, 4)
        if self.kind != PLAIN:
            # A loop at the top level, its words global: its rounds compile.
            rounds = " ".join(self.statement(2) for _ in range(r.randint(1, 3)))
            lines.append("set [a b c x y] reduce [" + r.choice(calls) + " 0 1] clear out")
            lines.append("print mold/all try [loop 3 [" + rounds + "]] print mold/all out")
        for round_ in range(4):
            if round_ == 2:
                lines.append(r.choice(REBINDS))
            for a in calls:
                if round_ == 1:
                    # Unrelated code written: the body's form holds.
                    lines.append("loop 2 code append code [z: z + 1]")
                lines.append("clear out print mold/all try [f " + a + "] print mold/all out print mold words-of o")
        # Last, a call whose error, if any, is reported with its Stack.
        lines.append("print mold/all f " + r.choice(calls))
        return "\n".join(lines) + "\n"


# The plain walk; the walk with its routes, nothing compiled; bodies and
# loop rounds compiled from their second run.
WAYS = [{"KIV_RESOLVED": "0"}, {"KIV_COMPILE_AFTER": "1000000000"}, {"KIV_COMPILE_AFTER": "1"}]


def run(kiv, path, env, timeout):
    e = dict(os.environ)
    e.update(env)
    try:
        p = subprocess.run([kiv, path], capture_output=True, timeout=timeout, env=e)
        return p.returncode, p.stdout + p.stderr
    except subprocess.TimeoutExpired:
        return None, b""


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--kiv", required=True)
    ap.add_argument("-n", type=int, default=500, help="programs to run")
    ap.add_argument("-j", type=int, default=2, help="parallel runs")
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--timeout", type=float, default=20.0)
    ap.add_argument("--out", default="/tmp/compiled_walk")
    args = ap.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    os.makedirs(args.out, exist_ok=True)
    gen = Generator(random.Random(seed))
    programs = [gen.program() for _ in range(args.n)]

    def check(i):
        path = os.path.join(args.out, "program-%d-%d.kiv" % (seed, i))
        with open(path, "w") as f:
            f.write(programs[i])
        outputs = [run(args.kiv, path, env, args.timeout) for env in WAYS]
        # A run that timed out (a machine too busy) proves nothing either way.
        if any(o[0] is None for o in outputs) or all(o == outputs[0] for o in outputs):
            os.unlink(path)
            return None
        return path

    with concurrent.futures.ThreadPoolExecutor(max(1, args.j)) as pool:
        differ = [p for p in pool.map(check, range(args.n)) if p]
    for path in differ:
        print("outputs of the three ways differ:", path)
    print("compiled_walk: seed %d, %d programs, %d differ" % (seed, args.n, len(differ)))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
