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
