#!/usr/bin/env bash
# Fails, listing them, when tracked C++ files differ from what .clang-format makes of them.
# Only the clang-format major version that scripts/setup.sh installs decides: another version
# formats some constructs differently. `make format` mends the files.
set -euo pipefail
cd "$(dirname "$0")/.."

want="${VUSK_CLANG_FORMAT_MAJOR:-14}"
tool="${CLANG_FORMAT:-clang-format}"
if ! command -v "$tool" >/dev/null 2>&1; then
  echo "check_format: $tool not found (scripts/setup.sh installs it)" >&2
  exit 2
fi
have="$("$tool" --version | sed -n 's/.*version \([0-9][0-9]*\)\..*/\1/p')"
if [ "$have" != "$want" ]; then
  echo "check_format: $tool is version $have, the tree is formatted with $want" >&2
  exit 2
fi

"$tool" --style=file --dump-config >/dev/null

# Batches of files in parallel; each finding's line is written whole, so the names never mix.
differ="$(git ls-files -z '*.cpp' '*.h' |
  xargs -0 -r -P "$(nproc)" -n 32 sh -c '
    "$0" --style=file --dry-run -Werror --ferror-limit=1 "$@" 2>&1 |
      sed -un "s/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p"' "$tool" | sort -u)"
if [ -n "$differ" ]; then
  echo "$differ"
  echo "check_format: $(printf '%s\n' "$differ" | wc -l) file(s) differ from .clang-format; run make format" >&2
  exit 1
fi
echo "check_format: all files match .clang-format"
