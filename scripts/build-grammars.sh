#!/usr/bin/env bash
# Fetches the tree-sitter grammars pinned in scripts/grammars.lock from the
# npm registry and compiles them into one static library with their highlight
# queries, cached outside the checkout so that a warm build costs seconds.
#
#   build-grammars.sh [--lock FILE] [--cache DIR] [--jobs N]
#
# Prints the directory holding lib/libtolvik_grammars.a as its last line on
# standard output; everything else goes to standard error. The directory is
# <cache>/<key>, the key being a hash of the lockfile and of this script, so
# a changed pin or a changed compile step builds anew and never mixes with an
# older result. Downloads are tarballs only (`npm pack`, no install scripts
# run), each checked against the lockfile's integrity before it is unpacked.
# Environment: CC (default cc), CXX (default c++), for scanners in C++.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
lock="$here/grammars.lock"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/tolvik/grammars"
jobs="$(nproc 2>/dev/null || echo 2)"
[ "$jobs" -gt 4 ] && jobs=4
while [ $# -gt 0 ]; do
  case "$1" in
    --lock) lock="$2"; shift 2 ;;
    --cache) cache="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    *) echo "build-grammars: unknown argument: $1" >&2; exit 2 ;;
  esac
done
cc="${CC:-cc}"
cxx="${CXX:-c++}"

log() { echo "build-grammars: $*" >&2; }
die() { log "$*"; exit 1; }

key="$(cat "$lock" "$0" | sha256sum | cut -c1-16)"
out="$cache/$key"
if [ -f "$out/ok" ]; then
  echo "$out"
  exit 0
fi

command -v npm >/dev/null || die "npm not found (scripts/install-deps.sh installs it)"
command -v node >/dev/null || die "node not found (scripts/install-deps.sh installs it)"
mkdir -p "$cache"
work="$(mktemp -d "$cache/.build-$key.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tgz" "$work/src" "$work/obj" "$work/result/lib" "$work/result/queries"

# The lock's rows without comments and blank lines.
rows="$(grep -v '^[[:space:]]*#' "$lock" | grep -v '^[[:space:]]*$')"

# sha512 of a file in the registry's integrity notation.
integrity_of() {
  node -e 'const c=require("crypto"),f=require("fs");
    process.stdout.write("sha512-"+c.createHash("sha512").update(f.readFileSync(process.argv[1])).digest("base64"))' "$1"
}

# The tarballs are fetched by four npm runs side by side, each given a
# quarter of the lock (a run costs a node start, and most of a fetch is
# waiting on the registry). Each tarball is reported as it lands. A fetch
# that brings no tarball for $stall seconds is given up, naming the entries
# still on their way. When a run fails, its missing entries are fetched one
# by one to name the lockfile entry at fault with npm's own error lines (a
# proxy's refusal, a TLS interception, a version gone from the registry).
stall="${TOLVIK_FETCH_STALL:-120}"
[[ "$stall" =~ ^[1-9][0-9]*$ ]] || die "TOLVIK_FETCH_STALL must be a whole number of seconds, not '$stall'"
# npm retries a failed request with waits of up to a minute; a short second
# try is kept for a dropped connection, and a refusal shows at once.
npm_flags=(--ignore-scripts --loglevel=error --fetch-retries=1 --fetch-retry-mintimeout=2000
  --fetch-retry-maxtimeout=5000)
# --ignore-scripts: a fetched package never runs code here. Run in a
# subshell, which becomes npm (so that its pid is npm's own), after the
# command prefix in `limit`.
limit=()
fetch() { # dir spec...
  local dir="$1"
  shift
  mkdir -p "$dir"
  cd "$dir" && exec "${limit[@]}" npm pack "${npm_flags[@]}" "$@" >/dev/null 2>"$dir.err"
}
proxy_hint="behind a proxy that intercepts TLS (npm then names a certificate), give npm the proxy's
certificate: NODE_EXTRA_CA_CERTS=/path/ca.pem (every user sets it; su - drops it) or
npm config set cafile /path/ca.pem; see README.md, Commands: \"Behind a proxy that intercepts TLS\""
entry_of() { # lang: where the lockfile names it
  local line
  line="$(grep -n -E "^[[:space:]]*$1[[:space:]]" "$lock" | head -n 1 | cut -d: -f1)"
  echo "lockfile $lock, line ${line:-?}, entry '$1'"
}
langs=()
specs=()
tarballs=()
while read -r lang pkg version _rest; do
  [[ "$lang" =~ ^[a-z_]+$ ]] || die "bad language name in lockfile: $lang"
  name="${pkg#@}"
  langs+=("$lang")
  specs+=("$pkg@$version")
  tarballs+=("${name//\//-}-$version.tgz")
done <<< "$rows"
total=${#langs[@]}
present=""
look() { present=$'\n'"$(find "$work/tgz" -mindepth 2 -maxdepth 2 -name '*.tgz' -printf '%f\n')"$'\n'; }
has_tarball() { [[ "$present" == *$'\n'"${tarballs[$1]}"$'\n'* ]]; }
start=$(date +%s)
log "fetching $total grammars from the npm registry"
batch=()
for i in "${!langs[@]}"; do batch[i % 4]+=" ${specs[i]}"; done
pids=()
for n in "${!batch[@]}"; do
  # shellcheck disable=SC2086 # specs hold no spaces (name@version)
  (fetch "$work/tgz/$n" ${batch[n]}) &
  pids[n]=$!
done
# Reports what landed, every second, until the runs end or stall.
reported=()
arrived=0
last_arrival=$SECONDS
next_note=30
while :; do
  alive=0
  for n in "${!pids[@]}"; do kill -0 "${pids[n]}" 2>/dev/null && alive=1; done
  look
  for i in "${!langs[@]}"; do
    [ -z "${reported[i]:-}" ] && has_tarball "$i" || continue
    reported[i]=1
    arrived=$((arrived + 1))
    last_arrival=$SECONDS
    next_note=30
    log "fetched ${langs[i]} ($arrived of $total)"
  done
  [ "$alive" -eq 1 ] || break
  quiet=$((SECONDS - last_arrival))
  if [ "$quiet" -ge "$next_note" ] && [ "$quiet" -lt "$stall" ]; then
    log "waiting on the registry: $arrived of $total fetched, none for $quiet s (giving up at $stall s)"
    next_note=$((next_note + 30))
  fi
  if [ "$quiet" -ge "$stall" ]; then
    waiting=()
    for n in "${!pids[@]}"; do
      kill -0 "${pids[n]}" 2>/dev/null || continue
      kill "${pids[n]}" 2>/dev/null || true
      # A run fetches its specs in order: its first missing one is the one it waits on.
      for ((i = n; i < total; i += 4)); do
        [ -n "${reported[i]:-}" ] && continue
        waiting+=("${specs[i]} ($(entry_of "${langs[i]}"))")
        break
      done
    done
    wait 2>/dev/null || true
    die "gave up: no grammar arrived for $stall s ($arrived of $total fetched), still waiting on:
$(printf '  %s\n' "${waiting[@]}")
check that the registry answers (npm ping) and npm's proxy settings;
$proxy_hint
TOLVIK_FETCH_STALL=SECONDS waits longer."
  fi
  sleep 1
done
failed=()
for n in "${!pids[@]}"; do wait "${pids[n]}" || failed+=("$n"); done
look
for i in "${!langs[@]}"; do
  [[ " ${failed[*]} " == *" $((i % 4)) "* ]] && ! has_tarball "$i" || continue
  lang="${langs[i]}"
  if (limit=(timeout "$stall") && fetch "$work/tgz/one-$lang" "${specs[i]}"); then
    arrived=$((arrived + 1))
    log "fetched $lang ($arrived of $total)"
    continue
  fi
  why="$(grep -E '^npm (ERR!|error)' "$work/tgz/one-$lang.err" | grep -v 'complete log of this run' | head -n 8)" || true
  [ -n "$why" ] || why="$(tail -n 5 "$work/tgz/one-$lang.err")"
  [ -n "$why" ] || why="no answer in $stall s"
  die "$lang: npm pack ${specs[i]} failed ($(entry_of "$lang")):
$why
$proxy_hint"
done
while read -r lang pkg version integrity folder _prefix; do
  [[ "$folder" != *..* ]] || die "$lang: bad grammar folder: $folder"
  name="${pkg#@}"
  tgz="$(find "$work/tgz" -mindepth 2 -maxdepth 2 -name "${name//\//-}-$version.tgz" | head -n 1)"
  [ -n "$tgz" ] || die "$lang: npm pack left no tarball"
  got="$(integrity_of "$tgz")"
  [ "$got" = "$integrity" ] || die "$lang: integrity mismatch for $pkg@$version: expected $integrity, got $got"
  mkdir -p "$work/src/$lang"
  # Only sources and queries: prebuilt binaries and bindings are never needed.
  tar -xzf "$tgz" -C "$work/src/$lang" --no-same-owner --no-same-permissions \
    --exclude='package/prebuilds' --exclude='package/bindings' --exclude='*.wasm' --exclude='*.node' ||
    die "$lang: cannot unpack $tgz"
  rm -f "$tgz"
  gsrc="$work/src/$lang/package/$folder/src"
  [ -f "$gsrc/parser.c" ] || die "$lang: no $folder/src/parser.c in $pkg@$version"
  abi="$(sed -n 's/^#define LANGUAGE_VERSION \([0-9][0-9]*\).*/\1/p' "$gsrc/parser.c" | head -n 1)"
  # The Debian runtime loads ABI 13 and 14 only; a newer parser would be
  # refused at run time and leave every file of the language plain.
  if [ -z "$abi" ] || [ "$abi" -lt 13 ] || [ "$abi" -gt 14 ]; then
    die "$lang: $pkg@$version has parser ABI ${abi:-unknown}; the runtime loads 13-14: pin an older version"
  fi
  [ -f "$work/src/$lang/package/queries/highlights.scm" ] || die "$lang: $pkg@$version has no queries/highlights.scm"
done <<< "$rows"
fetched=$(date +%s)
log "fetched $(wc -l <<< "$rows") grammars in $((fetched - start)) s"

# Queries: one per language, cpp's being c's followed by its own; embedded as
# byte arrays so that the program carries them.
queries_c="$work/obj/queries.c"
{
  echo "/* Generated by build-grammars.sh: the grammars' highlight queries. */"
  while read -r lang pkg version integrity folder prefix; do
    q="$work/result/queries/$lang.scm"
    : > "$q"
    if [ "$prefix" != "-" ]; then
      cat "$work/src/$prefix/package/queries/highlights.scm" >> "$q"
      echo >> "$q"
    fi
    cat "$work/src/$lang/package/queries/highlights.scm" >> "$q"
    size=$(stat -c %s "$q")
    echo "const unsigned tolvik_query_${lang}_size = ${size}u;"
    echo "const char tolvik_query_${lang}[] = {"
    od -An -v -tx1 "$q" | sed -e 's/ \([0-9a-f][0-9a-f]\)/0x\1,/g'
    echo "0x00};"
  done <<< "$rows"
} > "$queries_c"

# Compile jobs, largest parsers first so that the long ones start early.
jobs_file="$work/jobs"
: > "$jobs_file"
while read -r lang pkg version integrity folder _prefix; do
  gsrc="$work/src/$lang/package/$folder/src"
  for f in "$gsrc/parser.c" "$gsrc/scanner.c" "$gsrc/scanner.cc"; do
    [ -f "$f" ] || continue
    printf '%s %s %s\n' "$(stat -c %s "$f")" "$lang" "$f" >> "$jobs_file"
  done
done <<< "$rows"
printf '0 queries %s\n' "$queries_c" >> "$jobs_file"
export cc cxx work
log "compiling $total grammars with $jobs jobs"
compile_one() {
  local lang="$1" f="$2" base obj
  base="$(basename "$f")"
  obj="$work/obj/${lang}_${base%.*}.o"
  # Third-party code: no project warnings, no sanitizers, always optimized.
  case "$f" in
    *.cc) $cxx -O2 -fPIC -w -I"$(dirname "$f")" -c "$f" -o "$obj" ;;
    *) $cc -O2 -std=gnu11 -fPIC -w -I"$(dirname "$f")" -c "$f" -o "$obj" ;;
  esac
}
export -f compile_one
sort -rn "$jobs_file" | cut -d' ' -f2- | xargs -P "$jobs" -L 1 bash -c 'compile_one "$0" "$1"' ||
  die "compiling the grammars failed"
ar rcs "$work/result/lib/libtolvik_grammars.a" "$work"/obj/*.o
cp "$lock" "$work/result/grammars.lock"
touch "$work/result/ok"
log "compiled in $(($(date +%s) - fetched)) s with $jobs jobs"

# Another build may have finished the same key meanwhile: keep the first.
if ! mv -T "$work/result" "$out" 2>/dev/null; then
  [ -f "$out/ok" ] || die "cannot create $out"
fi
echo "$out"
