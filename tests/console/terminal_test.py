#!/usr/bin/env python3
"""The console in a terminal: kiv runs on a pseudo-terminal with no display
and is driven key by key. Checks the prompt and a result, a block typed over
three lines, Up recalling the last line, Tab completing a word (one
candidate, then several), Esc pressed twice dropping pending input, hidden
input kept out of the history, ls, and the end of input (Ctrl-D) ending
the process with status 0.

Ctrl-C keeps the session: at the prompt it drops the line being typed
(and pending lines), also when it comes right after a key's echo,
during a command (forever [], a loop calling
functions, a wait, ask, a read of a FIFO or of the terminal, a child
waited for, a flood of prints) it stops it with "(halted)" once, then one
prompt, also when it comes
right after the command's Enter, before the editor has let go; the
definitions made before stay, and after quit the terminal is back in its own modes. A shell's job
control: Ctrl-Z stops kiv with the terminal in its own modes (twice in one
read too), and after fg the line editor takes the terminal again. A signal
that ends kiv while the line editor has the terminal (SIGTERM, a fault)
puts its modes back. The terminal's paste mode is on only while a line is
read: off while a command runs, on a stop, at the end.

A window drawn offscreen (no display) does not hold the session: Ctrl-C
halts view and do-events, closing the windows they waited on, and the
first window shown says so once; a script (but one run with --catch, which
Ctrl-C halts before the prompt comes), or commands read from a pipe,
end at Ctrl-C with status 130 as kiv-run does. The keys a terminal sends
in their several forms (Ctrl- and Alt-arrows by words, Home, End, Delete,
Ctrl-Delete by words) edit the line, unknown sequences are dropped whole,
Alt with a key does nothing, Esc then Enter drops the line with
"(escape)", and a pasted Tab is inserted. A line with combining marks or
wide characters, typed or recalled, shows as typed, and the caret moves
over a character with its marks. Tab completes a file name that needs
quotes to its quoted form. A resize at the prompt is seen
by the command typed there. The history is
kept between sessions, and two consoles that quit one after the other
lose neither's lines.

usage: terminal_test.py KIV
"""
import os
import pty
import re
import fcntl
import select
import signal
import socket
import struct
import sys
import tempfile
import termios
import time
import unicodedata

# Seconds an expected text may take: on a two-core machine busy with the
# torture twins (or under the sanitizers) a start-up can take half a minute.
TIMEOUT = 90


class Terminal:
    def __init__(self, program, cwd, args=(), stdin=None):
        """stdin: text given through a pipe in place of the terminal."""
        env = dict(os.environ, TERM="xterm", HOME=cwd)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "COLUMNS", "LINES"):
            env.pop(name, None)
        if stdin is not None:
            read_end, write_end = os.pipe()
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            if stdin is not None:
                os.dup2(read_end, 0)
                os.close(write_end)
            os.execve(program, [program, *args], env)
        if stdin is not None:
            os.close(read_end)
            os.write(write_end, stdin.encode())
            os.close(write_end)
        self.seen = b""
        self.seen_all = b""

    def modes(self):
        """The terminal's local modes: (canonical input, echo)."""
        lflag = termios.tcgetattr(self.fd)[3]
        return bool(lflag & termios.ICANON), bool(lflag & termios.ECHO)

    def wait_for_editor(self):
        """Waits until the line editor has the terminal in its raw mode."""
        deadline = time.time() + TIMEOUT
        while self.modes()[0]:
            if time.time() > deadline:
                raise AssertionError("the line editor did not take the terminal")
            time.sleep(0.01)

    def expect(self, text):
        """Reads until the output since the last match holds text."""
        deadline = time.time() + TIMEOUT
        while text.encode() not in self.seen:
            left = deadline - time.time()
            if left <= 0:
                raise AssertionError(f"waited for {text!r}, got {self.seen[-400:]!r}")
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise AssertionError(f"output ended waiting for {text!r}: {self.seen[-400:]!r}")
                self.seen += chunk
                self.seen_all += chunk
        at = self.seen.index(text.encode()) + len(text)
        self.seen = self.seen[at:]

    def send(self, keys):
        os.write(self.fd, keys.encode())

    def settle(self):
        """Reads what comes until the output pauses (a draw's last moves of
        the cursor come a moment after its text)."""
        while select.select([self.fd], [], [], 0.2)[0]:
            try:
                chunk = os.read(self.fd, 4096)
            except OSError:
                return
            if not chunk:
                return
            self.seen += chunk
            self.seen_all += chunk

    def send_to_editor(self, keys):
        """Sends keys once the line editor has the terminal in its raw mode.
        The prompt is on the screen a moment before that; a key the
        terminal's own line discipline takes meanwhile (the end-of-input
        key, for one) may reach the editor as something else."""
        deadline = time.time() + TIMEOUT
        while time.time() < deadline:
            try:
                if not termios.tcgetattr(self.fd)[3] & termios.ICANON:
                    break
            except termios.error:
                break
            time.sleep(0.01)
        self.send(keys)

    def command(self, line, expected):
        """Types a command line; waits for its result and the next prompt."""
        self.send_to_editor(line + "\r")
        self.expect(expected)
        self.expect(">> ")

    def quit(self, line="quit", status=0, after="quit"):
        """Types the line that ends the session and checks the exit status."""
        self.send_to_editor(line + "\r")
        got = self.status()
        if got != status:
            raise AssertionError(f"exit status {got} after {after}")

    def status(self, again=None):
        """Waits for the process to end, reading what it writes meanwhile.
        again is sent once a second while it runs: a key typed while the
        line editor switches the terminal's mode can be lost by the
        terminal, and a person would press it again."""
        deadline = time.time() + TIMEOUT
        resend = time.time() + 1
        while time.time() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                return os.waitstatus_to_exitcode(status)
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if ready:
                try:
                    os.read(self.fd, 4096)
                except OSError:
                    pass
            if again and time.time() >= resend:
                self.send(again)
                resend = time.time() + 1
        os.kill(self.pid, 9)
        raise AssertionError("kiv did not end")


def status_and_output(terminal):
    """Waits for the process to end; its status and what it wrote meanwhile."""
    deadline = time.time() + TIMEOUT
    out = b""
    while time.time() < deadline:
        ready, _, _ = select.select([terminal.fd], [], [], 0.05)
        if ready:
            try:
                out += os.read(terminal.fd, 4096)
            except OSError:
                pass
        pid, status = os.waitpid(terminal.pid, os.WNOHANG)
        if pid:
            return os.waitstatus_to_exitcode(status), out
    os.kill(terminal.pid, 9)
    raise AssertionError("kiv did not end")


Terminal.status_and_output = status_and_output


def plain(data):
    """The text of terminal output without its control sequences."""
    return re.sub(rb"\x1b\[[0-9;]*[A-Za-z]|[\r\x08\x07]", b"", data).decode(errors="replace")


def screen(data, columns=80):
    """What a terminal of the given width shows after the output data: its
    rows (without trailing blanks) and the cursor's (row, column). The
    screen has no bottom; a combining mark (or a Hangul vowel or final
    consonant jamo) joins the character before it,
    an East Asian wide character takes two cells, a row wraps at the margin
    (the cursor waits on the last cell until the next character)."""
    rows = [[]]
    row = col = 0
    wrap = False
    text = data.decode(errors="replace")
    sequence = re.compile(r"\x1b\[([?0-9;]*)([A-Za-z~])")

    def line(r, length):
        while len(rows) <= r:
            rows.append([])
        while len(rows[r]) < length:
            rows[r].append(" ")
        return rows[r]

    i = 0
    while i < len(text):
        ch = text[i]
        i += 1
        m = sequence.match(text, i - 1) if ch == "\x1b" else None
        if m:
            i = m.end()
            params, final = m.groups()
            if params.startswith("?"):
                continue
            n = int(params.split(";")[0] or 1)
            wrap = False
            if final == "A":
                row = max(0, row - n)
            elif final == "B":
                row += n
            elif final == "C":
                col = min(columns - 1, col + n)
            elif final == "D":
                col = max(0, col - n)
            elif final == "G":
                col = min(columns - 1, n - 1)
            elif final == "H":
                row = col = 0
            elif final == "J" and params == "2":
                rows[:] = [[]]
            elif final in "JK":
                del line(row, col)[col:]
                if final == "J":
                    del rows[row + 1:]
        elif ch == "\r":
            col, wrap = 0, False
        elif ch == "\n":
            row, wrap = row + 1, False
        elif ch == "\b":
            col, wrap = max(0, col - 1), False
        elif ch < " ":
            pass
        elif unicodedata.category(ch) in ("Mn", "Me", "Cf") or "\u1160" <= ch <= "\u11ff":
            cells = line(row, col + 1)
            c = col if wrap else col - 1
            while c > 0 and cells[c] == "":
                c -= 1
            if c >= 0:
                cells[c] += ch
        else:
            width = 2 if unicodedata.east_asian_width(ch) in "WF" else 1
            if wrap or col + width > columns:
                row, col, wrap = row + 1, 0, False
            cells = line(row, col + width)
            cells[col:col + width] = [ch] + [""] * (width - 1)
            col += width
            if col == columns:
                col, wrap = columns - 1, True
    return ["".join(r).rstrip() for r in rows], (row, col + wrap)


# A shell's job control, as small as it gets: kiv runs in a process group
# of its own in the foreground of the terminal; when it stops, the shell
# puts its own terminal modes back, says "[stopped]" and reads a line, then
# puts kiv in the foreground again and continues it (fg); at its end the
# shell ends with kiv's status.
JOB_SHELL = r"""
import os, signal, sys, termios
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
saved = termios.tcgetattr(0)
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    os.tcsetpgrp(0, os.getpgrp())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    os.execv(sys.argv[1], [sys.argv[1]])
try:
    os.setpgid(pid, pid)
except OSError:
    pass
os.tcsetpgrp(0, pid)
while True:
    _, status = os.waitpid(pid, os.WUNTRACED)
    if os.WIFSTOPPED(status):
        os.tcsetpgrp(0, os.getpgrp())
        termios.tcsetattr(0, termios.TCSANOW, saved)
        os.write(1, b"[stopped]\n")
        sys.stdin.readline()
        os.tcsetpgrp(0, pid)
        os.killpg(pid, signal.SIGCONT)
        continue
    sys.exit(os.waitstatus_to_exitcode(status))
"""


def threads_taking(pid, signal_number):
    """The threads of a process that do not block a signal."""
    bit = 1 << (signal_number - 1)
    taking = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/status") as status:
            for line in status:
                if line.startswith("SigBlk:") and not int(line.split()[1], 16) & bit:
                    taking.append(task)
    return taking


def interrupts(kiv, cwd):
    t = Terminal(kiv, cwd)
    t.expect(">> ")
    # Ctrl-C reaches only the thread that reads and runs Kiv code: the line
    # editor's handler run on another thread races with the read's end.
    # (The reading thread blocks Ctrl-C and Ctrl-Z for a moment before each
    # wait: the count is read again until that moment has passed.)
    for signal_number in (signal.SIGINT, signal.SIGTSTP, signal.SIGWINCH):
        deadline = time.time() + 5
        taking = threads_taking(t.pid, signal_number)
        while len(taking) != 1 and time.time() < deadline:
            time.sleep(0.01)
            taking = threads_taking(t.pid, signal_number)
        if len(taking) != 1:
            raise AssertionError(f"signal {signal_number} is taken by threads {taking}")
    t.send_to_editor("x: 5\r")
    t.expect("== 5")
    t.expect(">> ")
    # At the prompt: the line being typed is dropped, a new prompt shows.
    t.send_to_editor("print 1234")
    t.expect("print 1234")
    t.send("\x03")
    t.expect(">> ")
    # Ctrl-C pressed right after a key's echo, while the editor goes back
    # to wait for the next key, ends the line at once (not at the next key).
    for _ in range(100):
        t.send("12")
        t.expect("12")
        t.send("\x03")
        t.expect(">> ")
    # Pending lines go too.
    t.send_to_editor("[\r")
    t.expect("[    ")
    t.send_to_editor("\x03")
    t.expect(">> ")
    t.send_to_editor("x\r")
    t.expect("== 5")
    t.expect(">> ")
    # During a command: it stops through the console's halt, the session
    # and its definitions stay.
    for command in ("forever []", "n: 0 forever [n: n + 1 f: func [][n] f]", "wait 60", "ask {? }"):
        t.send_to_editor(command + "\r")
        t.expect(command)
        if command.startswith("ask"):
            t.expect("? ")
            t.wait_for_editor()
        else:
            t.expect("\n")
        t.send("\x03")
        t.expect("(halted)")
        t.expect(">> ")
    t.command("x + 1", "== 6")
    t.quit("quit/return 3", 3, "quit/return 3")
    if t.modes() != (True, True):
        raise AssertionError(f"the terminal's modes after quit: canonical, echo = {t.modes()}")


PASTE_ON, PASTE_OFF = "\x1b[?2004h", "\x1b[?2004l"


def paste_mode(seen):
    """Whether the terminal's paste mode was left on by the output."""
    return seen.rfind(PASTE_ON.encode()) > seen.rfind(PASTE_OFF.encode())


def job_control(kiv, cwd):
    t = Terminal(sys.executable, cwd, ["-c", JOB_SHELL, kiv])
    t.expect(">> ")
    t.send_to_editor("y: 7\r")
    t.expect("== 7")
    t.expect(">> ")
    # Stopped twice during one read: each time the shell gets its modes
    # back, the paste mode off, and the editor takes the terminal again.
    t.send_to_editor("y")
    t.expect("y")
    for _ in range(2):
        t.send_to_editor("\x1a")
        t.expect("[stopped]")
        if t.modes() != (True, True) or paste_mode(t.seen_all):
            raise AssertionError(f"stopped kiv left the terminal canonical, echo = {t.modes()}, "
                                 f"paste mode on = {paste_mode(t.seen_all)}")
        t.send("fg\r")
        t.wait_for_editor()
        t.expect(">> y")
        if not paste_mode(t.seen_all):
            raise AssertionError("the paste mode is not on again after fg")
    t.send(" * 2\r")
    t.expect("== 14")
    t.expect(">> ")
    t.send_to_editor("quit\r")
    status, rest = t.status_and_output()
    if status != 0 or paste_mode(t.seen_all + rest):
        raise AssertionError(f"exit status {status} after fg and quit, paste mode on = {paste_mode(t.seen_all + rest)}")


def signal_ends(kiv, cwd):
    """A signal that ends kiv while the line editor has the terminal (one
    that ends it quietly, then a fault) leaves the terminal in its own
    modes, the paste mode off."""
    for signal_number, expected in ((signal.SIGTERM, -signal.SIGTERM), (signal.SIGSEGV, 1)):
        t = Terminal(kiv, cwd)
        t.expect(">> ")
        t.send_to_editor("1 + ")
        t.expect("1 + ")
        t.wait_for_editor()
        os.kill(t.pid, signal_number)
        status, rest = t.status_and_output()
        if status != expected:
            raise AssertionError(f"exit status {status} after signal {signal_number}, not {expected}")
        if t.modes() != (True, True) or paste_mode(t.seen_all + rest):
            raise AssertionError(f"signal {signal_number} left the terminal canonical, echo = {t.modes()}, "
                                 f"paste mode on = {paste_mode(t.seen_all + rest)}")


def view_interrupts(kiv, cwd):
    """A window drawn offscreen, which nobody can close, does not hold the
    session: Ctrl-C halts view and do-events as any command, closes the
    windows they waited on and keeps the definitions. The first window
    shown says where it is drawn, once."""
    t = Terminal(kiv, cwd)
    t.expect(">> ")
    t.send_to_editor("z: 9\r")
    t.expect("== 9")
    t.expect(">> ")
    note = "drawn offscreen"
    # A command with do-events says "waiting" once its windows are open
    # (printed in two parts, so that no echo matches): Ctrl-C comes while it
    # waits on them, not while it opens them.
    t.send_to_editor('say: does [prin "wait" print "ing"]\r')
    t.expect(">> ")
    for number, command in enumerate(('view [text "hi"]',
                                       'view/no-wait [text "a"] view/no-wait [text "b"] say do-events',
                                       'w: view/no-wait [base 20x20 rate 50 on-time [z: z + 0]] say do-events',
                                       'view/no-sync [text "c"]')):
        t.send_to_editor(command + "\r")
        t.expect(command)
        if number == 0:
            t.expect(note)
        t.expect("waiting" if "do-events" in command else "\n")
        time.sleep(0.3)
        t.send("\x03")
        t.expect("(halted)")
        if plain(t.seen_all).count(note) != 1:
            raise AssertionError("the note on offscreen windows came twice")
        t.expect(">> ")
        t.send_to_editor("length? system/view/screens/1/pane\r")
        t.expect("== 0")
        t.expect(">> ")
    # view/no-sync puts auto-sync? back however it ends, a halt included.
    t.send_to_editor("system/view/auto-sync?\r")
    t.expect("== true")
    t.expect(">> ")
    t.command("z", "== 9")
    t.quit()


def interrupt_ends(kiv, cwd):
    """Run from a script (unless --catch keeps the session after it: then Ctrl-C
halts the script and the prompt comes), or reading commands from a pipe,
kiv ends at
    Ctrl-C as kiv-run does (status 130, what was printed written out),
    also while a window drawn offscreen waits; no note on the window."""
    with open(os.path.join(cwd, "wait-view.kiv"), "w") as f:
        f.write('Kiv []\nprint "before"\nview [text "hi"]\nprint "after"\n')
    for args, stdin in ((["wait-view.kiv"], None), ([], 'print "before"\nview [text "hi"]\nprint "after"\n')):
        t = Terminal(kiv, cwd, args, stdin=stdin)
        t.expect("before")
        time.sleep(0.5)
        os.kill(t.pid, signal.SIGINT)
        status, rest = t.status_and_output()
        seen = plain(t.seen + rest)
        if status != 130 or "after" in seen or "offscreen" in seen or "halted" in seen:
            raise AssertionError(f"kiv {args} with stdin {'a pipe' if stdin else 'a terminal'}: "
                                 f"status {status} after Ctrl-C, output {seen!r}")


def catch_interrupts(kiv, cwd):
    """With --catch, Ctrl-C during the script halts it and the session
    begins: "(halted)", the prompt, what the script defined kept."""
    with open(os.path.join(cwd, "loop.kiv"), "w") as f:
        f.write('Kiv []\nkept: 42\nprint "looping"\nforever []\n')
    t = Terminal(kiv, cwd, ["--catch", "loop.kiv"])
    t.expect("looping")
    time.sleep(0.3)
    t.send("\x03")
    t.expect("(halted)")
    t.expect(">> ")
    t.command("kept", "== 42")
    # One "(halted)" (the script's do and the console both see the halt),
    # then one prompt.
    shown = t.seen_all[t.seen_all.index(b"looping"):t.seen_all.index(b"kept")].decode(errors="replace")
    if shown.count("(halted)") != 1 or shown.count(">> ") != 1:
        raise AssertionError(f"--catch and Ctrl-C: {plain(shown.encode())!r}")
    t.quit(after="--catch, Ctrl-C and quit")


def children(pid):
    """The process ids of a process's children."""
    found = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as f:
            found += f.read().split()
    return found


def blocking_interrupts(kiv, cwd):
    """Ctrl-C ends a host call that waits without bound as it stops any
    command: a read of a FIFO nobody writes (whole, by lines, in part, through
    a port's actor), of the terminal, the open of a FIFO nobody reads, a
    child waited for (one that outlives the terminal's Ctrl-C is let go and
    ended), an HTTP request to a server that never answers, a flood of
    prints. Each says "(halted)" once, then one prompt, and the session's
    words stay."""
    os.mkfifo(os.path.join(cwd, "fifo"))
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(1)
    t = Terminal(kiv, cwd)
    t.expect(">> ")
    t.command("kept: 5", "== 5")
    # "waiting" is printed in two parts (so that no echo matches) just
    # before the call that waits.
    t.command('say: does [prin "wait" print "ing"]', "== ")
    t.command("append system/schemes reduce [quote fifo make object! [name: quote fifo title: info: awake: none "
              "actor: make object! [open: func [p /new /read /write /seek /allow a] [p] "
              "copy: func [p /part n /deep /types k] [read %fifo] close: func [p] [p]]]]", "== ")
    commands = (
        "read %fifo",
        "read/lines %fifo",
        "read/part %fifo 10",
        "read make port! [scheme: quote fifo]",
        "read %/dev/stdin",
        'write %fifo "x"',
        'call/wait "sleep 20"',
        """call/wait {sh -c "trap '' INT; exec sleep 1000"}""",
        f"read http://127.0.0.1:{silent.getsockname()[1]}/",
        'loop 1000000 [print "x"]',
    )
    for command in commands:
        t.send_to_editor(f"say {command}\r")
        t.expect("waiting")
        time.sleep(0.3)
        t.send("\x03")
        t.expect("(halted)")
        t.expect(">> ")
        t.send_to_editor("kept\r")
        t.expect("== 5")
        t.expect(">> ")
        at = t.seen_all.rfind(b"say ")
        shown = t.seen_all[at:t.seen_all.rfind(b"kept")].decode(errors="replace")
        if shown.count("(halted)") != 1 or shown[shown.index("(halted)"):].count(">> ") != 1:
            raise AssertionError(f"Ctrl-C during {command}: {plain(shown.encode())[-200:]!r}")
        # A child waited for is gone once the command has halted.
        deadline = time.time() + TIMEOUT
        while children(t.pid) and time.time() < deadline:
            time.sleep(0.05)
        if children(t.pid):
            raise AssertionError(f"Ctrl-C during {command} left the children {children(t.pid)}")
    t.quit()
    silent.close()


def line_keys(kiv, cwd):
    """The keys a terminal sends, in each form: moves by words, Home, End
    and Delete edit the line; a sequence the editor does not know is read
    whole and dropped."""
    t = Terminal(kiv, cwd)
    t.expect(">> ")
    cases = (
        # Ctrl- and Alt-Left/Right move by words, in the forms of several terminals.
        ('"ab cd"' + "\x1b[1;5D" + "x", '"ab xcd"'),
        ('"ab cd"' + "\x1b[1;3D\x1b[1;3D" + "x", '"xab cd"'),
        ('"ab cd"' + "\x1b\x1b[D" + "x", '"ab xcd"'),
        ('"ab cd"' + "\x1bOd" + "x", '"ab xcd"'),
        ('"ab cd"' + "\x1b[H\x1b[1;5C" + "x", '"abx cd"'),
        # Home and End in their forms, and Delete.
        ("23" + "\x1b[1~" + "1" + "\x1b[4~" + "4", "== 1234"),
        ("23" + "\x1b[7~" + "1" + "\x1b[8~" + "4", "== 1234"),
        ("23" + "\x1bOH" + "1" + "\x1bOF" + "4", "== 1234"),
        ("23" + "\x1b[H" + "1" + "\x1b[F" + "4", "== 1234"),
        ("1x234" + "\x1b[1~\x1b[C\x1b[3~", "== 1234"),
        # Sequences with no meaning here: Insert, PgUp, PgDn, F-keys,
        # Shift- and Ctrl-arrows up and down, a mode report, the Linux
        # console's F1.
        ("12" + "\x1b[2~\x1b[5~\x1b[6~\x1b[15~\x1bOP\x1b[1;2P\x1b[1;5A\x1b[?1;2c\x1b[[A" + "34", "== 1234"),
        # Shift with the arrows moves as the arrows do.
        ("134" + "\x1b[1;2D\x1b[1;2D" + "2", "== 1234"),
    )
    for keys, expected in cases:
        t.send_to_editor(keys + "\r")
        t.expect(expected)
        t.expect(">> ")
    cases = (
        # Ctrl-Delete deletes the delimiters and the word after the caret.
        ('"ab cd ef"' + "\x1b[H" + "\x1b[C" * 3 + "\x1b[3;5~", '== "ab ef"'),
        ('"ab cd ef"' + "\x1b[H" + "\x1b[C" * 3 + "\x1b[3^", '== "ab ef"'),
        # Alt with a key is nothing here: no prompt of the editing library,
        # the line kept.
        ("12" + "\x1bx" + "\x1b\u00f8" + "\x1b." + "34", "== 1234"),
        # A pasted Tab is text, not a completion, also on a pasted line
        # after the first, which each line end submits.
        ('"pri' + "\x1b[200~nt\tx\x1b[201~" + '"', '== "print^-x"'),
        ("\x1b[200~" + '1\r"pri' + "\t" + '"' + "\x1b[201~", '== "pri^-"'),
    )
    for keys, expected in cases:
        t.send_to_editor(keys + "\r")
        t.expect(expected)
        t.expect(">> ")
    # Esc then Enter, together or apart, drops the line with a word.
    for keys in (["z: 1", "\x1b\r"], ["z: 1\x1b", "\r"]):
        for part in keys:
            t.send_to_editor(part)
            time.sleep(0.2)
        t.expect("(escape)")
        t.expect(">> ")
    t.send_to_editor("value? 'z\r")
    t.expect("== false")
    t.expect(">> ")
    # The paste mode is on while a line is read, off while a command runs.
    at = t.seen_all.rfind(b"value? 'z")
    if t.seen_all.find(PASTE_OFF.encode(), at) > t.seen_all.find(b"== false", at) or not paste_mode(t.seen_all):
        raise AssertionError(f"the paste mode around a command: {t.seen_all[at:]!r}")
    # Delete at the end of an empty line does not end the session.
    t.send_to_editor("\x1b[3~")
    t.send_to_editor("5 + 5\r")
    t.expect("== 10")
    t.expect(">> ")
    # Esc pressed twice still drops the pending input.
    t.send_to_editor("[\r")
    t.expect("[    ")
    t.send_to_editor("\x1b\x1b")
    t.expect("(escape)")
    t.expect(">> ")
    t.send_to_editor("quit\r")
    t.status()


def resize(kiv, cwd):
    """A terminal resized at the prompt: the command typed there sees the
    new size, and its result is cut to the new width."""
    t = Terminal(kiv, cwd)
    t.expect(">> ")
    t.send_to_editor("1\r")
    t.expect("== 1")
    t.expect(">> ")
    t.wait_for_editor()
    fcntl.ioctl(t.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 50, 0, 0))
    time.sleep(0.2)
    t.send_to_editor("system/console/size\r")
    t.expect("== 50x30")
    t.expect(">> ")
    fcntl.ioctl(t.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 40, 0, 0))
    time.sleep(0.2)
    # 40 columns: the molded text keeps 40 - 3 - 3 - 1 characters and "...".
    t.send_to_editor('append/dup copy "" "x" 100\r')
    t.expect("== {" + "x" * 32 + "...\r\n")
    t.expect(">> ")
    t.send_to_editor("quit\r")
    t.status()


LEFT, RIGHT, HOME, UP = "\x1b[D", "\x1b[C", "\x1b[H", "\x1b[A"
CTRL_LEFT, CTRL_RIGHT, DELETE, BACKSPACE = "\x1b[1;5D", "\x1b[1;5C", "\x1b[3~", "\x7f"


def marks_and_wide(kiv, cwd):
    """A line with combining marks or wide characters, typed or recalled
    with Up, is drawn as typed; the caret moves over a character with its
    marks (arrows, words, Backspace, Delete), so that a key typed after a
    move keeps each mark on its letter; the cursor stands where the caret
    is."""
    t = Terminal(kiv, cwd)
    t.expect(">> ")
    e_acute = "e\u0301"
    cases = (
        # The line entered first (recalled by Up in the keys), the keys,
        # the line shown, the cursor's column.
        (None, f'"a{e_acute}z"' + LEFT * 3 + "Q", f'"aQ{e_acute}z"', 6),
        (f'"a{e_acute}z"', UP, f'"a{e_acute}z"', 8),
        (f'"a{e_acute}z"', UP + LEFT * 3 + "Q", f'"aQ{e_acute}z"', 6),
        (f'"a{e_acute}z"', UP + HOME + RIGHT * 3 + "Q", f'"a{e_acute}Qz"', 7),
        (f'"a{e_acute}z"', UP + LEFT * 2 + BACKSPACE, '"az"', 5),
        (f'"a{e_acute}z"', UP + HOME + RIGHT * 2 + DELETE, '"az"', 5),
        (f'"x{e_acute} y{e_acute}"', UP + HOME + CTRL_RIGHT + "Q", f'"x{e_acute}Q y{e_acute}"', 7),
        (f'"x{e_acute} y{e_acute}"', UP + CTRL_LEFT + "Q", f'"x{e_acute} Qy{e_acute}"', 8),
        # Two marks on one letter, and a Hangul syllable of three jamo.
        (f'"{e_acute}\u0308x"', UP + LEFT * 2 + BACKSPACE, '"x"', 4),
        ('"\u1100\u1161\u11a8x"', UP + LEFT * 3 + "Q", '"Q\u1100\u1161\u11a8x"', 5),
        # Wide characters take two columns each.
        ('"\u4e2d\u6587x"', UP + LEFT * 3 + "Q", '"\u4e2dQ\u6587x"', 7),
        ('"\u4e2d\u6587x"', UP, '"\u4e2d\u6587x"', 10),
    )
    for entered, keys, shown, column in cases:
        if entered:
            t.command(entered, "== " + entered)
        t.send_to_editor(keys)
        t.expect(shown)
        t.settle()
        rows, (row, col) = screen(t.seen_all)
        if rows[row] != ">> " + shown or col != column:
            raise AssertionError(f"keys {keys!r} after {entered!r}: shown {rows[row]!r} with the cursor "
                                 f"at {col}, not {'>> ' + shown!r} at {column}")
        t.command("", "== " + shown)
    t.quit()


def file_completion(kiv, cwd):
    """Tab completes a file name that needs quotes to the quoted form: a
    single candidate closes the quote, several give their common start
    inside an open quote and are listed, and inside an open quote the name
    completes with its blanks."""
    for name, text in (("notes with space.txt", "hello"), ("two a.txt", "a"), ("two b.txt", "bb")):
        with open(os.path.join(cwd, name), "w") as f:
            f.write(text)
    t = Terminal(kiv, cwd)
    t.expect(">> ")
    cases = (
        # Keys, then what the line shows and its result.
        ("length? read %notes\t", 'length? read %"notes with space.txt"', "== 5"),
        ('length? read %"notes w\t', 'length? read %"notes with space.txt"', "== 5"),
        ("length? read %tw\t", 'length? read %"two ', None),
        ("b\t", 'length? read %"two b.txt"', "== 2"),
    )
    for keys, shown, result in cases:
        t.send_to_editor(keys)
        t.expect(shown)
        t.settle()
        rows, (row, _) = screen(t.seen_all)
        if rows[row] != (">> " + shown).rstrip():
            raise AssertionError(f"Tab after {keys!r}: the line shows {rows[row]!r}, not {'>> ' + shown!r}")
        if result:
            t.command("", result)
        else:
            if rows[row - 1] != ">> two a.txt two b.txt":
                raise AssertionError(f"the candidates listed: {rows[row - 1]!r}")
    t.quit()


def kept_history(kiv, cwd):
    """The history outlives the session (the window's saved history), and
    two consoles that quit one after the other lose neither's lines."""
    t = Terminal(kiv, cwd)
    t.expect(">> ")
    t.send_to_editor("a: 41\r")
    t.expect("== 41")
    t.expect(">> ")
    t.send_to_editor("quit\r")
    t.status()
    t = Terminal(kiv, cwd)
    t.expect(">> ")
    t.send_to_editor("\x1b[A")
    t.expect("a: 41")
    t.send("\r")
    t.expect("== 41")
    t.expect(">> ")
    t.send_to_editor("quit\r")
    t.status()
    first, second = Terminal(kiv, cwd), Terminal(kiv, cwd)
    for t, line in ((first, "b: 1"), (second, "c: 2")):
        t.expect(">> ")
        t.send_to_editor(line + "\r")
        t.expect("== ")
        t.expect(">> ")
    for t in (first, second):
        t.send_to_editor("quit\r")
        t.status()
    t = Terminal(kiv, cwd)
    t.expect(">> ")
    t.send_to_editor("next system/console/history\r")
    t.expect('== ["c: 2" "b: 1" "a: 41"]')
    t.expect(">> ")
    t.send_to_editor("quit\r")
    t.status()


def main():
    kiv = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as cwd:
        view_interrupts(kiv, cwd)
        interrupt_ends(kiv, cwd)
        catch_interrupts(kiv, cwd)
        line_keys(kiv, cwd)
        resize(kiv, cwd)
        file_completion(kiv, cwd)
    with tempfile.TemporaryDirectory() as cwd:
        marks_and_wide(kiv, cwd)
    with tempfile.TemporaryDirectory() as cwd:
        kept_history(kiv, cwd)
    with tempfile.TemporaryDirectory() as cwd:
        interrupts(kiv, cwd)
        blocking_interrupts(kiv, cwd)
        job_control(kiv, cwd)
        signal_ends(kiv, cwd)
    with tempfile.TemporaryDirectory() as cwd:
        open(os.path.join(cwd, "listed-file.txt"), "w").close()
        t = Terminal(kiv, cwd)
        t.expect("Type HELP for starting information.")
        t.expect(">> ")
        t.send("1 + 2\r")
        t.expect("== 3")
        t.expect(">> ")
        # A block over three lines runs when it is closed.
        t.send("[\r")
        t.expect("[    ")
        t.send("1 2\r")
        t.expect("[    ")
        t.send("]\r")
        t.expect("1 2")
        t.expect("]")
        t.expect(">> ")
        # Up recalls the last line.
        t.send("10 * 10\r")
        t.expect("== 100")
        t.expect(">> ")
        t.send_to_editor("\x1b[A")
        t.expect("10 * 10")
        t.send("\r")
        t.expect("== 100")
        t.expect(">> ")
        # Tab: one candidate completes the word; several are listed after
        # the prompt and the common prefix is filled in.
        t.send("appe\t")
        t.expect("nd")
        t.send(' "a" "b"\r')
        t.expect('== "ab"')
        t.expect(">> ")
        t.send("pri\t")
        t.expect("prin print")
        t.expect(">> ")
        t.send("t 7\r")
        t.expect("7")
        t.expect(">> ")
        # Esc pressed twice drops the pending input.
        t.send("[\r")
        t.expect("[    ")
        t.send_to_editor("\x1b\x1b")
        t.expect("(escape)")
        t.expect(">> ")
        # Hidden input is not echoed and stays out of the history.
        t.send('x: ask/hide "pw: "\r')
        t.expect('"pw: "')
        t.expect("pw: ")
        t.send("secret\r")
        t.expect('== "secret"')
        t.expect(">> ")
        history = "system/console/history"
        t.send(f"find {history} \"secret\"\r")
        t.expect("== none")
        t.expect(">> ")
        t.send("ls\r")
        t.expect("listed-file.txt")
        t.expect(">> ")
        # The end of the input ends the process with 0.
        t.send_to_editor("\x04")
        status = t.status(again="\x04")
        if status != 0:
            raise AssertionError(f"exit status {status}")
    print("terminal session passed")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except AssertionError as e:
        print("FAILED:", plain(str(e).encode()))
        sys.exit(1)
