#!/usr/bin/env python3
"""Whole-program throughput: the real program against tmux and bash alone.

Every contender runs on a pseudo-terminal whose other side only drains what
it writes, in 64 KiB reads, and answers nothing:

- the program (one `--tty` pane, a shell of its own);
- tmux with an attached client (a private server, no user configuration, the
  status line off), so it draws every change to a terminal like the program;
- bash alone, the floor: the same `cat` with no emulator between.

For every stream a `cat` of the file is typed into the shell and timed from
the Enter key to a marker the shell prints on a line of its own after it, as
it shows up in the drained output. Nothing is typed before the contender has
drawn its first frame and its shell has answered a first marker. The CPU
seconds are those the terminal process spends (the program; the tmux server
and client; none for bash alone), read from /proc before and after.

    bench/whole_program_bench.py --program build-rel/tolvik [--program OTHER]
                                 [--streams DIR | --bytes N] [--rounds K]

The streams come from the project's generator, tools/vtgen beside the
program's build (`cmake --build build-rel --target vtgen`), written to a
temporary directory at --bytes each (default 32 MiB), or are the *.vt files
of --streams DIR; `ls -lR /usr` is one more stream unless --no-ls. Rounds are
interleaved (every contender once per stream per round); the table gives
medians: MB/s and CPU seconds per contender, the first program's MB/s over
tmux's and over bash's, and tmux's CPU per byte over the program's.
"""

import argparse
import fcntl
import glob
import math
import os
import pty
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
COLS, ROWS = 200, 50  # the grid the generator writes for
READ_SIZE = 64 << 10
START_TIMEOUT_S = 30.0
STREAM_TIMEOUT_S = 600.0
LS_COMMAND = "ls -lR /usr 2>/dev/null"
# The marker's own colours: no stream draws exactly these, so a renderer that
# skips unchanged cells writes every marker cell again.
MARK_STYLE = r"\033[38;2;1;2;3;48;2;3;2;1m"


def marker(n):
    # Printed by printf from two pieces, so the echoed command line never
    # holds the joined marker; it starts on a new line, so it never wraps
    # behind a stream that leaves the cursor mid-row.
    return ("BENCH%dEND" % n).encode(), "printf '\\n%s%%sEND\\033[m\\n' BENCH%d" % (MARK_STYLE, n)


def cpu_seconds(pids):
    total = 0.0
    tick = os.sysconf("SC_CLK_TCK")
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += (int(fields[11]) + int(fields[12])) / tick  # utime, stime
    return total


class Pty:
    """A child on a pseudo-terminal of the bench grid whose output is read
    and thrown away as fast as it comes, watched for one pattern at a time."""

    def __init__(self, argv, env, rows, cols):
        pid, fd = pty.fork()
        if pid == 0:
            try:
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
                os.execvpe(argv[0], argv, env)
            finally:
                os._exit(127)
        self.pid, self.fd = pid, fd
        self.closed = False

    def write(self, data):
        while data:
            n = os.write(self.fd, data)
            data = data[n:]

    def wait_for(self, want, timeout):
        """Drains until `want` appears; the time it was read, or None on a
        timeout or the end of the output."""
        deadline = time.perf_counter() + timeout
        tail = b""
        while not self.closed:
            left = deadline - time.perf_counter()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                continue
            try:
                chunk = os.read(self.fd, READ_SIZE)
            except OSError:
                chunk = b""
            if not chunk:
                self.closed = True
                return None
            window = tail + chunk
            if want in window:
                return time.perf_counter()
            tail = window[-len(want):]
        return None

    def stop(self, keys=b""):
        try:
            if keys:
                self.write(keys)
        except OSError:
            pass
        deadline = time.time() + 5
        while time.time() < deadline:
            self.wait_for(b"\0never\0", 0.05)
            done, _ = os.waitpid(self.pid, os.WNOHANG)
            if done:
                break
        else:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        os.close(self.fd)


class Contender:
    """One terminal on its drained pty; `first_frame` is output it writes
    once it has taken over the terminal."""

    name = ""

    def start(self):
        raise NotImplementedError

    def cpu_pids(self):
        return []

    def ready(self, first_frame):
        if first_frame and self.tty.wait_for(first_frame, START_TIMEOUT_S) is None:
            raise RuntimeError("%s drew no first frame" % self.name)
        # The shell may still be starting: ask again until it answers.
        for attempt in range(int(START_TIMEOUT_S)):
            want, command = marker(1000 + attempt)
            self.tty.write((command + "\r").encode())
            if self.tty.wait_for(want, 1.0) is not None:
                return
        raise RuntimeError("the shell of %s did not start" % self.name)

    def run(self, command, n):
        want, mark = marker(n)
        self.tty.write(("%s; %s" % (command, mark)).encode())
        cpu = cpu_seconds(self.cpu_pids())
        start = time.perf_counter()
        self.tty.write(b"\r")
        seen = self.tty.wait_for(want, STREAM_TIMEOUT_S)
        if seen is None:
            raise RuntimeError("%s: no marker after %s" % (self.name, command))
        return seen - start, cpu_seconds(self.cpu_pids()) - cpu


class Program(Contender):
    def __init__(self, path, env):
        self.path, self.env = path, env
        self.name = path

    def start(self):
        # Two columns of gutter, the tag row and the top bar around the grid.
        self.tty = Pty([self.path, "--tty"], self.env, ROWS + 2, COLS + 2)
        self.ready(b"NextColor")

    def cpu_pids(self):
        return [self.tty.pid]

    def stop(self):
        self.tty.stop(b"\x03")  # Ctrl-c quits from every mode


class Tmux(Contender):
    name = "tmux"

    def __init__(self, env):
        self.env = dict(env)
        self.env.pop("TMUX", None)
        self.server = "tolvik-bench-%d" % os.getpid()

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.server, "-f", "/dev/null", *args], env=self.env,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout

    def start(self):
        self.tty = Pty(["tmux", "-L", self.server, "-f", "/dev/null", "new-session", "-s", "bench",
                        "bash --norc --noprofile", ";", "set-option", "-g", "status", "off"],
                       self.env, ROWS, COLS)
        self.ready(None)
        self.server_pid = int(self.tmux("display-message", "-p", "#{pid}").strip() or 0)

    def cpu_pids(self):
        return [self.tty.pid, self.server_pid]

    def run(self, command, n):
        result = super().run(command, n)
        self.tmux("clear-history", "-t", "bench")
        return result

    def stop(self):
        self.tmux("kill-server")
        self.tty.stop()


class Bash(Contender):
    name = "bash"

    def __init__(self, env):
        self.env = env

    def start(self):
        self.tty = Pty(["bash", "--norc", "--noprofile"], self.env, ROWS, COLS)
        self.ready(None)

    def stop(self):
        self.tty.stop(b"exit\r")


def make_streams(args, scratch):
    if args.streams:
        return sorted(glob.glob(os.path.join(args.streams, "*.vt")))
    vtgen = args.vtgen or os.path.join(os.path.dirname(os.path.abspath(args.program[0])), "tools", "vtgen")
    if not os.access(vtgen, os.X_OK):
        sys.exit("no generator at %s (cmake --build BUILD --target vtgen, or --streams DIR)" % vtgen)
    out = os.path.join(scratch, "streams")
    os.mkdir(out)
    subprocess.run([vtgen, "-g", "%dx%d" % (ROWS, COLS), "-b", str(args.bytes), "-o", out], check=True,
                   stdout=subprocess.DEVNULL)
    return sorted(glob.glob(os.path.join(out, "*.vt")))


def geomean(values):
    values = [v for v in values if v > 0]
    return math.exp(sum(math.log(v) for v in values) / len(values)) if values else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", action="append", help="the program (repeat to compare builds)")
    parser.add_argument("--streams", help="directory of *.vt streams instead of generated ones")
    parser.add_argument("--vtgen", help="the generator (default: tools/vtgen beside the first program)")
    parser.add_argument("--bytes", type=int, default=32 << 20, help="bytes per generated stream")
    parser.add_argument("--rounds", type=int, default=1, help="interleaved rounds (medians are shown)")
    parser.add_argument("--no-ls", action="store_true", help="leave out the `ls -lR /usr` stream")
    args = parser.parse_args()
    if not args.program:
        args.program = [os.path.join(ROOT, "build-rel", "tolvik")]
    for p in args.program:
        if not os.access(p, os.X_OK):
            sys.exit("no program at %s (build the Release tree first)" % p)
    if shutil.which("tmux") is None:
        sys.exit("tmux is not installed")

    with tempfile.TemporaryDirectory(prefix="tolvik-bench-") as scratch:
        home = os.path.join(scratch, "home")
        os.mkdir(home)
        env = dict(os.environ, HOME=home, TERM="xterm-256color", PS1="$ ")
        jobs = [(os.path.basename(p), "cat %s" % p, os.path.getsize(p))
                for p in (os.path.abspath(s) for s in make_streams(args, scratch))]
        if not args.no_ls:
            size = len(subprocess.run(LS_COMMAND, shell=True, stdout=subprocess.PIPE).stdout)
            jobs.append(("ls -lR /usr", LS_COMMAND, size))
        if not jobs:
            sys.exit("no streams")
        contenders = [Program(os.path.abspath(p), env) for p in args.program] + [Tmux(env), Bash(env)]
        names = [c.name for c in contenders]
        times = {}
        n = 0
        for _ in range(args.rounds):
            for c in contenders:
                c.start()
                try:
                    for job, command, _size in jobs:
                        n += 1
                        times.setdefault((c.name, job), []).append(c.run(command, n))
                finally:
                    c.stop()

    def med(name, job, i):
        return statistics.median(t[i] for t in times[(name, job)])

    # A program by its build directory and name: build-rel/tolvik.
    labels = [os.path.join(*nm.split(os.path.sep)[-2:]) for nm in names]
    head = ["stream", "MiB"] + ["%s MB/s" % l for l in labels] + ["%s CPU s" % l for l in labels[:-1]]
    head += ["/ tmux MB/s", "/ bash MB/s", "CPU per byte / tmux"]
    print("| " + " | ".join(head) + " |")
    print("|" + " ---: |" * len(head))
    ratios = {"tmux": [], "bash": [], "cpu": []}
    first = names[0]
    for job, _command, size in jobs:
        rate = {nm: size / med(nm, job, 0) / 1e6 for nm in names}
        cpu = {nm: med(nm, job, 1) for nm in names}
        r_tmux = rate[first] / rate["tmux"]
        r_bash = rate[first] / rate["bash"]
        r_cpu = cpu[first] / cpu["tmux"] if cpu["tmux"] > 0 else float("nan")
        ratios["tmux"].append(r_tmux)
        ratios["bash"].append(r_bash)
        ratios["cpu"].append(r_cpu)
        cells = [job, "%.1f" % (size / 2**20)] + ["%.1f" % rate[nm] for nm in names]
        cells += ["%.2f" % cpu[nm] for nm in names[:-1]] + ["%.2f" % r_tmux, "%.2f" % r_bash, "%.2f" % r_cpu]
        print("| " + " | ".join(cells) + " |")
    print("\ngeometric means of %s: %.2f of tmux's MB/s, %.2f of bash's, %.2f times tmux's CPU per byte"
          % (labels[0], geomean(ratios["tmux"]), geomean(ratios["bash"]),
             geomean([r for r in ratios["cpu"] if not math.isnan(r)])))


if __name__ == "__main__":
    main()
