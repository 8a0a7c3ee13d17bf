#!/usr/bin/env bash
# Installs what is missing, builds and runs every test with ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
# The database suite runs again (label firebird-server) on a private Firebird
# server on 127.0.0.1, stopped when the tests end.
KX_TEST_FIREBIRD_DIR="$(mktemp -d)"
trap 'bash scripts/firebird-test-server.sh stop "$KX_TEST_FIREBIRD_DIR"; rm -rf "$KX_TEST_FIREBIRD_DIR"' EXIT
KX_TEST_FIREBIRD_SERVER="$(bash scripts/firebird-test-server.sh start "$KX_TEST_FIREBIRD_DIR")"
export KX_TEST_FIREBIRD_DIR KX_TEST_FIREBIRD_SERVER
ctest --preset default -j"$(nproc)" "$@"
