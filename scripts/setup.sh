#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and the tests' storage emulators
# from the npm registry (pinned in package-lock.json). Quick when all is there: apt-get update
# runs only when something is missing, npm only when the lock file changed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  clang-format clang-tidy  # Debian 12's 14: the version the format check and the tidy step expect
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev libboost1.81-dev libssl-dev libcurl4-openssl-dev
  nlohmann-json3-dev libyaml-cpp-dev libfmt-dev libnghttp2-dev
  chromium  # the documentation page is proven in it (headless, inside the suite's namespace)
  curl jq iproute2  # `make run`'s demo (ip brings up its namespace's loopback) and the README's first upload
  prometheus  # promtool checks the metrics page
  e2fsprogs mount  # the power-cut fixture's ext4 image: mkfs.ext4, fsck.ext4, a loop mount
  xfsprogs  # ... and its XFS image: mkfs.xfs, xfs_repair
  clang-16  # `make test` compiles the changed folders with `make fuzz`'s compiler too (about 43 MB to fetch)
)

# `setup.sh fuzz` (or VUSK_SETUP_FUZZ=1) adds what `make fuzz` needs beside clang 16 (clang 14
# lacks C++20 parts the code uses, such as lambdas capturing structured bindings): libFuzzer, and
# ip for the loopback of its network namespace. The normal build and `make test` need neither.
if [ "${1:-}" = "fuzz" ] || [ -n "${VUSK_SETUP_FUZZ:-}" ]; then
  packages+=(libclang-rt-16-dev iproute2)
fi

# Node.js for the storage emulators; npm comes with it on some set-ups, as a package on others.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The storage emulators of the tests, exactly as locked; their install scripts are not run.
root="$(cd "$(dirname "$0")/.." && pwd)"
stamp="$root/node_modules/.package-lock.json"
if [ ! -f "$stamp" ] || [ "$root/package-lock.json" -nt "$stamp" ]; then
  echo "installing the storage emulators (npm ci)"
  (cd "$root" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
fi
