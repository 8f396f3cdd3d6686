#!/usr/bin/env bash
# Runs every fuzz target (or those named in FUZZ_TARGETS) for FUZZ_SECONDS each, FUZZ_PARALLEL at
# a time, inside a network namespace with loopback only. Each target starts from its kept seeds
# (fuzz/corpus/<target>) and the inputs it found before (build/fuzz/corpus/<target>); a crash
# leaves its input in build/fuzz/artifacts/<target>/. Prints one line of figures per target.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${FUZZ_BUILD:-$root/build/fuzz}"
seconds="${FUZZ_SECONDS:-60}"
parallel="${FUZZ_PARALLEL:-2}"
jobs="${FUZZ_JOBS:-2}"

# Inside the namespace: run one target and write its figures.
if [ "${1:-}" = "--one" ]; then
  name="$2"
  ip link set lo up
  mkdir -p "$build/corpus/$name" "$build/artifacts/$name"
  log="$build/logs/$name.log"
  rc=0
  "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 -timeout=25 -rss_limit_mb=2048 \
    -artifact_prefix="$build/artifacts/$name/" "$build/corpus/$name" "$root/fuzz/corpus/$name" \
    >"$log" 2>&1 || rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\/[0-9a-zA-Z]*\).*/\1/p' <<<"$last")
  crashes=$(find "$build/artifacts/$name" -type f | wc -l)
  printf '%-22s %4ss  execs %-10s cov %-6s corpus %-10s crashes %s%s\n' "$name" "$seconds" "${execs:-?}" \
    "${cov:-?}" "${corp:-?}" "$crashes" "$([ "$rc" -eq 0 ] || echo "  (exit $rc, see $log)")"
  exit 0
fi

if [ ! -f "$build/build.ninja" ]; then
  CC=clang-16 CXX=clang++-16 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1" \
    -DVUSK_TESTS=OFF -DVUSK_FUZZ=ON
fi
targets="${FUZZ_TARGETS:-$(cd "$root/fuzz" && ls corpus)}"
cmake --build "$build" -j "$jobs" --target $(for t in $targets; do printf 'fuzz_%s ' "$t"; done)
mkdir -p "$build/logs"

# Root makes the namespace directly; anyone else through a user namespace of their own.
ns=(unshare --net)
[ "$(id -u)" -eq 0 ] || ns=(unshare --user --map-root-user --net)
printf '%s\n' $targets | xargs -P "$parallel" -I{} "${ns[@]}" env FUZZ_SECONDS="$seconds" FUZZ_BUILD="$build" \
  bash "$root/fuzz/run.sh" --one {}
