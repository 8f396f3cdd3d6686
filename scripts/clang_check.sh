#!/usr/bin/env bash
# Compiles, syntax only, with the fuzz build's compiler (clang 16) the libraries of every folder
# a change touches, from the test build's compile commands: a construct g++ takes and clang
# refuses then fails `make test`, not the next `make fuzz`. Skipped, with one line, where that
# compiler is not installed (`scripts/setup.sh fuzz` installs it).
#   scripts/clang_check.sh [BASE]   the folders changed from the commit BASE to the work tree;
#                                   without BASE, as scripts/change_base.sh says
set -euo pipefail
cd "$(dirname "$0")/.."
compiler="${VUSK_CLANG:-clang++-16}"
db="${VUSK_CLANG_CHECK_DB:-build/test/compile_commands.json}"
jobs="${JOBS:-$(nproc)}"

if ! command -v "$compiler" >/dev/null 2>&1; then
  echo "clang check: $compiler not installed, skipped"
  exit 0
fi
base="${1:-$(bash scripts/change_base.sh)}"
changed="$(git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.h'; git ls-files --others --exclude-standard -- '*.cpp' '*.h')"
if [ -z "$changed" ]; then
  echo "clang check: no C++ file changed from $(git rev-parse --short "$base")"
  exit 0
fi

# One command per library source (or unity batch) of a changed folder; test executables, which
# the fuzz build does not compile, are left out. Without -Werror, as the fuzz build.
list="$(mktemp)"
trap 'rm -f "$list"' EXIT
python3 - "$db" "$PWD" "$compiler" "$changed" >"$list" <<'PY'
import json, os, shlex, sys
db, root, compiler, changed = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4].split()
folders = {os.path.dirname(f) for f in changed}
build = os.path.dirname(os.path.abspath(db))
for e in json.load(open(db)):
    words = shlex.split(e["command"])
    at = next(i for i, w in enumerate(words) if w.endswith(("c++", "g++")))
    words = words[at + 1:]
    target = os.path.relpath(e["file"], build if e["file"].startswith(build + "/") else root)
    if "/CMakeFiles/" in target:
        folder, rest = target.split("/CMakeFiles/", 1)
        if rest.split("/", 1)[0].removesuffix(".dir").endswith("_test"):
            continue
    else:
        folder = os.path.dirname(target)
        if target.endswith("_test.cpp"):
            continue
    if folder not in folders:
        continue
    out, skip = [compiler, "-fsyntax-only"], False
    for w in words:
        if skip:
            skip = False
        elif w in ("-o", "-MF", "-MT", "-include"):
            skip = True
        elif w in ("-Werror", "-MD", "-Winvalid-pch", "-c") or w.startswith("-fsanitize"):
            pass
        else:
            out.append(w)
    print("cd " + shlex.quote(e["directory"]) + " && " + shlex.join(out))
PY
count="$(grep -c . "$list" || true)"
if [ "$count" -eq 0 ]; then
  echo "clang check: no library of a changed folder in $db"
  exit 0
fi
echo "clang check: $count file(s) with $compiler, $jobs at a time"
start=$SECONDS
log="$(mktemp)"
trap 'rm -f "$list" "$log"' EXIT
tr '\n' '\0' <"$list" | xargs -0 -P "$jobs" -n 1 sh -c 'eval "$1"' _ >"$log" 2>&1 && failed=0 || failed=1
if [ "$failed" -eq 0 ]; then
  echo "clang check: clean ($((SECONDS - start)) s)"
  exit 0
fi
grep -E ': (error|fatal error):' -A3 "$log" | head -n 60 || cat "$log" | head -n 60
echo "clang check: $compiler refuses the code above (make fuzz builds with it)" >&2
exit 1
