#!/usr/bin/env python3
"""A paste into `cat` in tty mode: the host terminal sends the pasted text
as keys, each followed by a frame, and the shell's echo of each is one more.

The program runs on a pseudo-terminal whose other side drains what it
renders, started with --tty; `cat` is started in its shell, then the text
(lines of printable ASCII, each ended by a carriage return, as a paste
arrives) is written as the host terminal would, followed by Ctrl-d and a
command that prints a marker. The time runs from the first pasted byte to
the marker in the rendered output. Programs given together run interleaved,
ROUNDS times each, and the medians are printed.

    bench/paste_bench.py --mode pty --bytes 20000 --rounds 3 build-rel/tolvik /work/base/build-rel/tolvik

A program that turns bracketed paste on gets the text bracketed, as a host
terminal would send it.

--mode tmux (the default) pastes as a user does, through a private tmux
server at 160x48 (`load-buffer`, then `paste-buffer -p`; tmux brackets the
text for a program that asked for it), text with tabs and line breaks:

- cat: `cat > FILE` in a plain tmux pane running bash (the floor), and in
  each program's tty-mode shell; the time runs from the paste until FILE
  holds every byte;
- file: each program's file pane in insert mode; the time runs until the
  last pasted line shows on the screen (tmux's capture of the pane).

    bench/paste_bench.py --bytes 20000 --rounds 5 build-rel/tolvik /work/base/build-rel/tolvik
"""

import argparse
import fcntl
import os
import pty
import shutil
import signal
import statistics
import struct
import sys
import tempfile
import termios
import subprocess
import threading
import time

COLS, ROWS = 80, 24


class Drain:
    """Reads the rendered output, watching for one marker."""

    def __init__(self, fd):
        self.fd = fd
        self.cond = threading.Condition()
        self.want = None
        self.seen_at = None
        self.tail = b""
        self.closed = False
        self.bracketed = False
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        while True:
            try:
                chunk = os.read(self.fd, 1 << 16)
            except OSError:
                chunk = b""
            now = time.perf_counter()
            with self.cond:
                if not chunk:
                    self.closed = True
                    self.cond.notify_all()
                    return
                if b"\x1b[?2004h" in chunk:
                    self.bracketed = True
                if self.want is not None and self.seen_at is None:
                    window = self.tail + chunk
                    if self.want in window:
                        self.seen_at = now
                        self.cond.notify_all()
                    self.tail = window[-len(self.want):]

    def expect(self, want):
        with self.cond:
            self.want, self.seen_at, self.tail = want, None, b""

    def wait(self, timeout):
        deadline = time.perf_counter() + timeout
        with self.cond:
            while self.seen_at is None and not self.closed:
                left = deadline - time.perf_counter()
                if left <= 0:
                    break
                self.cond.wait(left)
            return self.seen_at


def paste_text(size):
    line = "the quick brown fox jumps over the lazy dog 0123456789"
    out = []
    total = 0
    n = 0
    while total < size:
        text = "%05d %s\r" % (n, line)
        out.append(text)
        total += len(text)
        n += 1
    return "".join(out)[:size].encode()


def run_once(program, text, home, timeout):
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["HOME"] = home
        os.environ["TERM"] = "xterm-256color"
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
        os.execv(program, [program, "--tty"])
    drain = Drain(fd)
    try:
        drain.expect(b"READY0")
        os.write(fd, b"printf 'READY%s\\n' 0\r")
        if drain.wait(30) is None:
            raise RuntimeError("the shell did not start")
        drain.expect(b"READY1")
        os.write(fd, b"cat; printf 'READY%s\\n' 1\r")
        time.sleep(0.3)  # cat reads its terminal
        start = time.perf_counter()
        # A line feed first: Ctrl-d ends cat only at the start of a line.
        body = b"\x1b[200~" + text + b"\x1b[201~" if drain.bracketed else text
        view = memoryview(body + b"\r\x04")
        while view:
            n = os.write(fd, view)
            view = view[n:]
        seen = drain.wait(timeout)
        if seen is None:
            raise RuntimeError("no marker after the paste")
        return seen - start
    finally:
        os.write(fd, b"\x03")
        deadline = time.time() + 5
        while time.time() < deadline:
            done, _ = os.waitpid(pid, os.WNOHANG)
            if done:
                break
            time.sleep(0.05)
        else:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)


def paste_lines(size):
    """Lines with tabs, ending in a line feed; the last one a marker."""
    out, total, n = [], 0, 0
    while total < size - 32:
        text = "%05d\tthe quick brown fox\tjumps over the lazy dog\n" % n
        out.append(text)
        total += len(text)
        n += 1
    out.append("END-OF-PASTE\n")
    return "".join(out).encode()


class Tmux:
    """A private tmux server with one session of 160x48 running `command`."""

    def __init__(self, command, home):
        self.dir = tempfile.mkdtemp(prefix="tpb-")
        self.socket = os.path.join(self.dir, "s")
        self.env = dict(os.environ, HOME=home, TERM="xterm-256color")
        self.env.pop("TMUX", None)
        self.tmux("-f", "/dev/null", "new-session", "-d", "-s", "b", "-x", "160", "-y", "48", "-c", home, command)
        self.tmux("set-option", "-g", "status", "off")

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket] + list(args), env=self.env, check=True,
                              capture_output=True).stdout.decode(errors="replace")

    def capture(self):
        return self.tmux("capture-pane", "-p", "-t", "b")

    def wait(self, condition, timeout=30, step=0.002):
        deadline = time.perf_counter() + timeout
        while time.perf_counter() < deadline:
            if condition():
                return time.perf_counter()
            time.sleep(step)
        raise RuntimeError("timed out; screen:\n" + self.capture())

    def paste(self, path):
        self.tmux("load-buffer", "-b", "p", path)
        start = time.perf_counter()
        self.tmux("paste-buffer", "-p", "-b", "p", "-t", "b")
        return start

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], env=self.env, capture_output=True)
        shutil.rmtree(self.dir, ignore_errors=True)


def write_home(home):
    with open(os.path.join(home, ".bashrc"), "w") as f:
        f.write("PS1='$ '\n")


def tmux_cat(program, text, home):
    """Seconds from the paste until `cat > FILE` stored it all."""
    out = os.path.join(home, "out.txt")
    if os.path.exists(out):
        os.unlink(out)
    buffer = os.path.join(home, "buffer")
    with open(buffer, "wb") as f:
        f.write(text)
    command = "bash --norc --noprofile" if program is None else program + " --tty"
    t = Tmux("env PS1='$ ' " + command, home)
    try:
        # The prompt "$ ", which a capture shows without its blank.
        t.wait(lambda: any(line.rstrip().endswith("$") for line in t.capture().split("\n")))
        t.tmux("send-keys", "-t", "b", "-l", "cat > " + out)
        t.tmux("send-keys", "-t", "b", "Enter")
        t.wait(lambda: os.path.exists(out))
        time.sleep(0.3)  # cat reads its terminal; bash has left its line editor
        start = t.paste(buffer)
        seen = t.wait(lambda: os.path.getsize(out) >= len(text), timeout=120, step=0.001)
        with open(out, "rb") as f:
            if f.read() != text:
                raise RuntimeError("cat stored other bytes")
        t.tmux("send-keys", "-t", "b", "C-d")
        return seen - start
    finally:
        t.close()


def tmux_file(program, text, home):
    """Seconds from the paste into a file pane in insert mode until its last
    line shows on the screen."""
    with open(os.path.join(home, "paste.txt"), "w") as f:
        f.write("first\n")
    buffer = os.path.join(home, "buffer")
    with open(buffer, "wb") as f:
        f.write(text)
    t = Tmux(program, home)
    try:
        def listed():
            for row, line in enumerate(t.capture().split("\n")):
                col = line.find("paste.txt", 80)
                if col >= 0:
                    return row, col
            return None
        t.wait(lambda: listed() is not None)
        row, col = listed()
        click = "\x1b[<2;%d;%dM\x1b[<2;%d;%dm" % (col + 2, row + 1, col + 2, row + 1)
        t.tmux("send-keys", "-t", "b", "-H", *["%02x" % b for b in click.encode()])
        t.wait(lambda: "   1 first" in t.capture())
        t.tmux("send-keys", "-t", "b", "i")
        t.wait(lambda: ("in " + home + "/paste.txt")[:50] in t.capture())
        start = t.paste(buffer)
        seen = t.wait(lambda: "END-OF-PASTE" in t.capture(), timeout=120, step=0.001)
        return seen - start
    finally:
        t.close()


def tmux_main(args):
    text = paste_lines(args.bytes)
    cases = [("cat, plain tmux pane", lambda home: tmux_cat(None, text, home))]
    for p in args.programs:
        program = os.path.abspath(p)
        cases.append(("cat, tty mode: " + p, lambda home, program=program: tmux_cat(program, text, home)))
        cases.append(("file pane: " + p, lambda home, program=program: tmux_file(program, text, home)))
    times = {name: [] for name, _ in cases}
    with tempfile.TemporaryDirectory(prefix="tolvik-paste-") as home:
        write_home(home)
        for _ in range(args.rounds):
            for name, run in cases:
                times[name].append(run(home))
    print("%d bytes, %d lines, %d tabs" % (len(text), text.count(b"\n"), text.count(b"\t")))
    print("%-60s %10s %s" % ("case", "median s", "runs"))
    for name, _ in cases:
        print("%-60s %10.3f %s" % (name, statistics.median(times[name]), " ".join("%.3f" % t for t in times[name])))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("programs", nargs="+")
    parser.add_argument("--bytes", type=int, default=20000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("--mode", choices=["tmux", "pty"], default="tmux")
    args = parser.parse_args()
    if args.mode == "tmux":
        tmux_main(args)
        return
    text = paste_text(args.bytes)
    times = {p: [] for p in args.programs}
    with tempfile.TemporaryDirectory(prefix="tolvik-paste-") as home:
        for _ in range(args.rounds):
            for p in args.programs:
                times[p].append(run_once(os.path.abspath(p), text, home, args.timeout))
    print("%-40s %10s %s" % ("program", "median s", "runs"))
    for p in args.programs:
        print("%-40s %10.3f %s" % (p, statistics.median(times[p]), " ".join("%.3f" % t for t in times[p])))


if __name__ == "__main__":
    main()
