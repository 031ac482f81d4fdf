#!/usr/bin/env bash
# The recorded corpus side by side: tolvik (ingest) and the peer emulators
# (vterm_ingest, tsm_ingest, when built) on every recording, each repeated to
# BYTES, each at its own size (from its name). Runs are interleaved: every
# round runs each program once on each recording, the rounds repeat ROUNDS
# times, and the table gives the median MB/s, tolvik / best peer per
# recording and the geometric mean of those ratios.
#
#   bench/corpus.sh BUILD_DIR [-c CORE] [-r BYTES] [-k ROUNDS] [FILE...]
#
# BUILD_DIR is a Release build with the benchmarks; CORE pins every run to
# one processor (taskset): by default the highest-numbered one this shell may
# run on (so `taskset -c 0,1 bench/corpus.sh ...` pins to 1), `-c none` for
# no pinning.
set -euo pipefail

build=${1:?usage: corpus.sh BUILD_DIR [-c CORE] [-r BYTES] [-k ROUNDS] [FILE...]}
shift
core=$(python3 -c 'import os; print(max(os.sched_getaffinity(0)))') bytes=8000000 rounds=5
while getopts "c:r:k:" o; do
  case $o in
    c) core=$OPTARG ;; r) bytes=$OPTARG ;; k) rounds=$OPTARG ;;
    *) exit 1 ;;
  esac
done
shift $((OPTIND - 1))
pin=(taskset -c "$core")
[ "$core" = none ] && pin=()
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  files=("$(dirname "$0")"/data/corpus/*.vt)
fi

progs=("$build/bench/ingest")
for p in vterm_ingest tsm_ingest; do
  [ -x "$build/bench/peers/$p" ] && progs+=("$build/bench/peers/$p")
done

out=$(mktemp)
trap 'rm -f "$out"' EXIT
for ((round = 0; round < rounds; round++)); do
  for f in "${files[@]}"; do
    for p in "${progs[@]}"; do
      rate=$("${pin[@]}" "$p" -r "$bytes" "$f" | sed -n 's/.*MB\/s=\([0-9.]*\).*/\1/p')
      echo "$(basename "$p") $(basename "$f" .vt) $rate" >> "$out"
    done
  done
done

python3 - "$out" "${progs[@]}" <<'PY'
import math, statistics, sys, os
rows = [l.split() for l in open(sys.argv[1])]
progs = [os.path.basename(p) for p in sys.argv[2:]]
names = []
rates = {}
for prog, name, rate in rows:
    if name not in names:
        names.append(name)
    rates.setdefault((prog, name), []).append(float(rate))
med = {k: statistics.median(v) for k, v in rates.items()}
head = ["recording"] + progs + ["tolvik / best peer"]
print("| " + " | ".join(head) + " |")
print("|" + " --- |" * len(head))
ratios = []
for n in names:
    cells = [n] + ["%.1f" % med[(p, n)] for p in progs]
    peers = [med[(p, n)] for p in progs[1:]]
    if peers:
        r = med[(progs[0], n)] / max(peers)
        ratios.append(r)
        cells.append("%.1f" % r)
    else:
        cells.append("-")
    print("| " + " | ".join(cells) + " |")
if ratios:
    g = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
    print("\ngeometric mean of tolvik / best peer: %.2f (lowest %.1f)" % (g, min(ratios)))
PY
