#!/bin/sh
# The download benchmark's peers: nginx serves the file, rclone and curl read it beside the engine.
set -e
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
$SUDO apt-get install -y --no-install-recommends nginx-light rclone curl
