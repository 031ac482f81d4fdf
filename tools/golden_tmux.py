#!/usr/bin/env python3
"""golden_tmux.py - the reference screen of a record_pty.py script in tmux.

    golden_tmux.py SCRIPT OUT

Types the same steps into the same bash, environment and files in a tmux
pane of 80x24 (a tmux server of this run's own, on a socket named after
its pid) and writes the pane as text
(capture-pane -p) followed by a line "cursor=X,Y" to OUT.
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import record_pty  # noqa: E402

# Two runs at once, or a server another run left, never share a socket.
SOCKET = "tolvik-golden-%d" % os.getpid()
# The longest a pane may keep changing before the run gives up: a script
# whose output never settles (a clock, a flood) must not hang the run.
QUIET_DEADLINE = 30.0


def tmux(*args):
    return subprocess.run(["tmux", "-L", SOCKET, "-f", "/dev/null", *args], check=True,
                          capture_output=True, text=True).stdout


def quiet(seconds=0.8, deadline=QUIET_DEADLINE):
    # The pane's content stops changing for `seconds`.
    end = time.monotonic() + deadline
    last = None
    while True:
        time.sleep(seconds)
        now = tmux("capture-pane", "-p", "-e")
        if now == last:
            return
        if time.monotonic() >= end:
            raise RuntimeError("the pane did not settle within %.0f s" % deadline)
        last = now


def main():
    script, out = sys.argv[1], sys.argv[2]
    record_pty.make_files()
    env = " ".join("%s='%s'" % kv for kv in record_pty.ENV.items())
    tmux("new-session", "-d", "-x", "80", "-y", "24",
         "cd %s && exec env -i %s /bin/bash --norc --noprofile -i" % (record_pty.WORK, env))
    try:
        quiet()
        for step in record_pty.read_steps(script):
            if step == "wait":
                quiet()
                continue
            tmux("send-keys", "-l", "--", record_pty.keys(step))
            quiet(0.5)
        quiet()
        text = tmux("capture-pane", "-p")
        cursor = tmux("display-message", "-p", "#{cursor_x},#{cursor_y}").strip()
    finally:
        subprocess.run(["tmux", "-L", SOCKET, "kill-server"], capture_output=True)
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    with open(out, "w") as f:
        for line in lines:
            f.write(line.rstrip(" ") + "\n")
        f.write("cursor=%s\n" % cursor)


if __name__ == "__main__":
    main()
