#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy on the C++ files a change touches, and fails
# listing its findings.
#   scripts/tidy.sh [BASE]   the files changed from the commit BASE to the work tree; without
#                            BASE, from where the branch left main, or on main itself (or a
#                            detached HEAD on main) from the first parent of HEAD (what the last
#                            commit or merge brought in)
#   scripts/tidy.sh --all [FOLDER...]
#                            every file, or every file under the folders given (the whole tree
#                            takes half an hour and more on two cores)
# Folders in `excluded` are neither checked nor counted when one of their headers is included
# elsewhere: they are not clean yet. Remove a folder from the list once it is.
# A changed header is checked through its own .cpp, else through one file that includes it.
# The compile commands come from build/tidy, configured here without unity batches and the
# precompiled header, so each file is analysed on its own with its own includes.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="${VUSK_TIDY_BUILD:-build/tidy}"
tool="${CLANG_TIDY:-clang-tidy}"
jobs="${JOBS:-$(nproc)}"
excluded=""

if ! command -v "$tool" >/dev/null 2>&1; then
  echo "tidy: $tool not found (scripts/setup.sh installs it)" >&2
  exit 2
fi

all=""
base=""
folders=""
case "${1:-}" in
  --all)
    all=1
    shift
    folders="$*"
    ;;
  "") base="$(bash scripts/change_base.sh)" ;;
  *) base="$1" ;;
esac

db="$build/compile_commands.json"
configure() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVUSK_UNITY=OFF -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON \
    -DVUSK_TESTS=ON -DVUSK_BENCH=ON >"$build.configure.log" 2>&1 || {
    cat "$build.configure.log" >&2
    exit 2
  }
}
mkdir -p "$(dirname "$build")"
[ -f "$db" ] || configure
listed() { python3 -c 'import json,sys; print("\n".join(sorted({e["file"] for e in json.load(open(sys.argv[1]))})))' "$db"; }

if [ -n "$all" ]; then
  files="$(listed | grep -v "^$root/$build/" || true)"
  if [ -n "$folders" ]; then
    files="$(for d in $folders; do grep "^$root/${d%/}/" <<<"$files" || true; done | sort -u)"
  fi
else
  changed="$(git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.h'; git ls-files --others --exclude-standard -- '*.cpp' '*.h')"
  if [ -z "$changed" ]; then
    echo "tidy: no C++ file changed from $(git rev-parse --short "$base")"
    exit 0
  fi
  # A new file is in the compile commands only once cmake has globbed again.
  known="$(listed)"
  for f in $changed; do
    case "$f" in *.cpp) grep -qxF "$root/$f" <<<"$known" || { configure; known="$(listed)"; break; } ;; esac
  done
  files="$(for f in $changed; do
    case "$f" in
      *.cpp) grep -xF "$root/$f" <<<"$known" || true ;;
      *.h)
        stem="$root/${f%.h}"
        if grep -qxF "$stem.cpp" <<<"$known"; then
          echo "$stem.cpp"
        elif grep -qxF "${stem}_test.cpp" <<<"$known"; then
          echo "${stem}_test.cpp"
        else
          grep -lF "\"$f\"" $(grep -v "^$root/$build/" <<<"$known") 2>/dev/null | head -n 1 || true
        fi
        ;;
    esac
  done | sort -u)"
fi
for d in $excluded; do
  files="$(grep -v "^$root/$d/" <<<"$files" || true)"
done
if [ -z "$files" ]; then
  echo "tidy: no changed file is compiled outside the excluded folders ($excluded)"
  exit 0
fi

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
count="$(wc -l <<<"$files")"
echo "tidy: $count file(s), $jobs at a time"
start=$SECONDS
# Findings in our own headers count too, wherever they are included from.
filter="^$root/(app|bench|client|e2e|engine|fuzz|net|pkg|restapi|service|test)/"
tr '\n' '\0' <<<"$files" | xargs -0 -P "$jobs" -n 1 sh -c '
  "$0" -p "$1" --quiet --header-filter="$2" "$4" >"$3/$(printf %s "$4" | tr / _).log" 2>&1 || true' \
  "$tool" "$build" "$filter" "$out"

# Compile errors are the compiler build's to catch: clang 14 lacks some C++20 parts that g++ has
# (lambdas capturing structured bindings), and the rest of such a file is still analysed.
findings="$(cat "$out"/*.log | grep -E '^/.*:[0-9]+:[0-9]+: (warning|error): .*\[[^]]+\]$' |
  grep -v '\[clang-diagnostic-error\]$' | sed "s|^$root/||" |
  { if [ -n "$excluded" ]; then grep -vE "^(${excluded// /|})/"; else cat; fi; } | sort -u || true)"
echo "tidy: $((SECONDS - start)) s"
if [ -n "$findings" ]; then
  echo "$findings"
  echo "tidy: $(wc -l <<<"$findings") finding(s); mend them, or say on the line why one is wrong: // NOLINT(check): why" >&2
  exit 1
fi
echo "tidy: clean"
