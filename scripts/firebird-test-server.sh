#!/usr/bin/env bash
# A private Firebird server for the database tests: its own configuration,
# security database (user SYSDBA with the second program password), lock
# folder and port on 127.0.0.1, started in the background.
#
#   firebird-test-server.sh start DIR   prints the server part of a database
#                                       location, e.g. "127.0.0.1/30501"
#   firebird-test-server.sh stop DIR
#
# Databases the tests create on it go into DIR/db.
set -euo pipefail

cmd="${1:-}"
dir="${2:-}"
if [ -z "$cmd" ] || [ -z "$dir" ]; then
  echo "usage: $0 start|stop DIR" >&2
  exit 2
fi
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
password="${KX_TEST_FB_PASSWORD:-brickwind}"

server_binary() {
  for b in /usr/sbin/firebird /usr/lib/x86_64-linux-gnu/firebird/3.0/bin/firebird; do
    if [ -x "$b" ]; then echo "$b"; return 0; fi
  done
  command -v firebird || { echo "firebird server binary not found (package firebird3.0-server)" >&2; return 1; }
}

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

stop_server() {
  [ -f "$dir/firebird.pid" ] || return 0
  local pid
  pid="$(cat "$dir/firebird.pid")"
  rm -f "$dir/firebird.pid"
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
}

case "$cmd" in
  stop)
    stop_server
    ;;
  start)
    stop_server
    binary="$(server_binary)"
    libdir="$(dirname "$(readlink -f /usr/lib/x86_64-linux-gnu/firebird/3.0/firebird.msg 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/firebird/3.0/firebird.msg)")"
    mkdir -p "$dir/lock" "$dir/db"
    ln -sf "$libdir/firebird.msg" "$dir/firebird.msg"
    cp /etc/firebird/3.0/plugins.conf "$dir/plugins.conf" 2>/dev/null || : > "$dir/plugins.conf"
    : > "$dir/databases.conf"
    export FIREBIRD="$dir" FIREBIRD_LOCK="$dir/lock" FIREBIRD_TMP="$dir/lock"
    base=$(( 30500 + ($$ % 400) ))
    for attempt in $(seq 0 40); do
      port=$(( base + attempt ))
      port_in_use "$port" && continue
      cat > "$dir/firebird.conf" <<CONF
RemoteServicePort = $port
RemoteBindAddress = 127.0.0.1
SecurityDatabase = $dir/security3.fdb
ServerMode = Super
AuthServer = Srp
UserManager = Srp
WireCrypt = Enabled
CONF
      if [ ! -f "$dir/security3.fdb" ]; then
        isql-fb -q -user SYSDBA >"$dir/security.log" 2>&1 <<SQL
CREATE DATABASE '$dir/security3.fdb';
CREATE USER SYSDBA PASSWORD '$password' USING PLUGIN Srp;
COMMIT;
SQL
      fi
      setsid "$binary" >"$dir/server.log" 2>&1 </dev/null &
      echo $! > "$dir/firebird.pid"
      for _ in $(seq 100); do
        if port_in_use "$port"; then
          echo "127.0.0.1/$port"
          exit 0
        fi
        kill -0 "$(cat "$dir/firebird.pid")" 2>/dev/null || break
        sleep 0.1
      done
      stop_server
    done
    echo "the Firebird test server did not start; see $dir/server.log" >&2
    exit 1
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
