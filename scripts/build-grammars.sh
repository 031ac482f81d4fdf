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
# waiting on the registry). When a run fails, its entries are fetched one by
# one to name the lockfile entry at fault with npm's own error lines (a
# proxy's refusal, a TLS interception, a version gone from the registry).
fetch() { # dir spec...
  local dir="$1"
  shift
  mkdir -p "$dir"
  # --ignore-scripts: a fetched package never runs code here.
  (cd "$dir" && npm pack --ignore-scripts --loglevel=error "$@" >/dev/null 2>"$dir.err")
}
start=$(date +%s)
log "fetching $(wc -l <<< "$rows") grammars from the npm registry"
batch=()
i=0
while read -r lang pkg version _rest; do
  [[ "$lang" =~ ^[a-z_]+$ ]] || die "bad language name in lockfile: $lang"
  batch[i % 4]+=" $pkg@$version"
  i=$((i + 1))
done <<< "$rows"
pids=()
for n in "${!batch[@]}"; do
  # shellcheck disable=SC2086 # specs hold no spaces (name@version)
  fetch "$work/tgz/$n" ${batch[n]} &
  pids[n]=$!
done
failed=()
for n in "${!pids[@]}"; do wait "${pids[n]}" || failed+=("$n"); done
i=0
while read -r lang pkg version _rest; do
  n=$((i % 4))
  i=$((i + 1))
  [[ " ${failed[*]} " == *" $n "* ]] || continue
  fetch "$work/tgz/one-$lang" "$pkg@$version" && continue
  line="$(grep -n -E "^[[:space:]]*$lang[[:space:]]" "$lock" | head -n 1 | cut -d: -f1)"
  why="$(grep -E '^npm (ERR!|error)' "$work/tgz/one-$lang.err" | grep -v 'complete log of this run' | head -n 8)" || true
  [ -n "$why" ] || why="$(tail -n 5 "$work/tgz/one-$lang.err")"
  die "$lang: npm pack $pkg@$version failed (lockfile $lock, line ${line:-?}, entry '$lang'):
$why"
done <<< "$rows"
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
