#!/bin/sh
# The whole-agent benchmark: installs the peers from the Debian packages (before anything starts;
# the run itself stays inside a loopback-only network namespace), then runs the driver that
# `make bench` built in build/release.
set -e
cd "$(dirname "$0")/../.."
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
missing=""
for pkg in nginx-light libnginx-mod-http-dav-ext rclone aria2 curl wrk nghttp2-client; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || missing="$missing $pkg"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  $SUDO apt-get update
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
fi
driver=build/release/bench/agent/agent_bench
if [ ! -x "$driver" ]; then
  echo "agent bench: $driver is missing; run make bench" >&2
  exit 1
fi
echo "load average before the run: $(cut -d" " -f1-3 /proc/loadavg) ($(nproc) cores)"
exec "$driver" "$@"
