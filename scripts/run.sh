#!/usr/bin/env bash
# Installs what is missing, builds, creates a demo installation when none
# exists and starts the program. The data folder is $KESTRAX_DATA, else ./demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
DATA="${KESTRAX_DATA:-$PWD/demo}"
./build/bin/kestrax --init "$DATA"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting on a virtual X server (Xvfb)."
  exec xvfb-run -a -s "-screen 0 1280x800x24" ./build/bin/kestrax --data "$DATA" "$@"
fi
exec ./build/bin/kestrax --data "$DATA" "$@"
