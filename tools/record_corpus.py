#!/usr/bin/env python3
"""record_corpus.py - record the ingest corpus (bench/data/corpus/).

    record_corpus.py [NAME...]

For every NAME-ROWSxCOLS.keys in bench/data/corpus (or the names given),
types its keys into bash in a pty of that size, as record_pty.py does, and
writes the bytes read to NAME-ROWSxCOLS.vt beside it. The scratch directory
holds record_pty.py's files, one of this project's source files as
src/print.cpp (what vim, less and nano page through) and repo, a link to
this project's git repository (git log). Needs the recorded programs (vim,
less, man, htop, top, mc, nano, dialog, git); the recordings are kept, so
nothing else ever does.
"""
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import record_pty  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "bench", "data", "corpus")


def make_corpus_files():
    record_pty.make_files()
    shutil.copy(os.path.join(ROOT, "src", "emulation", "terminal_print.cpp"),
                os.path.join(record_pty.WORK, "src", "print.cpp"))
    os.symlink(ROOT, os.path.join(record_pty.WORK, "repo"))


def main():
    names = sys.argv[1:] or sorted(f[:-5] for f in os.listdir(CORPUS) if f.endswith(".keys"))
    env = dict(record_pty.ENV)
    env["MANPAGER"] = "less"
    env["MANWIDTH"] = ""
    for name in names:
        m = re.search(r"-(\d+)x(\d+)$", name)
        if not m:
            sys.exit("record_corpus.py: %s: no ROWSxCOLS in the name" % name)
        make_corpus_files()
        out = os.path.join(CORPUS, name + ".vt")
        record_pty.record(out, os.path.join(CORPUS, name + ".keys"), int(m.group(1)), int(m.group(2)), env)
        print("%s: %d bytes" % (name, os.path.getsize(out)))


if __name__ == "__main__":
    main()
