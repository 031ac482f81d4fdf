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

    bench/paste_bench.py --bytes 20000 --rounds 3 build-rel/tolvik /work/base/landed-rel/tolvik
"""

import argparse
import fcntl
import os
import pty
import signal
import statistics
import struct
import sys
import tempfile
import termios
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
        view = memoryview(text + b"\r\x04")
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("programs", nargs="+")
    parser.add_argument("--bytes", type=int, default=20000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=600)
    args = parser.parse_args()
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
