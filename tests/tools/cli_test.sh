#!/usr/bin/env bash
# End-to-end checks of the command lines: kestrax --init and kxtool.
# Usage: cli_test.sh BIN_DIR ABC_MODULES
set -uo pipefail
BIN="$1"
ABC="$2"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
failures=0
check() { # description, condition...
  local what="$1"; shift
  if "$@"; then echo "ok - $what"; else echo "FAIL - $what"; failures=$((failures + 1)); fi
}

DATA="$WORK/inst"
"$BIN/kestrax" --init "$DATA" > "$WORK/init1.txt" 2>&1
check "kestrax --init exits 0" test $? -eq 0
check "kestrax --init reports the new installation" grep -q "New installation created" "$WORK/init1.txt"
for f in QX3100.ini QX5100.ini BackUp.ini ConfigCameras.ini; do
  check "$f exists" test -f "$DATA/$f"
  check "$f is readable by its owner only" test "$(stat -c %a "$DATA/$f")" = 600
done
for d in Exames Laudos "Banco de Dados" Calibracao Mapas Exemplos "PDF/Laudos"; do
  check "folder $d exists" test -d "$DATA/$d"
done
# The simulated instrument's three cameras are selected by their connectors.
for k in CONECTORCENTRAL CONECTORLATERALD CONECTORLATERALS; do
  check "$k names a simulated camera" grep -Eq "^$k=.+" "$DATA/QX3100.ini"
done

# A second --init changes nothing.
echo "; nota do técnico" >> "$DATA/QX3100.ini"
sum_before="$(md5sum "$DATA/QX3100.ini")"
"$BIN/kestrax" --init "$DATA" > "$WORK/init2.txt" 2>&1
check "second --init exits 0" test $? -eq 0
check "second --init says nothing changed" grep -q "already exists" "$WORK/init2.txt"
check "second --init leaves the settings untouched" test "$sum_before" = "$(md5sum "$DATA/QX3100.ini")"

# kxtool settings loads every key of a new installation without an alert.
"$BIN/kxtool" --data "$DATA" settings > "$WORK/settings.json" 2> "$WORK/settings.err"
check "kxtool settings exits 0" test $? -eq 0
check "kxtool settings shows no alert" test ! -s "$WORK/settings.err"
check "kxtool settings prints the ring count" grep -q '"QtdAneis": 32' "$WORK/settings.json"

# Commands that only read leave every settings file byte for byte as it was.
ex="$(ls "$DATA/Exemplos"/*d.txt 2>/dev/null | head -1)"
prefix="${ex%d.txt}"
check "an example exam exists" test -n "$ex"
mkdir -p "$WORK/csv"
read_only_commands=(
  "settings"
  "keratometry|$prefix"
  "export-csv|$prefix|$WORK/csv"
  "map|$prefix|--type|axial|--legend"
)
run_read_only() { # data folder, "cmd|arg|..." ; extra runner words before
  local data="$1" line="$2"; shift 2
  local -a words
  IFS='|' read -r -a words <<< "$line"
  "$@" "$BIN/kxtool" --data "$data" "${words[@]}" > "$WORK/ro.out" 2> "$WORK/ro.err"
}
sums() { md5sum "$1"/*.ini | sed "s|$1/||"; }
before="$(sums "$DATA")"
for line in "${read_only_commands[@]}"; do
  run_read_only "$DATA" "$line"
  check "kxtool ${line%%|*} exits 0" test $? -eq 0
  check "kxtool ${line%%|*} leaves the settings files byte-identical" test "$before" = "$(sums "$DATA")"
done

# A stored model type is read, not replaced by the default.
sed -i 's/^Tipo=0\r\?$/Tipo=2/' "$DATA/QX3100.ini"
sum_tipo="$(md5sum < "$DATA/QX3100.ini")"
"$BIN/kxtool" --data "$DATA" settings > /dev/null 2>&1
check "kxtool settings with Tipo=2 exits 0" test $? -eq 0
check "Tipo=2 survives kxtool settings" grep -qx 'Tipo=2' "$DATA/QX3100.ini"
check "QX3100.ini with Tipo=2 is byte-identical" test "$sum_tipo" = "$(md5sum < "$DATA/QX3100.ini")"
sed -i 's/^Tipo=2$/Tipo=0/' "$DATA/QX3100.ini"

# A read-only installation: read as a user who may not create the lock file
# nor replace a settings file.
if [ "$(id -u)" -eq 0 ] && command -v setpriv > /dev/null; then
  as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  RO="$WORK/ro"
  cp -a "$DATA" "$RO"
  rm -f "$RO/.kestrax.lock"
  sed -i "s|$DATA|$RO|g" "$RO"/*.ini
  chmod 755 "$WORK"
  chmod -R a+rX,go-w "$RO"
  chmod 777 "$WORK/csv"
  before="$(sums "$RO")"
  for line in "${read_only_commands[@]}"; do
    run_read_only "$RO" "${line//$DATA/$RO}" "${as_nobody[@]}"
    check "read-only installation: kxtool ${line%%|*} exits 0" test $? -eq 0
    check "read-only installation: kxtool ${line%%|*} writes nothing" test "$before" = "$(sums "$RO")"
  done
  check "read-only installation: no lock file was created" test ! -e "$RO/.kestrax.lock"
  "${as_nobody[@]}" "$BIN/kxtool" --data "$RO" calibrate > /dev/null 2> "$WORK/ro-cal.err"
  check "read-only installation: kxtool calibrate fails" test $? -ne 0
  check "read-only installation: the failure names a file of the installation" grep -q "arquivo \"$RO/" "$WORK/ro-cal.err"
  check "read-only installation: calibrate changed no settings file" test "$before" = "$(sums "$RO")"
  # The database check that follows may fail as another user; the settings stay.
  timeout 120 "${as_nobody[@]}" "$BIN/kestrax" --init "$RO" > "$WORK/ro-init.out" 2>&1
  check "read-only installation: init of a complete installation says nothing was changed" grep -q "nothing was changed" "$WORK/ro-init.out"
  check "read-only installation: init of a complete installation writes no settings file" test "$before" = "$(sums "$RO")"
  rm -f "$RO/.kestrax-instalacao-completa" "$RO/Calibracao/Coef.txt"
  timeout 120 "${as_nobody[@]}" "$BIN/kestrax" --init "$RO" > /dev/null 2> "$WORK/ro-init.err"
  st=$?
  check "read-only installation: init that has to complete something fails" test "$st" -ne 0 -a "$st" -ne 124
  check "read-only installation: the init failure names the installation" grep -q "$RO" "$WORK/ro-init.err"
  check "read-only installation: init changed no settings file" test "$before" = "$(sums "$RO")"
  check "read-only installation: init wrote no marker" test ! -e "$RO/.kestrax-instalacao-completa"
else
  echo "skip - read-only installation: needs root and setpriv to run as another user"
fi

# Intruders in place of the files the commands read: a FIFO, a link to
# /dev/zero, a dangling link, a link to a file outside. Each command ends
# (timeout would say 124) with a message naming the file, and the outside
# file is unchanged.
INTR="$WORK/intr"
mkdir -p "$INTR"
printf 'fora\n' > "$INTR/outside.txt"
plant() { # kind, path
  rm -f "$2"
  case "$1" in
    fifo) mkfifo "$2" ;;
    device) ln -s /dev/zero "$2" ;;
    dangling) ln -s "$INTR/absent" "$2" ;;
    outside) ln -s "$INTR/outside.txt" "$2" ;;
  esac
}
for kind in fifo device dangling outside; do
  plant "$kind" "$INTR/central.bmp"
  timeout 20 "$BIN/kxtool" --data "$DATA" process "$INTR/central.bmp" "$INTR/ex" > /dev/null 2> "$WORK/intr.err"
  st=$?
  check "process with a $kind picture ends with an error" test "$st" -ne 0 -a "$st" -ne 124
  # A link the user names is followed: a text file outside is then refused
  # by the module as no picture.
  if [ "$kind" != outside ]; then
    check "process with a $kind picture names it" grep -q "$INTR/central.bmp" "$WORK/intr.err"
  fi
  plant "$kind" "$INTR/eye.json"
  timeout 20 "$BIN/kxtool" render "$INTR/eye.json" "$INTR/out" > /dev/null 2> "$WORK/intr.err"
  st=$?
  check "render with a $kind eye file ends with an error" test "$st" -ne 0 -a "$st" -ne 124
  check "render with a $kind eye file names it" grep -q "$INTR/eye.json" "$WORK/intr.err"
  check "the file outside is unchanged after the $kind cases" test "$(cat "$INTR/outside.txt")" = fora
done
SI="$WORK/settings-intr"
for kind in fifo device; do
  for f in QX3100.ini BackUp.ini ConfigCameras.ini; do
    rm -rf "$SI"; cp -a "$DATA" "$SI"
    plant "$kind" "$SI/$f"
    timeout 20 "$BIN/kxtool" --data "$SI" settings > /dev/null 2> "$WORK/intr.err"
    check "settings with a $kind $f does not hang" test $? -ne 124
    check "settings with a $kind $f names it as unreadable" grep -q "$SI/$f" "$WORK/intr.err"
  done
done
for kind in fifo device dangling outside; do
  rm -rf "$SI"; cp -a "$DATA" "$SI"
  rm -f "$SI/.kestrax-instalacao-completa"
  plant "$kind" "$SI/QX5100.ini"
  timeout 60 "$BIN/kestrax" --init "$SI" > /dev/null 2> "$WORK/intr.err"
  st=$?
  check "init with a $kind QX5100.ini fails without hanging" test "$st" -ne 0 -a "$st" -ne 124
  check "init with a $kind QX5100.ini names it" grep -q "$SI/QX5100.ini" "$WORK/intr.err"
  check "init with a $kind QX5100.ini does not mark the installation" test ! -e "$SI/.kestrax-instalacao-completa"
  check "the file outside is unchanged after init with a $kind QX5100.ini" test "$(cat "$INTR/outside.txt")" = fora
done
rm -rf "$SI"

# A missing key names itself and fails.
sed -i '/^FatorCorrecao=/d' "$DATA/QX3100.ini"
"$BIN/kxtool" --data "$DATA" settings > /dev/null 2> "$WORK/missing.err"
check "missing key exits 1" test $? -eq 1
check "missing key is named" grep -q "Erro no parâmetro: QX ->  FatorCorrecao" "$WORK/missing.err"

# Module list in descending name order.
"$BIN/kxtool" modules "$ABC" > "$WORK/modules.json"
check "kxtool modules exits 0" test $? -eq 0
check "modules listed C, B, A" test "$(grep -o '"Mapa [A-Z]' "$WORK/modules.json" | tr -d '"' | tr '\n' ,)" = "Mapa C,Mapa B,Mapa A,"
check "module versions listed" grep -q '"2.1.0.15"' "$WORK/modules.json"

"$BIN/kxtool" frobnicate > /dev/null 2>&1
check "unknown command exits 2" test $? -eq 2

echo "$failures failed"
test "$failures" -eq 0
