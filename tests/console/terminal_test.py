#!/usr/bin/env python3
"""The console in a terminal: kiv runs on a pseudo-terminal with no display
and is driven key by key. Checks the prompt and a result, a block typed over
three lines, Up recalling the last line, Tab completing a word (one
candidate, then several), Esc pressed twice dropping pending input, hidden
input kept out of the history, ls, and the end of input (Ctrl-D) ending
the process with status 0.

usage: terminal_test.py KIV
"""
import os
import pty
import re
import select
import sys
import tempfile
import termios
import time

TIMEOUT = 30


class Terminal:
    def __init__(self, program, cwd):
        env = dict(os.environ, TERM="xterm", HOME=cwd)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "COLUMNS", "LINES"):
            env.pop(name, None)
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execve(program, [program], env)
        self.seen = b""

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
        at = self.seen.index(text.encode()) + len(text)
        self.seen = self.seen[at:]

    def send(self, keys):
        os.write(self.fd, keys.encode())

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


def plain(data):
    """The text of terminal output without its control sequences."""
    return re.sub(rb"\x1b\[[0-9;]*[A-Za-z]|[\r\x08\x07]", b"", data).decode(errors="replace")


def main():
    kiv = os.path.abspath(sys.argv[1])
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
