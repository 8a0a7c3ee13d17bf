#!/usr/bin/env bash
# Installs what is missing, builds, creates a demo installation when none
# exists and starts the program. The data folder is $KESTRAX_DATA, else ./demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
DATA="${KESTRAX_DATA:-$PWD/demo}"
./build/bin/kestrax --init "$DATA"
# An installation made before the map modules were built lacks them in its
# map folder: link the ones it does not have (its own files are never replaced).
MAPAS="$(sed -n 's/^DIRMAPAS=//p' "$DATA/QX3100.ini" 2>/dev/null | tr -d '\r' | head -n 1)"
if [ -n "$MAPAS" ] && [ -d "$MAPAS" ]; then
  for modulo in Axial Tangencial Refrativo elevacao; do
    if [ ! -e "$MAPAS/$modulo.so" ] && [ -f "build/lib/kestrax/modules/$modulo.so" ]; then
      ln -s "$PWD/build/lib/kestrax/modules/$modulo.so" "$MAPAS/$modulo.so"
    fi
  done
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting on a virtual X server (Xvfb)."
  exec xvfb-run -a -s "-screen 0 1280x800x24" ./build/bin/kestrax --data "$DATA" "$@"
fi
exec ./build/bin/kestrax --data "$DATA" "$@"
