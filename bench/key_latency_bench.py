#!/usr/bin/env python3
"""Key latency while other panes print: the real program against a plain
tmux pane of the same tmux server.

The program runs in a window of a private tmux server at 200 x 50 with
eight shells (the three of a start and five by Alt-n). Seven of them print
as fast as they can from their start-up file; the eighth, the last opened
and active one, is put in tty mode. Then, round after round:

- a typed word: a word of its own is sent (one `send-keys -l`) and timed
  until it shows in the window (`capture-pane`), then the line is cleared;
- Ctrl-w k and Ctrl-w j (out of tty mode and back in): timed until the
  quiet pane's accent box shows that it lost the focus, and that it has it
  again. The host terminal's cursor would not tell: while the other panes
  print, tmux is most of the time somewhere inside a frame, and the cursor
  it reports is wherever that frame's writing stands.

The same word is timed in a plain bash pane of a second window of the same
server, next to the printing panes. The table gives the median and the
slowest of each.

    bench/key_latency_bench.py --program build-rel/tolvik [--program OTHER]
                               [--rounds N] [--line TEXT]

One program runs at a time; blocks of rounds take turns between them.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

COLS, ROWS = 200, 50
POLL_S = 0.001
TIMEOUT_S = 20.0
SHELLS = 8
# The background of the focused pane's accent box, as tmux writes it back.
ACTIVE_ACCENT = "48;2;110;79;208m"


def now():
    return time.perf_counter()


class Server:
    def __init__(self, env):
        self.env = dict(env)
        self.env.pop("TMUX", None)
        self.name = "tolvik-keys-%d" % os.getpid()

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.name, "-f", "/dev/null", *args], env=self.env,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout

    def capture(self, target):
        return self.tmux("capture-pane", "-p", "-t", target)

    def focused(self, target):
        """The rows holding the accent box of the focused pane."""
        lines = self.tmux("capture-pane", "-p", "-e", "-t", target).split("\n")
        return frozenset(i for i, line in enumerate(lines) if ACTIVE_ACCENT in line)

    def wait(self, test, timeout=TIMEOUT_S):
        deadline = now() + timeout
        while now() < deadline:
            if test():
                return now()
            time.sleep(POLL_S)
        return None

    def stop(self):
        self.tmux("kill-server")


def start_files(scratch, line):
    """A home whose .bashrc makes every shell but the last to start print."""
    home = os.path.join(scratch, "home")
    os.makedirs(home)
    count = os.path.join(scratch, "count")
    open(count, "w").close()
    with open(os.path.join(home, ".bashrc"), "w") as f:
        f.write("PS1='$ '\n")
        f.write("exec 9>>%s; flock 9; n=$(wc -l < %s); echo >> %s; flock -u 9; exec 9>&-\n" % (count, count, count))
        f.write("if [ \"$n\" -lt %d ]; then yes '%s'; fi\n" % (SHELLS - 1, line))
    return home


def word_latency(server, target, n):
    word = "zq%dkw" % n
    start = now()
    server.tmux("send-keys", "-t", target, "-l", word)
    seen = server.wait(lambda: word in server.capture(target))
    server.tmux("send-keys", "-t", target, "C-u")
    if seen is None:
        raise RuntimeError("%s: the word never showed" % target)
    return seen - start


class Program:
    def __init__(self, server, path, index, line, scratch):
        self.server, self.path = server, path
        self.target = "keys:%d" % (index + 1)
        self.name = path
        self.scratch = os.path.join(scratch, "p%d" % index)
        os.makedirs(self.scratch)
        self.home = start_files(self.scratch, line)

    def start(self):
        s = self.server
        s.tmux("new-window", "-t", "keys:%s" % self.target.split(":")[1], "-e", "HOME=" + self.home,
               os.path.abspath(self.path))
        if s.wait(lambda: "NextColor" in s.capture(self.target)) is None:
            raise RuntimeError("%s drew no first frame" % self.path)
        # Each new shell once the ones before it read their start-up file,
        # so that the quiet one, the last to read it, is the last opened.
        if s.wait(lambda: self.started() >= 3) is None:
            raise RuntimeError("%s: the first shells did not start" % self.path)
        for n in range(4, SHELLS + 1):
            s.tmux("send-keys", "-t", self.target, "M-n")
            if s.wait(lambda: self.started() >= n) is None:
                raise RuntimeError("%s: shell %d did not start" % (self.path, n))
        time.sleep(1.0)
        s.tmux("send-keys", "-t", self.target, "C-b")  # the quiet shell in tty mode
        # The quiet pane's accent box, once it stays the same.
        self.home_focus = None
        for _ in range(50):
            time.sleep(0.3)
            here = s.focused(self.target)
            if here and here == self.home_focus:
                return
            self.home_focus = here
        raise RuntimeError("%s: the focus never settled" % self.path)

    def started(self):
        with open(os.path.join(self.scratch, "count")) as f:
            return len(f.read())

    def stop(self):
        self.server.tmux("send-keys", "-t", self.target, "C-c")
        self.server.wait(lambda: self.target.split(":")[1] not in self.server.tmux("list-windows", "-F", "#{window_index}").split(), 5.0)
        self.server.tmux("kill-window", "-t", self.target)
        open(os.path.join(self.scratch, "count"), "w").close()

    def word(self, n):
        return word_latency(self.server, self.target, n)

    def focus(self):
        """Ctrl-w k away from the quiet pane, Ctrl-w j back (out of and into
        tty mode by Ctrl-b, which are not timed)."""
        s, t = self.server, self.target
        s.tmux("send-keys", "-t", t, "C-b")
        time.sleep(0.2)
        home = self.home_focus
        start = now()
        s.tmux("send-keys", "-t", t, "C-w", "k")
        away = s.wait(lambda: s.focused(t) != home)
        if away is None:
            raise RuntimeError("Ctrl-w k moved nothing")
        start_back = now()
        s.tmux("send-keys", "-t", t, "C-w", "j")
        back = s.wait(lambda: s.focused(t) == home)
        if back is None:
            raise RuntimeError("Ctrl-w j did not come back to the quiet pane")
        s.tmux("send-keys", "-t", t, "C-b")
        time.sleep(0.2)
        return away - start, back - start_back


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", action="append", required=True)
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--line", default="0123456789 abcdefghijklmnopqrstuvwxyz " * 4)
    args = parser.parse_args()
    if shutil.which("tmux") is None:
        sys.exit("tmux is needed")
    scratch = tempfile.mkdtemp(prefix="key-latency-")
    server = Server(os.environ)
    try:
        server.tmux("new-session", "-d", "-s", "keys", "-x", str(COLS), "-y", str(ROWS),
                    "bash --norc --noprofile")
        server.tmux("set-option", "-g", "status", "off")
        plain = "keys:0"
        programs = [Program(server, p, i, args.line, scratch) for i, p in enumerate(args.program)]
        results = {}
        for p in programs:
            results[p.name] = {"word": [], "k": [], "j": []}
            results["tmux pane beside " + p.name] = {"word": [], "k": [], "j": []}
        # One program at a time (the printing shells of two would share the
        # machine), in blocks of rounds that take turns.
        block = max(1, args.rounds // 2)
        done = 0
        while done < args.rounds:
            n = min(block, args.rounds - done)
            for p in programs:
                p.start()
                for r in range(done, done + n):
                    results["tmux pane beside " + p.name]["word"].append(word_latency(server, plain, 1000 + r))
                    results[p.name]["word"].append(p.word(r))
                    k, j = p.focus()
                    results[p.name]["k"].append(k)
                    results[p.name]["j"].append(j)
                p.stop()
            done += n
        print("%-60s %16s %16s %16s" % ("ms (median / max)", "typed word", "Ctrl-w k", "Ctrl-w j"))
        for name, rows in results.items():
            cells = []
            for key in ("word", "k", "j"):
                v = rows[key]
                cells.append("%7.1f / %6.1f" % (statistics.median(v) * 1e3, max(v) * 1e3) if v else "-")
            print("%-60s %16s %16s %16s" % (name, *cells))
    finally:
        server.stop()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
