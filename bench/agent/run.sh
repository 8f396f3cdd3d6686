#!/bin/sh
# The whole-agent benchmark: installs the peers from the Debian packages (before anything starts;
# the run itself stays inside a loopback-only network namespace), then runs the driver that
# `make bench` built in build/release.
set -e
cd "$(dirname "$0")/../.."
sh bench/agent/install_peers.sh
driver=build/release/bench/agent/agent_bench
if [ ! -x "$driver" ]; then
  echo "agent bench: $driver is missing; run make bench" >&2
  exit 1
fi
echo "load average before the run: $(cut -d" " -f1-3 /proc/loadavg) ($(nproc) cores)"
exec "$driver" "$@"
