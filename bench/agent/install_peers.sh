#!/bin/sh
# Installs the benchmarks' peers and servers from Debian's packages: nothing is fetched once a
# benchmark runs (they run inside a loopback-only network namespace).
set -e
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
missing=""
# perf and gdb count and name the agent's threads for the small files' floor rows.
for pkg in nginx-light libnginx-mod-http-dav-ext rclone aria2 curl wrk nghttp2-client linux-perf gdb; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || missing="$missing $pkg"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  $SUDO apt-get update
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
fi
