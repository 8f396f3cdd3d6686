#!/usr/bin/env bash
# Writes app/vusksrv.order: the functions of the agent's binary that a started, signed-in, idle
# agent has run, one mangled name a line, sorted. The release link lays them out together at the
# front of the text (app/CMakeLists.txt), so the pages an idle agent maps are the ones it runs
# instead of a few bytes in every 64 KiB the kernel maps around a fault. Run it again when the
# idle row of the benchmarks creeps up: a function missing from the list only lands in the
# default order.
#
# It builds the agent and the fake backend as the release build does but with the default order
# (build/text-order; callgrind names no function in the ordered section), runs the agent under
# callgrind against the fake backend, both in a network namespace with only loopback, signs in,
# waits, and reads what ran. It needs valgrind (`apt-get install valgrind`), unshare and ip.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/text-order"
agent="$build/vusksrv"
backend="$build/e2e/vusk_fake_backend"
out="$root/app/vusksrv.order"

if [ "${1:-}" != "--inside" ]; then
  command -v valgrind >/dev/null || { echo "text_order: valgrind is needed" >&2; exit 1; }
  # The release build's options, so that its compiles come from the cache.
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVUSK_TESTS=OFF -DVUSK_BENCH=ON \
    -DVUSK_WERROR=ON -DVUSK_TEXT_ORDER=OFF >/dev/null
  cmake --build "$build" -j "${JOBS:-3}" --target vusksrv vusk_fake_backend
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  unshare -rn bash "$0" --inside "$work"
  # Callgrind names each function once with its number and uses the number after (a recursion's
  # deeper calls as name'2); the lines that hold cost follow the fn= line of their function.
  awk -v bin="$(basename "$agent")" '
    /^c?ob=\(/ { id = $1; sub(/^c?ob=/, "", id); if (NF > 1) obs[id] = $2
                 if ($0 ~ /^ob=/) { n = split(obs[id], p, "/"); here = (p[n] == bin) } }
    /^c?fn=\(/ { id = $1; sub(/^c?fn=/, "", id); if (NF > 1) { fns[id] = $2; sub(/\047[0-9]+$/, "", fns[id]) }
                 if ($0 ~ /^fn=/ && here && fns[id] ~ /^[_A-Za-z]/) ran[fns[id]] = 1 }
    END { for (f in ran) print f }' "$work"/callgrind.out.*.1 | LC_ALL=C sort >"$out"
  echo "text_order: $(wc -l <"$out") functions in $out"
  exit 0
fi

# Inside the namespace: the backend, the agent under callgrind (at the debug level the benchmarks
# run it at: what the default level runs and the lines it formats), a sign-in, an idle while.
work="$2"
ip link set lo up
"$backend" --s3-url= --blob-url= --blob-sas= >"$work/backend.log" 2>&1 &
backend_pid=$!
port=""
for _ in $(seq 600); do
  port="$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/backend.log" | head -1)"
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "text_order: the fake backend did not start" >&2; exit 1; }
key="$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')"
valgrind --tool=callgrind --demangle=no --dump-instr=no --callgrind-out-file="$work/callgrind.out.%p" \
  "$agent" -listen=http://127.0.0.1:8080 -config-dir="$work/config" -api="http://127.0.0.1:$port" \
  -secret-key="$key" -log-level=debug >"$work/agent.log" 2>&1 &
agent_pid=$!
call() { curl -sf -o /dev/null -H "X-Secret-Key: $key" "$@"; }
for _ in $(seq 1200); do
  call http://127.0.0.1:8080/api/v1/health && break
  sleep 0.1
done
call -H 'Content-Type: application/json' -d '{"email":"user@vusk.test","password":"e2e-password"}' \
  http://127.0.0.1:8080/api/v1/login || { echo "text_order: the sign-in failed" >&2; exit 1; }
# The idle loops' first rounds (their tickers run every second or so).
sleep 5
callgrind_control -d "$agent_pid" >/dev/null 2>&1
for _ in $(seq 600); do
  compgen -G "$work/callgrind.out.*.1" >/dev/null && break
  sleep 0.1
done
kill "$agent_pid" "$backend_pid"
wait || true
