#!/usr/bin/env bash
# `make run`. With a backend named (API=https://…, or -api in ARGS) it runs the agent alone
# against that backend. Otherwise it runs a demo on this machine alone: the end-to-end suite's
# fake cloud backend with an S3 emulator behind it and a demo account, and the agent against them.
#
# The demo's processes run in a network namespace with only loopback (the agent's interface
# scan dials public addresses, and a demo sends nothing off the machine); the agent listens on a
# unix socket there, relayed to 127.0.0.1:$PORT here, or to the host and port of a
# -listen=http://host:port in ARGS. Its state lives in $DEMO_DIR (started afresh each time),
# never in the agent's own configuration folder; $DEMO_DIR/env holds what the README's shell
# block uses, $DEMO_DIR/key the agent's key (both owner-only). One demo runs from a folder at a
# time: a second start is refused before it touches anything. Ctrl-C (SIGINT) or SIGTERM stops
# all of it, and so does the end of the process that started it (make hands its SIGTERM to the
# shell that runs this script, and that shell ends without passing it on).
#
# VUSK_BINARY and VUSK_FAKE_BACKEND name the binaries (default: the release build's).
set -euo pipefail

if [ "${1:-}" != "--inside" ] && [ "${1:-}" != "--watched" ] && command -v setpriv >/dev/null; then
  exec setpriv --pdeathsig TERM bash "$0" --watched "$@"
fi
[ "${1:-}" != "--watched" ] || shift

root="$(cd "$(dirname "$0")/.." && pwd)"
agent="${VUSK_BINARY:-$root/build/release/vusksrv}"
backend="${VUSK_FAKE_BACKEND:-$root/build/release/e2e/vusk_fake_backend}"
port="${PORT:-8080}"
demo="${DEMO_DIR:-$HOME/.vusksrv-demo}"
email="demo@vusk.test"
password="demo-password"
team="team-s3" # the fake backend's team whose packages go to S3
# ARGS is split as make's shell would split it.
eval "args=(${ARGS:-})"

fail() {
  echo "run: $*" >&2
  exit 1
}

# Waits until the file holds the text followed by a port, and sets `found` to the port; fails
# when the process ends first or a minute passes. No command substitution around the wait: the
# shell would hold a SIGTERM until it ended.
port_in() {
  local file=$1 text=$2 pid=$3 line
  for _ in $(seq 600); do
    if line=$(grep -oE "${text}[0-9]+\$" "$file" 2>/dev/null); then
      found="${line##*:}"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  fail "no port in $file; it holds:
$(cat "$file" 2>/dev/null)"
}

# Waits until the agent's health answers 200 through the given curl arguments. The key goes to
# curl on its input, never on a command line.
wait_healthy() {
  local pid=$1
  shift
  for _ in $(seq 600); do
    if [ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 -H @- "$@" 2>/dev/null <<<"X-API-Key: $key")" = 200 ]; then
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  fail "the agent's API did not answer; see $demo/logs"
}

# The demo's own processes, inside the namespace: emulator, backend, agent.
inside() {
  ip link set lo up
  pids=()
  trap stop EXIT
  trap 'exit 0' TERM INT
  key=$(cat "$demo/key")

  node "$root/test/s3_emulator.js" --address 127.0.0.1 --port 0 --directory "$demo/s3" \
    --silent --configure-bucket vusk-test >"$demo/logs/s3.log" 2>&1 &
  pids+=($!)
  port_in "$demo/logs/s3.log" "listening on 127\.0\.0\.1:" $!
  s3port=$found

  "$backend" --s3-url="http://127.0.0.1:$s3port" --email="$email" --password="$password" \
    >"$demo/logs/backend.log" 2>&1 &
  pids+=($!)
  port_in "$demo/logs/backend.log" "listening on 127\.0\.0\.1:" $!
  backend_port=$found
  echo "http://127.0.0.1:$backend_port" >"$demo/backend-url"

  "$agent" -listen="unix://$demo/api.sock" -config-dir="$demo/agent" -api="http://127.0.0.1:$backend_port" \
    -secret-key-file="$demo/key" -chunk-size=5MB -log-level=info "${args[@]}" >"$demo/logs/agent.log" 2>&1 &
  pids+=($!)
  wait_healthy $! --unix-socket "$demo/api.sock" http://localhost/api/v1/health
  touch "$demo/inside-ready"
  # Any of them ending ends the demo.
  wait -n || true
}

# Stops what this shell started and waits for it; a second signal meanwhile (Ctrl-C reaches
# every process of the group, the parent's end sends SIGTERM) does not cut the stop short.
stop() {
  trap - EXIT
  trap '' TERM INT
  [ ${#pids[@]} -eq 0 ] || kill -TERM "${pids[@]}" 2>/dev/null || true
  wait
}

if [ "${1:-}" = "--inside" ]; then
  shift
  args=("$@")
  inside
  exit 0
fi

# A -listen in ARGS: its value, and ARGS without it. The agent takes only a URL there, and
# would refuse anything else only after it has made its configuration folder.
listen=""
listen_form="-listen=http://127.0.0.1:8080"
rest=()
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[i]}" in
    -listen=* | --listen=*) listen="${args[i]#*=}" ;;
    -listen | --listen)
      i=$((i + 1))
      [ "$i" -lt ${#args[@]} ] || fail "-listen needs a URL: $listen_form"
      listen="${args[i]}"
      ;;
    *) rest+=("${args[i]}") ;;
  esac
done
case "$listen" in
  "" | http* | unix*) ;;
  *) fail "-listen takes a URL, not \"$listen\": $listen_form" ;;
esac

# A named backend: the agent alone, as it is.
for a in "${args[@]}"; do
  case "$a" in -api | -api=* | --api | --api=*) API="${API:-named}" ;; esac
done
if [ -n "${API:-}" ]; then
  [ "$API" = named ] && exec "$agent" "${args[@]}"
  exec "$agent" -api="$API" "${args[@]}"
fi

# In the demo the API answers on this machine's side of the relay: a -listen names where.
host=127.0.0.1
if [ -n "$listen" ]; then
  [[ "$listen" =~ ^http://(\[[0-9a-fA-F:]+\]|[^/:@]+):([0-9]+)/?$ ]] ||
    fail "the demo's API answers over HTTP on a host and port: $listen_form, not $listen"
  host="${BASH_REMATCH[1]}"
  port="${BASH_REMATCH[2]}"
fi

[ -x "$agent" ] || fail "no agent at $agent (make run builds it)"
[ -x "$backend" ] || fail "no fake backend at $backend (make run builds it)"
[ -f "$root/node_modules/s3rver/bin/s3rver.js" ] || fail "no S3 emulator: run scripts/setup.sh"
command -v ip >/dev/null || fail "ip (iproute2) is missing: run scripts/setup.sh"
if unshare --user --map-root-user --net true 2>/dev/null; then
  netns=(unshare --user --map-root-user --net)
elif [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
  netns=(unshare --net)
else
  fail "the demo runs in a network namespace of its own: run it as root or allow user namespaces"
fi

api="http://$host:$port/api/v1"
mkdir -p "$demo"
demo="$(cd "$demo" && pwd)"
export DEMO_DIR="$demo"
# The folder is held for the life of this script: a second start finds it held and leaves it
# as it is. The lock file itself is never removed, so the lock cannot go with a folder.
exec 9>>"$demo/run.lock"
if ! flock -n 9; then
  running=$(cat "$demo/running" 2>/dev/null || true)
  if [ -n "$running" ]; then
    fail "a demo already runs from $demo (pid ${running%% *}, API ${running#* }); stop it first: Ctrl-C where it runs, or kill ${running%% *}"
  fi
  fail "a demo already runs from $demo; stop it first"
fi
echo "$$ $api" >"$demo/running"
rm -rf "$demo/agent" "$demo/s3" "$demo/logs" "$demo/env" "$demo/key" "$demo/inside-ready" "$demo/backend-url"
mkdir -p "$demo/agent" "$demo/s3" "$demo/logs"
key=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
(umask 077 && echo "$key" >"$demo/key")

pids=()
trap 'stop; rm -f "$demo/env" "$demo/key" "$demo/running"' EXIT
trap 'exit 0' TERM INT

# The relay from this machine's loopback to the agent's socket, first: a port in use ends the
# demo before anything else starts. It exits 3 when the port is taken.
node -e '
const net = require("net");
const [sock, port, host] = process.argv.slice(1);
net.createServer((c) => {
  const u = net.connect(sock);
  c.pipe(u);
  u.pipe(c);
  c.on("error", () => u.destroy());
  u.on("error", () => c.destroy());
}).on("error", (e) => { console.error(e.message); process.exit(e.code === "EADDRINUSE" ? 3 : 1); })
  .listen(Number(port), host.replace(/^\[|\]$/g, ""), () => console.log("listening"));
' "$demo/api.sock" "$port" "$host" >"$demo/logs/relay.log" 2>&1 9>&- &
relay=$!
pids+=($relay)
for _ in $(seq 600); do
  grep -q '^listening$' "$demo/logs/relay.log" 2>/dev/null && break
  if ! kill -0 "$relay" 2>/dev/null; then
    rc=0
    wait "$relay" || rc=$?
    [ "$rc" -ne 3 ] || fail "$host:$port is in use; ARGS=-listen=http://$host:<port> picks another"
    fail "the demo cannot listen on $host:$port: $(cat "$demo/logs/relay.log")"
  fi
  sleep 0.1
done

"${netns[@]}" setpriv --pdeathsig TERM bash "$0" --inside "${rest[@]}" 9>&- &
inner=$!
pids+=($inner)
for _ in $(seq 900); do
  [ -f "$demo/inside-ready" ] && break
  kill -0 "$inner" 2>/dev/null || fail "the demo did not start; see $demo/logs"
  sleep 0.1
done
[ -f "$demo/inside-ready" ] || fail "the demo did not start within 90 s; see $demo/logs"
wait_healthy "$relay" "http://$host:$port/api/v1/health"

(umask 077 && cat >"$demo/env") <<EOF
VUSK_API=$api
VUSK_KEY=$key
VUSK_EMAIL=$email
VUSK_PASSWORD=$password
VUSK_TEAM=$team
VUSK_SHARE_URL=$(cat "$demo/backend-url")
EOF
cat <<EOF
The demo runs (Ctrl-C stops it): the agent against a fake cloud backend on this machine.
  local API:   $api
  key header:  X-API-Key: $key
  sign-in:     $email / $password (team $team)
  docs page:   $api/docs
  values:      $demo/env (for the README's "First upload and download")
  logs:        $demo/logs
EOF

wait -n || true
fail "a part of the demo ended; see $demo/logs"
