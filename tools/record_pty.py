#!/usr/bin/env python3
"""record_pty.py - record what a program writes into a 24x80 pseudo-terminal.

    record_pty.py [-g ROWSxCOLS] OUT SCRIPT

Runs bash (no rc files, prompt "$ ", fixed environment) in a new pty of 24
rows and 80 columns (or -g) inside the scratch directory /tmp/tolvik-golden,
types the keys of SCRIPT (one step per line: text with \\r, \\x1b, \\x06 ...
escapes; a line "wait" waits for the output to go quiet, a line "read N"
reads for N seconds, for programs that redraw on a timer) and writes every
byte read from the pty master to OUT. The scratch directory is made afresh with the
same files each time, so a recording can be repeated. The same steps typed
into a tmux pane of 80x24 give the reference screen (tests/emulation/data/).
"""
import os
import pty
import select
import shutil
import struct
import sys
import termios
import fcntl
import time

WORK = "/tmp/tolvik-golden"
ENV = {
    "PATH": "/usr/bin:/bin",
    "HOME": WORK,
    "TERM": "xterm-256color",
    "LANG": "C.UTF-8",
    "LC_ALL": "C.UTF-8",
    "PS1": "$ ",
    "LS_COLORS": "di=01;34:ln=01;36:ex=01;32:*.txt=00;33",
    "LESS": "",
    "LESSHISTFILE": "-",
}


def make_files():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK + "/docs")
    os.makedirs(WORK + "/src")
    with open(WORK + "/notes.txt", "w") as f:
        for i in range(1, 121):
            f.write("line %03d: the quick brown fox jumps over the lazy dog %s\n" % (i, "é" * (i % 5)))
    with open(WORK + "/run.sh", "w") as f:
        f.write("#!/bin/sh\necho run\n")
    os.chmod(WORK + "/run.sh", 0o755)
    os.symlink("notes.txt", WORK + "/link")
    with open(WORK + "/README", "w") as f:
        f.write("plain file\n")


def drain(fd, out, quiet=0.4, limit=5.0):
    end = time.time() + limit
    last = time.time()
    while time.time() < end:
        r, _, _ = select.select([fd], [], [], 0.05)
        if r:
            try:
                data = os.read(fd, 4096)
            except OSError:
                return False
            if not data:
                return False
            out.extend(data)
            last = time.time()
        elif time.time() - last > quiet:
            return True
    return True


def read_steps(path):
    return [l.rstrip("\n") for l in open(path) if l.rstrip("\n")]


def keys(step):
    return step.encode().decode("unicode_escape")


def read_for(fd, out, seconds):
    end = time.time() + seconds
    while time.time() < end:
        r, _, _ = select.select([fd], [], [], 0.05)
        if r:
            try:
                data = os.read(fd, 4096)
            except OSError:
                return
            if not data:
                return
            out.extend(data)


def record(out_path, script_path, rows=24, cols=80, env=None):
    steps = read_steps(script_path)
    pid, fd = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        os.chdir(WORK)
        os.execve("/bin/bash", ["bash", "--norc", "--noprofile", "-i"], env or ENV)
    out = bytearray()
    drain(fd, out)
    for step in steps:
        if step == "wait":
            drain(fd, out)
            continue
        if step.startswith("read "):
            read_for(fd, out, float(step[5:]))
            continue
        os.write(fd, keys(step).encode("latin-1"))
        drain(fd, out, quiet=0.3)
    drain(fd, out)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    with open(out_path, "wb") as f:
        f.write(out)


def main():
    args = sys.argv[1:]
    rows, cols = 24, 80
    if len(args) == 4 and args[0] == "-g":
        rows, cols = (int(v) for v in args[1].split("x"))
        args = args[2:]
    if len(args) != 2:
        sys.exit("usage: record_pty.py [-g ROWSxCOLS] OUT SCRIPT")
    make_files()
    record(args[0], args[1], rows, cols)


if __name__ == "__main__":
    main()
