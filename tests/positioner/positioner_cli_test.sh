#!/usr/bin/env bash
# kxtool positioner end to end: the virtual controller on the serial link,
# HID reports with --print, a missing USB device and typing errors.
# Usage: positioner_cli_test.sh KXTOOL
set -uo pipefail
KXTOOL="$1"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
EMPTY="$WORK/no-installation"
mkdir -p "$EMPTY"
failures=0
check() { # description, condition...
  local what="$1"; shift
  if "$@"; then echo "ok - $what"; else echo "FAIL - $what"; failures=$((failures + 1)); fi
}
run() { # runs kxtool positioner ARGS..., stdout in $WORK/out, stderr in $WORK/err, status in $status
  timeout 60 "$KXTOOL" --data "$EMPTY" positioner "$@" > "$WORK/out" 2> "$WORK/err"
  status=$?
}
has() { grep -qF -- "$1" "$WORK/out"; }
err_has() { grep -qF -- "$1" "$WORK/err"; }

# Serial link to the virtual controller: bytes, replies and the head.
run A move 12 -3 pixel 320 240 focus 640 400 0 stop B
check "serial run exits 0" test "$status" -eq 0
check "serial run names the link" has '"link": "S"'
check "serial run used the virtual controller" has '"simulated": true'
check "serial run reports the pty" grep -qE '"port": "/dev/pts/[0-9]+"' "$WORK/out"
check "move 12 -3 is T00120003" has '"bytes": "54 30 30 31 32 30 30 30 33"'
check "move 12 -3 was answered" has '"reply": "PP"'
check "pixel 320 240 sends nothing" has '"result": "empty"'
check "focus 640 400 0 is O0176" has '"text": "O0176"'
check "stop is a carriage return" has '"bytes": "0D"'
check "live view is off after B" has '"live_view": false'
check "the head moved sideways by 12 steps" has '"x_mm": 0.06'
check "and along the axis by 176 steps" has '"z_mm": 1.76'

# HID reports printed, never sent.
while IFS='|' read -r words report result; do
  read -r -a argv <<< "$words"
  run --link N --print "${argv[@]}"
  check "--print $words exits 0" test "$status" -eq 0
  if [ -n "$report" ]; then
    check "--print $words report" has "\"report\": \"$report\""
  fi
  check "--print $words result $result" has "\"result\": \"$result\""
done <<'TABLE'
A|00 41 30 30 30 30 30 30 30 30|printed
B|00 42 30 30 30 30 30 30 30 30|printed
stop|00 73 30 30 30 30 30 30 30 30|printed
J|00 4A 30 30 30 30 30 30 30 30|printed
move 0 37|00 51 30 30 33 37 30 30 30 30|printed
move -20 -7|00 53 30 30 32 30 30 30 30 37|printed
move 5000 0|00 4D 34 35 30 30 30 30 30 30|printed
pixel 300 260|00 53 30 30 37 34 30 30 37 34|printed
focus 640 400 1|00 50 30 31 37 36 30 30 30 30|printed
pixel 320 240||empty
C||no-link
TABLE
run --link N --print --report-length 16 A
check "--report-length 16 pads the report" has '"report": "00 41 30 30 30 30 30 30 30 30 00 00 00 00 00 00"'
check "--report-length is reported" has '"report_length": 16'

# Serial bytes printed without a port.
run --link S --print move 12 -3 C
check "--print on the serial link shows the bytes" has '"bytes": "54 30 30 31 32 30 30 30 33"'
check "--print on the serial link: the chin rest exists" has '"bytes": "43"'

# A missing USB device is named, nothing crashes (unless the instrument is
# plugged into this machine).
if ! grep -qi "HID_ID=.*:00001781:000007D1" /sys/class/hidraw/*/device/uevent 2> /dev/null; then
  run --link N A
  check "missing USB device exits 1" test "$status" -eq 1
  check "missing USB device is explained" err_has "USB não encontrado"
  check "missing USB device prints no JSON" test ! -s "$WORK/out"
fi

# Link F sends nothing.
run --link F A move 1 1
check "link F exits 0" test "$status" -eq 0
check "link F sends nothing" has '"result": "no-link"'
check "link F has no sent command" test "$(grep -c '"result": "sent"' "$WORK/out")" -eq 0

# A port that does not open.
run --port /nonexistent/ttyKX A
check "a port that does not open exits 1" test "$status" -eq 1
check "a port that does not open is named" err_has "/nonexistent/ttyKX"

# Typing errors send nothing and exit 2.
while IFS='|' read -r words message; do
  read -r -a argv <<< "$words"
  run "${argv[@]}"
  check "'$words' exits 2" test "$status" -eq 2
  check "'$words' explains: $message" err_has "$message"
  check "'$words' prints no JSON" test ! -s "$WORK/out"
done <<'TABLE'
X|Unknown positioner command "X"
move 1|"move" needs 2 numbers
move a 2|"a" is not a whole number
focus 640 10 3|The side of "focus" is 0 or 1
--link Z A|Unknown positioner link "Z"
--timeout 0 A|--timeout "0" is out of range
|No command given
TABLE

echo "$failures failure(s)"
test "$failures" -eq 0
