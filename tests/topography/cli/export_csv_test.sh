#!/usr/bin/env bash
# End-to-end checks of kxtool export-csv on exam folders written by hand.
# Usage: export_csv_test.sh KXTOOL
set -uo pipefail
KXTOOL="$1"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
failures=0
check() { # description, condition...
  local what="$1"; shift
  if "$@"; then echo "ok - $what"; else echo "FAIL - $what"; failures=$((failures + 1)); fi
}

# exam PREFIX CURVATURE SEPARATOR LINE_END MARKER: a spherical exam, 32 rings
# on every meridian, ring j at 8 j pixels.
exam() {
  local prefix="$1" k="$2" sep="$3" eol="$4" marker="$5"
  mkdir -p "$(dirname "$prefix")"
  awk -v k="$k" -v sep="$sep" -v eol="$eol" 'BEGIN {
    for (i = 1; i <= 360; i++) { l = ""; for (j = 0; j <= 32; j++) { v = sprintf("%05.2f", k); sub(/\./, sep, v); l = l v " " } printf "%s%s", l, eol } }' > "${prefix}d.txt"
  awk -v sep="$sep" -v eol="$eol" 'BEGIN {
    for (i = 1; i <= 360; i++) { l = ""; for (j = 0; j <= 32; j++) { v = sprintf("%05.2f", 8 * j); sub(/\./, sep, v); l = l v " " } printf "%s%s", l, eol } }' > "${prefix}m.txt"
  {
    printf '87%s3%s' "$eol" "$eol"
    if [ "$marker" = yes ]; then printf '@%s1%s2%s3%s4%s' "$eol" "$eol" "$eol" "$eol" "$eol"; fi
    for _ in $(seq 360); do printf '32%s' "$eol"; done
  } > "${prefix}a.txt"
}

NAMES="0 - Raios (mm).csv|1 - Curvatura axial sagital (D).csv|2 -Curvatura axial sagital (mm) .csv|3 - Curvatura axial tangencial (mm).csv|ceratometrias.csv"

exam "$WORK/Exames/12/57" 43 . $'\r\n' yes
"$KXTOOL" --data "$WORK/none" export-csv "$WORK/Exames/12/57" "$WORK/out" --fator 0.02 > "$WORK/out.txt" 2> "$WORK/err.txt"
check "export exits 0" test $? -eq 0
check "five files with their exact names" test "$(ls "$WORK/out" | sort | paste -sd '|')" = "$NAMES"
check "keratometry of a 43 D sphere" grep -q $'^Ceratometria 3mm;43.00;7.85;0;43.00;7.85;90;0.00\r$' "$WORK/out/ceratometrias.csv"
check "corneal diameter 0 without a picture" grep -q $'^DiametroDaCornea;0.00;;;;;;\r$' "$WORK/out/ceratometrias.csv"
check "ring radius 8 px is 0.19200 mm" grep -q '^Ang 359;0.19200;0.38400;' "$WORK/out/0 - Raios (mm).csv"
check "361 lines per ring file" test "$(wc -l < "$WORK/out/1 - Curvatura axial sagital (D).csv")" -eq 361
check "paths printed" test "$(wc -l < "$WORK/out.txt")" -eq 5
check "no notes for a complete exam" test ! -s "$WORK/err.txt"

# The installation's settings give the factor.
"$KXTOOL" init "$WORK/inst" > /dev/null 2>&1
"$KXTOOL" --data "$WORK/inst" export-csv "$WORK/Exames/12/57" "$WORK/out2" > /dev/null 2>&1
check "export with the installation's factor exits 0" test $? -eq 0
check "same ring files with either factor" cmp -s "$WORK/out/0 - Raios (mm).csv" "$WORK/out2/0 - Raios (mm).csv"

# Comma decimals, LF only, no "@" marker: an exam of an older workstation.
exam "$WORK/Exames/3/9" 43 , $'\n' no
"$KXTOOL" --data "$WORK/none" export-csv "$WORK/Exames/3/9" "$WORK/out3" --fator=0,02 > /dev/null 2>&1
check "older exam exports" test $? -eq 0
check "older exam gives the same files" cmp -s "$WORK/out/ceratometrias.csv" "$WORK/out3/ceratometrias.csv"

# A missing file: its message, nothing written.
rm "$WORK/Exames/3/9m.txt"
"$KXTOOL" --data "$WORK/none" export-csv "$WORK/Exames/3/9" "$WORK/out4" --fator 0.02 > /dev/null 2> "$WORK/err4.txt"
check "missing m.txt exits 1" test $? -eq 1
check "missing m.txt named" grep -q "Arquivo m.txt não encontrado!" "$WORK/err4.txt"
check "nothing written" test ! -e "$WORK/out4"

# Garbled and truncated files.
exam "$WORK/Exames/5/1" 43 . $'\r\n' yes
sed -i '12s/^43/4x/' "$WORK/Exames/5/1d.txt"
"$KXTOOL" --data "$WORK/none" export-csv "$WORK/Exames/5/1" "$WORK/out5" --fator 0.02 > /dev/null 2> "$WORK/err5.txt"
check "letters exit 1" test $? -eq 1
check "letters named with file and line" grep -q "'4x.00' não é um número válido (arquivo 1d.txt, linha 12)" "$WORK/err5.txt"
# Ten meridians cut off: filled from their neighbours, so the keratometry is still made.
exam "$WORK/Exames/5/2" 43 . $'\r\n' yes
head -n 350 "$WORK/Exames/5/2d.txt" > "$WORK/short" && mv "$WORK/short" "$WORK/Exames/5/2d.txt"
sed -i '20s/.*/40\r/' "$WORK/Exames/5/2a.txt"
"$KXTOOL" --data "$WORK/none" export-csv "$WORK/Exames/5/2" "$WORK/out6" --fator 0.02 > /dev/null 2> "$WORK/err6.txt"
check "truncated d.txt still exports" test $? -eq 0
check "truncated d.txt noted" grep -q "note: 2d.txt: o arquivo tem 350 linhas" "$WORK/err6.txt"
check "ring count 40 noted" grep -q "note: 2a.txt: 1 contagem(ns) de anéis fora de 0 a 32" "$WORK/err6.txt"
check "missing meridians export as 0" grep -q '^Ang 359;0;0;' "$WORK/out6/1 - Curvatura axial sagital (D).csv"

# No curvature at all: ring files, but no keratometry.
exam "$WORK/Exames/5/3" 0 . $'\r\n' yes
"$KXTOOL" --data "$WORK/none" export-csv "$WORK/Exames/5/3" "$WORK/out7" --fator 0.02 > /dev/null 2> "$WORK/err7.txt"
check "exam without curvature exits 1" test $? -eq 1
check "its ring files are written" test -f "$WORK/out7/3 - Curvatura axial tangencial (mm).csv"
check "its keratometry is not" test ! -e "$WORK/out7/ceratometrias.csv"

"$KXTOOL" --data "$WORK/none" export-csv "$WORK/Exames/12/57" "$WORK/out8" > /dev/null 2>&1
check "no installation and no --fator exits 2" test $? -eq 2
"$KXTOOL" --data "$WORK/none" export-csv "$WORK/Exames/12/57" --fator -1 "$WORK/out8" > /dev/null 2>&1
check "negative factor exits 2" test $? -eq 2

# Only a plausible factor (0.008..0.04 mm per pixel) is taken; nothing is
# written with another.
for f in 0 1e-300 1e-9 0.00185 0.185 0.1 nan inf -0.0185; do
  "$KXTOOL" --data "$WORK/none" export-csv "$WORK/Exames/12/57" "$WORK/out9" --fator "$f" > /dev/null 2> "$WORK/err9.txt"
  check "factor $f exits 2" test $? -eq 2
  check "factor $f writes nothing" test ! -e "$WORK/out9"
done
check "an implausible factor is explained" grep -q "is not a plausible scale" "$WORK/err9.txt"
"$KXTOOL" --data "$WORK/none" export-csv "$WORK/Exames/12/57" "$WORK/out10" --fator 0.0185 > /dev/null 2>&1
check "factor 0.0185 exports" test -f "$WORK/out10/ceratometrias.csv"

# Implausible values refuse the exam: nothing written, file and line named.
exam "$WORK/Exames/5/4" 43 . $'\r\n' yes
sed -i '7s/^43.00/4300/' "$WORK/Exames/5/4d.txt"
"$KXTOOL" --data "$WORK/none" export-csv "$WORK/Exames/5/4" "$WORK/out11" --fator 0.02 > /dev/null 2> "$WORK/err11.txt"
check "curvature without its decimal point exits 1" test $? -eq 1
check "curvature without its decimal point named" grep -q "'4300' não é uma curvatura plausível.*(arquivo 4d.txt, linha 7, coluna 0)" "$WORK/err11.txt"
check "nothing written for an implausible exam" test ! -e "$WORK/out11"

echo "$failures failed"
test "$failures" -eq 0
