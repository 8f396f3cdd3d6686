#!/usr/bin/env bash
# Prints the commit a change is measured from: where the branch left main, or on main itself (or
# a detached HEAD on main) the first parent of HEAD (what the last commit or merge brought in).
set -euo pipefail
branch="$(git rev-parse --abbrev-ref HEAD)"
if [ "$branch" != main ] && git rev-parse -q --verify main >/dev/null &&
  [ "$(git merge-base HEAD main)" != "$(git rev-parse HEAD)" ]; then
  git merge-base HEAD main
elif git rev-parse -q --verify HEAD^1 >/dev/null; then
  echo "HEAD^1"
else
  echo "HEAD"
fi
