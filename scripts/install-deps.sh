#!/usr/bin/env bash
# Installs every Debian package the program, its tests and its tools need.
# The package list lives here and nowhere else.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 qt6-serialport-dev
  libgl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  firebird-dev firebird3.0-server-core firebird3.0-utils firebird3.0-server
  libhidapi-dev libturbojpeg0-dev
  papirus-icon-theme fonts-dejavu-core
  xvfb xauth
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
