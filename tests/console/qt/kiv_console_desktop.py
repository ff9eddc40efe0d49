#!/usr/bin/env python3
"""The console window on a desktop, used as a person would: a private X
server (Xvfb, 1280x800) under a window manager (openbox), kiv in an empty
home directory, xdotool's keys and clicks, and the pixels of screenshots.

  - the scroll bar: its thumb fills the track while everything is in view,
    and after 200 printed rows it is as long as the part in view and
    touches the bottom; an arrow scrolls a row, a click in the track a
    page, a drag of the thumb follows the mouse; Ctrl+Up and Ctrl+Down
    scroll a row and the view stays there;
  - the caret is drawn at an input of the focused window only: not while a
    command runs, not when another window has the focus, not when the input
    is scrolled out of view, not while a script runs;
  - a script's own window keeps the front and the focus when the script's
    first print shows the console;
  - the console fits the screen: scaled twice, larger than it, or saved off it;
  - pastes of several lines into asks (kiv_console_paste.kiv), many times;
  - Ctrl-C ends a file dialog that waits;
  - SIGINT, SIGTERM and SIGHUP end kiv as Quit does: what a script printed
    is written out (an alert, a view or a dialog waiting), the console's
    history is saved, and a second signal ends a save that hangs;
  - lines printed by another window's timer while that window has the
    focus are painted at once, also after a selection dragged out of the
    text;
  - a press on the scroll bar (thumb or track) never selects text.

The terminal's state comes from the console itself: a line typed at its
prompt has its timer write the state to a file ten times a second, which
typing nothing more leaves alone. Screenshots of failures are kept in the
artefact folder. Skips (77) only where Xvfb cannot start.
  kiv_console_desktop.py KIV SOURCE-DIR ARTEFACT-DIR
"""
import os
import random
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

KIV = os.path.realpath(sys.argv[1])
SRC = os.path.realpath(sys.argv[2])
OUT = sys.argv[3]
os.makedirs(OUT, exist_ok=True)
SCREEN = (1280, 800)
WORK = tempfile.mkdtemp()
procs = []
failures = []
env = dict(os.environ)
for name in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "QT_SCALE_FACTOR"):
    env.pop(name, None)


def cleanup():
    for p in reversed(procs):
        if p.poll() is None:
            p.kill()
            p.wait()
    shutil.rmtree(WORK, ignore_errors=True)


def start_display():
    if not shutil.which("Xvfb"):
        print("no Xvfb")
        sys.exit(77)
    # Servers started at the same moment (tests run side by side) may pick
    # the same display and all but one end: a server that ends is started
    # again.
    for _ in range(10):
        r, w = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "%dx%dx24" % SCREEN, "-nolisten", "tcp"],
                                pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(xvfb)
        os.close(w)
        ready, _, _ = select.select([r], [], [], 10)
        number = os.read(r, 32).decode().strip() if ready else ""
        os.close(r)
        time.sleep(0.3)
        if number and xvfb.poll() is None:
            break
        number = ""
    if not number:
        print("Xvfb did not start")
        cleanup()
        sys.exit(77)
    env["DISPLAY"] = ":" + number
    # The server may take a moment to accept clients after naming its
    # display: the window manager is started again until it stays.
    marker = os.path.join(WORK, "wm-ready")
    log = os.path.join(WORK, "wm.log")
    for _ in range(50):
        with open(log, "w") as wm_log:
            wm = subprocess.Popen(["openbox", "--startup", "touch " + marker], env=env, stdout=wm_log, stderr=wm_log)
        procs.append(wm)
        end = time.time() + 20
        while not os.path.exists(marker) and wm.poll() is None and time.time() < end:
            time.sleep(0.05)
        if os.path.exists(marker):
            return
        if wm.poll() is None:
            break
        time.sleep(0.1)
    raise Failed("the window manager did not start on %s (Xvfb %s): %s" % (
        env["DISPLAY"], "running" if xvfb.poll() is None else "ended with %s" % xvfb.returncode, open(log).read()))


class Failed(Exception):
    pass


def wait_for(test, seconds, message):
    end = time.time() + seconds
    while True:
        value = test()
        if value:
            return value
        if time.time() > end:
            raise Failed(message)
        time.sleep(0.05)


def x(*args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=30).stdout.strip()


def window(title):
    ids = wait_for(lambda: x("search", "--onlyvisible", "--name", "^%s$" % title).split(), 20, "no window " + title)
    return ids[0]


def geometry(wid):
    values = dict(line.split("=") for line in x("getwindowgeometry", "--shell", wid).splitlines() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


class Shot:
    """A screenshot of the whole screen."""

    def __init__(self):
        data = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=env, capture_output=True, timeout=30).stdout
        fields, pos = [], 0
        while len(fields) < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            end = pos
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[pos:end])
            pos = end
        self.width, self.height = int(fields[1]), int(fields[2])
        if int(fields[3]) != 255:
            raise Failed("a screenshot of more than 8 bits a colour")
        self.pixels = data[pos + 1:]
        self.data = data

    def at(self, px, py):
        i = (py * self.width + px) * 3
        return tuple(self.pixels[i:i + 3])

    def save(self, name):
        with open(os.path.join(OUT, name + ".ppm"), "wb") as f:
            f.write(self.data)


def start_kiv(name, args=(), cfg=None, extra_env=None):
    home = os.path.join(WORK, name)
    os.makedirs(os.path.join(home, ".kiv", "Kiv-Console"), exist_ok=True)
    if cfg:
        with open(os.path.join(home, ".kiv", "Kiv-Console", "console-cfg.kiv"), "w") as f:
            f.write("Kiv []\n" + cfg + "\n")
    e = dict(env, HOME=home, **(extra_env or {}))
    with open(os.path.join(home, "out"), "w") as out, open(os.path.join(home, "err"), "w") as err:
        p = subprocess.Popen([KIV, *args], cwd=home, env=e, stdout=out, stderr=err)
    procs.append(p)
    return p, home


def stop(p):
    if p.poll() is None:
        p.terminate()
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def check(name, ok, detail=""):
    if ok:
        print("ok", name)
    else:
        print("FAIL", name, detail)
        failures.append(name)
        Shot().save("fail-%d" % len(failures))


def case(fn):
    """Runs one group of checks; a group that cannot go on fails as a whole."""
    try:
        fn()
    except (Failed, subprocess.TimeoutExpired) as e:
        check(fn.__name__, False, str(e))


# ---------------------------------------------------------------------------
# The console's own state, written by its timer.

STATE_WORDS = "top position page max rows caret focused asking caret-x caret-y line-h selects".split()
STATE_LINE = ("gc: gui-console-ctx t: gc/terminal tick: :gc/console/actors/on-time "
              "gc/console/actors/on-time: func [f e][write %state form reduce [t/top gc/scroller/position "
              "gc/scroller/page-size gc/scroller/max-size t/line-cnt gc/caret/enabled? gc/focused? t/ask? "
              "to integer! gc/caret/offset/x to integer! gc/caret/offset/y t/line-h length? t/selects] tick f e]")


def state(home, test=None, seconds=15):
    def read():
        try:
            with open(os.path.join(home, "state")) as f:
                words = f.read().split()
        except OSError:
            return None
        if len(words) != len(STATE_WORDS):
            return None
        s = {}
        for k, v in zip(STATE_WORDS, words):
            s[k] = v == "true" if v in ("true", "false") else int(v)
        return s if test is None or test(s) else None

    try:
        return wait_for(read, seconds, "")
    except Failed:
        path = os.path.join(home, "state")
        raise Failed("the state is not as awaited: " + (open(path).read() if os.path.exists(path) else "none"))


def type_line(text):
    x("type", "--delay", "8", text)
    x("key", "Return")


class Console:
    """The console window's place on the screen: the console face under the
    menu bar, and its scroll bar along the right edge."""

    BACKGROUND = (252, 252, 252)

    def __init__(self, wid, size):
        self.wid = wid
        cx, cy, _, _ = geometry(wid)
        shot = Shot()
        probe = cx + size[0] // 2
        self.top = wait_for(lambda: next((y for y in range(cy, cy + 80) if shot.at(probe, y) == self.BACKGROUND), None),
                            1, "no console face below the menu bar")
        self.width, self.height = size
        row = self.top + self.height // 2
        # (xdotool's place of a framed window may be a pixel or two off:
        # the console's left edge is where its background starts.)
        self.left = next((px for px in range(cx - 4, cx + 4) if shot.at(px, row) == self.BACKGROUND), cx)
        edge = self.left + self.width - 1
        bar_left = next(px for px in range(edge, edge - 40, -1) if shot.at(px, row) == self.BACKGROUND) + 1
        self.bar_x = (bar_left + edge) // 2

    def thumb(self, shot=None):
        """Track rows above the thumb, the thumb's length, track rows below."""
        shot = shot or Shot()
        column = [shot.at(self.bar_x, y)[0] for y in range(self.top, self.top + self.height)]
        best, run_start = (0, 0), None
        for i, v in enumerate(column + [0]):
            if v >= 0xF0:
                run_start = i if run_start is None else run_start
            elif run_start is not None:
                if i - run_start > best[1] - best[0]:
                    best = (run_start, i)
                run_start = None
        if best[1] - best[0] < 6:
            return None
        track = [i for i, v in enumerate(column) if abs(v - 0xE6) <= 4]
        above = sum(1 for i in track if i < best[0])
        below = sum(1 for i in track if i >= best[1])
        self.thumb_middle = self.top + (best[0] + best[1]) // 2
        return above, best[1] - best[0] + 2, below

    def caret_seen(self, cx, cy, line_h, seconds=1.3):
        """Whether the caret's column shows dark pixels in any of several
        screenshots taken over more than a blink (a caret that shows is
        looked for longer: screenshots are slow on a busy machine)."""
        end = time.time() + seconds
        while time.time() < end:
            shot = Shot()
            dark = max(sum(1 for y in range(cy, cy + line_h) if max(shot.at(self.left + cx + dx, self.top + y)) < 128)
                       for dx in (0, 1))
            if dark >= line_h // 2:
                return True
            # (Uneven pauses: shots as slow as the blink must not all fall
            # into its dark half.)
            time.sleep(random.uniform(0.05, 0.4))
        return False


CONSOLE_CFG = "win-pos: (0.0, 0.0)\nwin-size: 600x400"


def scroll_bar_and_caret():
    p, home = start_kiv("scroll", cfg=CONSOLE_CFG)
    wid = window("Kiv Console")
    x("windowactivate", "--sync", wid)
    con = Console(wid, (600, 400))
    # (A scroll bar with nothing to scroll shows no thumb, or one that fills it.)
    thumb = con.thumb()
    check("a fresh console's thumb fills the track", thumb is None or thumb[0] + thumb[2] <= 2, thumb)
    type_line(STATE_LINE)
    type_line('repeat i 200 [print ["row" i]] print ""')
    s = state(home, lambda s: s["rows"] > 200 and s["asking"])
    end = s["max"] - s["page"] + 1
    check("the view shows the end of the buffer", s["position"] == end, s)
    above, length, below = con.thumb() or (0, 0, 0)
    track = above + length + below
    check("at the end the thumb touches the bottom", below <= 1 and above > track // 2, (above, length, below))
    expected = track * s["page"] / s["rows"]
    check("the thumb is as long as the part in view", abs(length - expected) <= max(4, expected * 0.15),
          (length, expected))
    top = s["top"]

    # The arrows scroll a row, the track a page.
    x("mousemove", str(con.bar_x), str(con.top + 5), "click", "1")
    s = state(home, lambda s: s["position"] != end)
    check("the up arrow scrolls a row", (s["position"], s["top"]) == (end - 1, top - 1), s)
    x("mousemove", str(con.bar_x), str(con.top + con.height - 5), "click", "1")
    s = state(home, lambda s: s["position"] == end)
    check("the down arrow scrolls it back", s["top"] == top, s)
    x("mousemove", str(con.bar_x), str(con.top + 30), "click", "1")
    s = state(home, lambda s: s["position"] != end)
    check("a click in the track scrolls a page", s["position"] == end - s["page"], s)

    # A drag of the thumb follows the mouse, to the top and back.
    above, length, below = con.thumb() or (0, 0, 0)
    y = con.thumb_middle
    x("mousemove", str(con.bar_x), str(y), "mousedown", "1")
    for step in range(1, 11):
        x("mousemove", str(con.bar_x), str(y - step * (above + 10) // 10))
    x("mouseup", "1")
    s = state(home, lambda s: s["position"] == 1)
    check("the thumb dragged to the top shows the first row", s["top"] == 1, s)
    above, length, below = con.thumb() or (0, 0, 0)
    check("the thumb sits at the top", above <= 1, (above, length, below))
    y = con.thumb_middle
    x("mousemove", str(con.bar_x), str(y), "mousedown", "1")
    for step in range(1, 11):
        x("mousemove", str(con.bar_x), str(y + step * (con.height - 20) // 10))
    x("mouseup", "1")
    s = state(home, lambda s: s["position"] == end)
    check("the thumb dragged to the bottom shows the end", s["top"] == top, s)

    # A press on the scroll bar never selects: the thumb dragged past the
    # top of the track into the menu bar, a press on the track moved along
    # the bar.
    above, length, below = con.thumb() or (0, 0, 0)
    y = con.thumb_middle
    x("mousemove", str(con.bar_x), str(y), "mousedown", "1")
    for step in range(1, 11):
        x("mousemove", str(con.bar_x), str(y - step * (y - con.top + 15) // 10))
    x("mousemove", str(con.left + 100), str(con.top - 15))
    x("mouseup", "1")
    s = state(home, lambda s: s["position"] == 1)
    time.sleep(0.3)
    s = state(home)
    check("the thumb dragged into the menu bar selects nothing", s["selects"] == 0, s)
    x("mousemove", str(con.bar_x), str(con.top + con.height - 30), "mousedown", "1")
    for step in range(1, 6):
        x("mousemove", str(con.bar_x), str(con.top + con.height - 30 - step * 20))
    x("mouseup", "1")
    s = state(home, lambda s: s["position"] != 1)
    time.sleep(0.3)
    s = state(home)
    check("a press on the track moved along the bar selects nothing", s["selects"] == 0, s)
    x("key", "ctrl+End")
    s = state(home, lambda s: s["position"] == end)

    # Ctrl+Up and Ctrl+Down scroll a row each, and the view stays.
    x("key", "ctrl+Up", "ctrl+Up", "ctrl+Up")
    s = state(home, lambda s: s["position"] == end - 3)
    time.sleep(0.5)
    s = state(home)
    check("Ctrl+Up scrolls three rows and the view stays", (s["position"], s["top"]) == (end - 3, top - 3), s)
    x("key", "ctrl+Down", "ctrl+Down", "ctrl+Down")
    s = state(home, lambda s: s["position"] == end)
    check("Ctrl+Down scrolls them back", s["top"] == top, s)

    # The caret: at the input of the focused window only.
    s = state(home, lambda s: s["caret"])
    check("the caret blinks at the prompt", con.caret_seen(s["caret-x"], s["caret-y"], s["line-h"], 6), s)
    x("key", *(["ctrl+Up"] * (s["page"] + 2)))
    s = state(home, lambda s: s["position"] == end - s["page"] - 2)
    check("an input scrolled out of view has no caret", not s["caret"], s)
    x("key", "ctrl+End")
    s = state(home, lambda s: s["position"] == end and s["caret"])
    type_line('o: layout [title "Other" size 200x100] o/offset: 900x600 view/no-wait o')
    other = window("Other")
    s = state(home, lambda s: not s["focused"] and s["asking"])
    check("another window's focus hides the caret",
          not s["caret"] and not con.caret_seen(s["caret-x"], s["caret-y"], s["line-h"]), s)
    x("windowactivate", "--sync", wid)
    s = state(home, lambda s: s["focused"] and s["caret"])
    check("the focus back shows it", con.caret_seen(s["caret-x"], s["caret-y"], s["line-h"], 6), s)
    x("type", "--delay", "8", "unview/only o wait 2 ")
    s = state(home, lambda s: s["caret-x"] > 60)
    x("key", "Return")
    time.sleep(0.2)
    check("a command that runs has no caret", not con.caret_seen(s["caret-x"], s["caret-y"], s["line-h"]), s)
    del other
    stop(p)


def script_window_in_front():
    with open(os.path.join(WORK, "front.kiv"), "w") as f:
        f.write('Kiv []\nfront: layout [title "Front" size 300x200 backdrop 200.0.0]\nfront/offset: 100x150\n'
                'view/no-wait front\nwait 0.5\nprint "hello"\nwait 6\n')
    p, home = start_kiv("front", [os.path.join(WORK, "front.kiv")], cfg=CONSOLE_CFG)
    wid = window("Kiv Console")
    front = window("Front")
    time.sleep(0.8)
    fx, fy, fw, fh = geometry(front)
    cx, cy, _, _ = geometry(wid)
    check("the script's window keeps the focus", x("getactivewindow") == front, x("getactivewindow", "getwindowname"))
    shot = Shot()
    shot.save("front")
    check("the script's window stays over the console", shot.at(fx + fw // 2, fy + fh // 2) == (200, 0, 0),
          shot.at(fx + fw // 2, fy + fh // 2))
    con = Console(wid, (600, 400))
    check("no caret while the script runs", not con.caret_seen(0, 0, 14))
    stop(p)


def console_fits_the_screen():
    # The place and size the console asks for (logical pixels), and where
    # the window is (device pixels): a window manager may move a window
    # back on the screen, but not every one does.
    with open(os.path.join(WORK, "fit.kiv"), "w") as f:
        f.write('Kiv []\ngc: gui-console-ctx\n'
                'write to-file system/script/args form reduce [to pair! gc/win/offset gc/win/size gc/win/parent/size]\n'
                'print "shown"\nwait 5\n')
    for name, cfg, extra in [
        ("scaled twice", None, {"QT_SCALE_FACTOR": "2"}),
        ("saved running off the screen", "win-pos: (1000.0, 700.0)\nwin-size: 600x400", {}),
        ("larger than the screen", "win-pos: (100.0, 100.0)\nwin-size: 3000x2000", {}),
    ]:
        path = os.path.join(WORK, "fit-" + name.replace(" ", "-") + ".out")
        p, home = start_kiv("fit-" + name.replace(" ", "-"), [os.path.join(WORK, "fit.kiv"), path], cfg=cfg, extra_env=extra)
        try:
            wid = window("Kiv Console")
            asked = wait_for(lambda: os.path.exists(path) and open(path).read().split(), 5, "no size")
            (ox, oy), (w, h), (sw, sh) = [tuple(int(v) for v in pair.split("x")) for pair in asked]
            check("a console %s asks for a place on the screen" % name,
                  ox >= 0 and oy >= 0 and ox + w <= sw and oy + h <= sh, asked)
            gx, gy, gw, gh = geometry(wid)
            check("a console %s is on the screen" % name,
                  gx >= 0 and gy > 0 and gx + gw <= SCREEN[0] and gy + gh <= SCREEN[1], (gx, gy, gw, gh))
        except Failed as e:
            check("a console %s fits the screen" % name, False, str(e))
        stop(p)


def pastes():
    # An ask that waits for ever is the fault: the run is ended when its
    # round has not moved for 30 s (a slow machine only takes longer).
    result = os.path.join(WORK, "paste-result")
    p, home = start_kiv("paste", [os.path.join(SRC, "tests/console/qt/kiv_console_paste.kiv"), result])
    seen, since = None, time.time()
    while p.poll() is None:
        now = open(result).read() if os.path.exists(result) else None
        if now != seen:
            seen, since = now, time.time()
        elif time.time() - since > 30:
            stop(p)
            break
        time.sleep(0.2)
    text = open(result).read() if os.path.exists(result) else "no result"
    if text.startswith("at round"):
        text += " (an ask waits for ever)"
    check("pastes of several lines keep every line, 150 times over", text == "ok", text)


def ctrl_c_ends_a_dialog():
    with open(os.path.join(WORK, "dialog.kiv"), "w") as f:
        f.write('Kiv []\nprint "before"\nr: request-file\nprint ["after" mold r]\n')
    p, home = start_kiv("dialog", [os.path.join(WORK, "dialog.kiv")])
    wait_for(lambda: x("search", "--onlyvisible", "--class", "kiv").split() and
             len(x("search", "--onlyvisible", "--class", "kiv").split()) >= 2, 20, "no dialog")
    p.send_signal(signal.SIGINT)
    try:
        p.wait(10)
        check("Ctrl-C ends a dialog that waits", True)
    except subprocess.TimeoutExpired:
        check("Ctrl-C ends a dialog that waits", False)
        stop(p)


def ending_signals():
    # What blocks when the signal comes (a script, or lines typed at the
    # console's prompt), the signal, and the status kiv ends with. A script
    # writes %ready before it blocks; a typed line writes it once run.
    ready_line = 'write %ready ""'
    cases = [
        ("an alert", 'print "before" %s alert "hi"' % ready_line, signal.SIGINT, 130),
        ("a view", 'print "before" %s view [text "x"]' % ready_line, signal.SIGTERM, 143),
        ("a file dialog", 'print "before" %s request-file' % ready_line, signal.SIGHUP, 129),
        ("a busy loop", 'print "before" %s forever [n: 1 + 1]' % ready_line, signal.SIGINT, 130),
        ("the console's prompt", None, signal.SIGINT, 130),
        ("the console's prompt", None, signal.SIGTERM, 143),
        ("the console's prompt", None, signal.SIGHUP, 129),
    ]
    for n, (what, body, sig, status) in enumerate(cases):
        name = "%s ended by %s" % (what, signal.Signals(sig).name)
        args = []
        if body:
            # In the home folder: a script runs in its own folder.
            os.makedirs(os.path.join(WORK, "signal-%d" % n))
            path = os.path.join(WORK, "signal-%d" % n, "signal.kiv")
            with open(path, "w") as f:
                f.write("Kiv []\n" + body + "\n")
            args = [path]
        p, home = start_kiv("signal-%d" % n, args, cfg=CONSOLE_CFG)
        try:
            if not body:
                wid = window("Kiv Console")
                x("windowactivate", "--sync", wid)
                type_line(ready_line)
            wait_for(lambda: os.path.exists(os.path.join(home, "ready")), 20, "not ready")
            time.sleep(0.5)
            p.send_signal(sig)
            p.wait(20)
            out = open(os.path.join(home, "out")).read()
            if body:
                check(name + ": what was printed is written out", (p.returncode, out) == (status, "before\n"),
                      (p.returncode, out))
            else:
                cfg = open(os.path.join(home, ".kiv", "Kiv-Console", "console-cfg.kiv")).read()
                check(name + ": the history is saved", p.returncode == status and ready_line in cfg,
                      (p.returncode, cfg))
        except (Failed, subprocess.TimeoutExpired, OSError) as e:
            check(name, False, str(e))
        stop(p)

    # A second signal ends a save that does not end.
    p, home = start_kiv("signal-twice", cfg=CONSOLE_CFG)
    try:
        wid = window("Kiv Console")
        x("windowactivate", "--sync", wid)
        type_line('gui-console-ctx/save-cfg: does [write %saving "" wait 600]')
        type_line(ready_line)
        wait_for(lambda: os.path.exists(os.path.join(home, "ready")), 20, "not ready")
        p.send_signal(signal.SIGTERM)
        wait_for(lambda: os.path.exists(os.path.join(home, "saving")), 20, "no save began")
        p.send_signal(signal.SIGINT)
        p.wait(10)
        check("a second signal ends a save that hangs", p.returncode == 130, p.returncode)
    except (Failed, subprocess.TimeoutExpired) as e:
        check("a second signal ends a save that hangs", False, str(e))
    stop(p)


def output_painted_while_another_window_has_the_focus():
    p, home = start_kiv("painted", cfg=CONSOLE_CFG)
    wid = window("Kiv Console")
    x("windowactivate", "--sync", wid)
    con = Console(wid, (600, 400))
    type_line(STATE_LINE)
    type_line('repeat i 30 [print ["row" i]]')
    s = state(home, lambda s: s["rows"] > 30 and s["asking"])
    # A selection dragged out of the text, into the menu bar, released there.
    x("mousemove", str(con.left + 100), str(con.top + 200), "mousedown", "1")
    for step in range(1, 6):
        x("mousemove", str(con.left + 100), str(con.top + 200 - step * 43))
    x("mouseup", "1")
    type_line('view/no-wait [title "T2" base 40x40 rate 2 on-time [print ["t2" now/time/precise]]]')
    t2 = window("T2")
    s = state(home, lambda s: not s["focused"])
    check("T2 has the focus", x("getactivewindow") == t2, x("getactivewindow", "getwindowname"))
    # The console's text, each time it changes: T2 prints twice a second,
    # so three changes come within seconds when every print is painted
    # (when it failed, the console painted every 21st line, ten seconds
    # apart).
    region = (con.left, con.top, con.width - 20, con.height)

    def text_rows():
        shot = Shot()
        return b"".join(shot.pixels[((region[1] + y) * shot.width + region[0]) * 3:
                                    ((region[1] + y) * shot.width + region[0] + region[2]) * 3]
                        for y in range(0, region[3], 2))

    seen = [text_rows()]
    end = time.time() + 8
    while time.time() < end and len(seen) < 4:
        now = text_rows()
        if now != seen[-1]:
            seen.append(now)
        time.sleep(0.1)
    check("lines printed by T2's timer are painted while T2 has the focus", len(seen) >= 4, len(seen) - 1)
    stop(p)


try:
    start_display()
    groups = (scroll_bar_and_caret, script_window_in_front, console_fits_the_screen, pastes, ctrl_c_ends_a_dialog,
              ending_signals, output_painted_while_another_window_has_the_focus)
    only = os.environ.get("KIV_DESKTOP_ONLY")
    for group in groups:
        if only and group.__name__ != only:
            continue
        case(group)
finally:
    cleanup()
if failures:
    print("%d failed" % len(failures))
    sys.exit(1)
print("all ok")
