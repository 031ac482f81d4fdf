#!/usr/bin/env python3
"""Whole-program throughput: the real program against tmux on the same streams.

The program runs on a pseudo-terminal whose other side only drains what it
renders (it answers no query), with one pane in tty mode; for every stream a
`cat` of the file is typed into that pane's shell and timed from the Enter
key to a marker the shell prints after it, as it shows up in the rendered
output. tmux runs the same streams in a private server (no user
configuration) in a detached pane of the same grid, timed from its Enter key
to the marker appearing in its pane. Both shells run with a plain HOME.

    bench/whole_program_bench.py --program build-release/tolvik --streams DIR

DIR holds the streams (*.vt), as the benchmark-data generator writes them;
without --streams the generator is run into a temporary directory when the
tree has it, else the small samples in bench/data are used (too short for
steady figures). Prints MB/s per stream for both and the ratio.
"""

import argparse
import glob
import os
import pty
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import fcntl
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
COLS, ROWS = 200, 50  # the grid the generator writes for
TIMEOUT_S = 600.0


def marker(n):
    # Printed by printf from two pieces, so the echoed command line never
    # holds the joined marker.
    return ("BENCH%dEND" % n).encode(), "printf 'BENCH%%sEND\\n' %d" % n


class Drain:
    """Reads the program's rendered output as fast as it comes, watching for
    one marker at a time; nothing is ever written back."""

    def __init__(self, fd):
        self.fd = fd
        self.lock = threading.Condition()
        self.want = None
        self.seen_at = None
        self.tail = b""
        self.closed = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while True:
            try:
                chunk = os.read(self.fd, 1 << 20)
            except OSError:
                chunk = b""
            now = time.perf_counter()
            with self.lock:
                if not chunk:
                    self.closed = True
                    self.lock.notify_all()
                    return
                if self.want is not None and self.seen_at is None:
                    window = self.tail + chunk
                    if self.want in window:
                        self.seen_at = now
                        self.lock.notify_all()
                    self.tail = window[-len(self.want):]

    def expect(self, want):
        with self.lock:
            self.want, self.seen_at, self.tail = want, None, b""

    def wait(self, timeout):
        deadline = time.perf_counter() + timeout
        with self.lock:
            while self.seen_at is None and not self.closed:
                left = deadline - time.perf_counter()
                if left <= 0:
                    break
                self.lock.wait(left)
            return self.seen_at


def run_program(program, streams, home):
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["HOME"] = home
        os.environ["TERM"] = "xterm-256color"
        # Two columns of gutter, the tag row and the top bar around the grid.
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS + 2, COLS + 2, 0, 0))
        os.execv(program, [program, "--tty"])
    drain = Drain(fd)
    results = {}
    try:
        want, command = marker(0)
        drain.expect(want)
        os.write(fd, (command + "\r").encode())
        if drain.wait(30) is None:
            raise RuntimeError("the program's shell did not start")
        for n, path in enumerate(streams, 1):
            want, command = marker(n)
            drain.expect(want)
            os.write(fd, ("cat %s; %s" % (path, command)).encode())
            start = time.perf_counter()
            os.write(fd, b"\r")
            seen = drain.wait(TIMEOUT_S)
            if seen is None:
                raise RuntimeError("no marker after %s" % path)
            results[path] = seen - start
    finally:
        os.write(fd, b"\x03")  # Ctrl-c quits from every mode
        deadline = time.time() + 5
        while time.time() < deadline:
            done, _ = os.waitpid(pid, os.WNOHANG)
            if done:
                break
            time.sleep(0.05)
        else:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
    return results


def run_tmux(streams, home):
    server = "tolvik-bench-%d" % os.getpid()
    env = dict(os.environ, HOME=home, TERM="xterm-256color")
    env.pop("TMUX", None)

    def tmux(*args, check=True):
        return subprocess.run(["tmux", "-L", server, "-f", "/dev/null", *args], env=env, check=check,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout

    def wait_for(want, timeout):
        deadline = time.perf_counter() + timeout
        while time.perf_counter() < deadline:
            if want in tmux("capture-pane", "-p", "-t", "bench"):
                return time.perf_counter()
            time.sleep(0.002)
        return None

    results = {}
    tmux("new-session", "-d", "-s", "bench", "-x", str(COLS), "-y", str(ROWS), "bash --norc --noprofile")
    try:
        want, command = marker(0)
        tmux("send-keys", "-t", "bench", command, "Enter")
        if wait_for(want, 30) is None:
            raise RuntimeError("the tmux shell did not start")
        for n, path in enumerate(streams, 1):
            want, command = marker(n)
            tmux("send-keys", "-t", "bench", "-l", "cat %s; %s" % (path, command))
            start = time.perf_counter()
            tmux("send-keys", "-t", "bench", "Enter")
            seen = wait_for(want, TIMEOUT_S)
            if seen is None:
                raise RuntimeError("no tmux marker after %s" % path)
            results[path] = seen - start
            tmux("clear-history", "-t", "bench")
    finally:
        tmux("kill-server", check=False)
    return results


def find_streams(args, scratch):
    if args.streams:
        return sorted(glob.glob(os.path.join(args.streams, "*.vt")))
    generators = glob.glob(os.path.join(ROOT, "**", "gen-vtdata.py"), recursive=True)
    if generators:
        out = os.path.join(scratch, "streams")
        subprocess.run([sys.executable, generators[0], "-o", out], check=True)
        return sorted(glob.glob(os.path.join(out, "*.vt")))
    print("no generator in the tree: the small samples in bench/data (figures are rough)")
    return sorted(glob.glob(os.path.join(HERE, "data", "*.vt")))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.path.join(ROOT, "build-release", "tolvik"))
    parser.add_argument("--streams", help="directory of *.vt streams")
    args = parser.parse_args()
    if not os.access(args.program, os.X_OK):
        sys.exit("no program at %s (build the Release tree first)" % args.program)
    if shutil.which("tmux") is None:
        sys.exit("tmux is not installed")
    with tempfile.TemporaryDirectory(prefix="tolvik-bench-") as scratch:
        streams = [os.path.abspath(p) for p in find_streams(args, scratch)]
        if not streams:
            sys.exit("no streams")
        home = os.path.join(scratch, "home")
        os.mkdir(home)
        ours = run_program(os.path.abspath(args.program), streams, home)
        theirs = run_tmux(streams, home)
    print("%-16s %10s %12s %12s %8s" % ("stream", "MiB", "tolvik MB/s", "tmux MB/s", "ratio"))
    for path in streams:
        size = os.path.getsize(path)
        a = size / ours[path] / 1e6
        b = size / theirs[path] / 1e6
        print("%-16s %10.2f %12.1f %12.1f %8.2f" % (os.path.basename(path), size / 2**20, a, b, a / b))


if __name__ == "__main__":
    main()
