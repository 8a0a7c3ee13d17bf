#!/usr/bin/env bash
# End-to-end checks of "kxtool keratometry" on exam files written here.
# Usage: keratometry_cli_test.sh KXTOOL FIXTURE_CONE_MODULE
set -uo pipefail
KXTOOL="$1"
CONE="$2"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
passed=0
failures=0
check() { # description, condition...
  local what="$1"; shift
  if "$@"; then echo "ok - $what"; passed=$((passed + 1)); else echo "FAIL - $what"; failures=$((failures + 1)); fi
}
# The value of "key" inside the JSON block "block" ("k3", "k5", "indices") or
# at the top level (block "-").
value() { # file block key
  local text
  if [ "$2" = "-" ]; then text="$(grep -E "^    \"$3\":" "$1")"; else text="$(sed -n "/\"$2\": {/,/}/p" "$1" | grep -E "\"$3\":")"; fi
  echo "$text" | sed -E 's/.*": *//; s/,$//'
}

# Whether a number lies within tol of the expected one.
near() { # value expected tol
  awk -v v="$1" -v e="$2" -v t="$3" 'BEGIN { d = v - e; if (d < 0) d = -d; exit !(v != "" && d <= t) }'
}

# Exam files as the workstation writes them: 360 lines of 33 values "00.00 ",
# CR LF; ring k at 0.30 + 3.90 (k - 1) / 31 mm (the fixture cone's heights for
# a 7.8 mm sphere) at 0.0185 mm per pixel; a.txt with the pupil record and 32
# rings everywhere. Power: 43.27 D everywhere, or a toric cornea 42.72 + 2.28
# cos^2(angle - 30) with meridian i at the angle 180 - i.
write_exam() { # prefix model
  mkdir -p "$(dirname "$1")"
  awk -v model="$2" -v fd="$1d.txt" -v fm="$1m.txt" 'BEGIN {
    pi = atan2(0, -1)
    for (i = 1; i <= 360; i++) {
      c = cos((180 - i - 30) * pi / 180)
      k = (model == "torica") ? 42.72 + 2.28 * c * c : 337.5 / 7.8
      d = ""; m = ""
      for (j = 0; j <= 32; j++) {
        h = (j == 0) ? 0 : (0.30 + 3.90 * (j - 1) / 31) / 0.0185
        d = d sprintf("%05.2f ", k); m = m sprintf("%05.2f ", h)
      }
      printf "%s\r\n", d > fd; printf "%s\r\n", m > fm
    }
  }'
  { printf '87\r\n3\r\n@\r\n320\r\n240\r\n60\r\n58\r\n'; for i in $(seq 360); do printf '32\r\n'; done; } > "$1a.txt"
}

DATA="$WORK/inst"
"$KXTOOL" init "$DATA" > /dev/null 2>&1
check "an installation to read the settings from" test -f "$DATA/QX3100.ini"

ESFERA="$WORK/Exames/1/10"
TORICA="$WORK/Exames/1/11"
write_exam "$ESFERA" esfera
write_exam "$TORICA" torica

# Sphere: K = 337.5 / 7.8 everywhere, ties give axes 0 and 90, no asymmetry.
"$KXTOOL" --data "$DATA" keratometry "$ESFERA" > "$WORK/esfera.json" 2> "$WORK/esfera.err"
check "sphere exits 0" test $? -eq 0
check "sphere prints no message" test ! -s "$WORK/esfera.err"
check "sphere central value" test "$(value "$WORK/esfera.json" - ValorCentral)" = "43.27"
check "sphere central radius" near "$(value "$WORK/esfera.json" - RaioCentral)" "$(awk 'BEGIN { printf "%.15g", 337.5 / 43.27 }')" 1e-9
check "sphere 3 mm steep K" near "$(value "$WORK/esfera.json" k3 KMaisCurvo)" 43.27 1e-9
check "sphere 3 mm flat K" near "$(value "$WORK/esfera.json" k3 KMaisPlano)" 43.27 1e-9
check "sphere 3 mm axes 0 and 90" test "$(value "$WORK/esfera.json" k3 EixoMaisCurvo)/$(value "$WORK/esfera.json" k3 EixoMaisPlano)" = "0/90"
check "sphere zones 1.5 and 2.5" test "$(value "$WORK/esfera.json" k3 RaioZona)/$(value "$WORK/esfera.json" k5 RaioZona)" = "1.5/2.5"
check "sphere 5 mm difference 0" near "$(value "$WORK/esfera.json" k5 KDif)" 0 1e-9
check "sphere I-S 0" test "$(value "$WORK/esfera.json" indices IS)" = "0"
check "sphere SRAX 0" test "$(value "$WORK/esfera.json" indices SRAX)" = "0"
check "sphere KISA 0" test "$(value "$WORK/esfera.json" indices KISA)" = "0"
check "all the top-level keys" test "$(grep -cE '^    "(ValorCentral|RaioCentral|ValorMaximo|RaioMinimo|k3|k5|indices)":' "$WORK/esfera.json")" = 7

# Toric cornea steepest along 30 degrees.
"$KXTOOL" --data "$DATA" keratometry "$TORICA" > "$WORK/torica.json" 2> "$WORK/torica.err"
check "toric exits 0" test $? -eq 0
check "toric steep K" near "$(value "$WORK/torica.json" k3 KMaisCurvo)" 45 1e-9
check "toric flat K" near "$(value "$WORK/torica.json" k3 KMaisPlano)" 42.72 1e-9
check "toric axes 30 and 120" test "$(value "$WORK/torica.json" k3 EixoMaisCurvo)/$(value "$WORK/torica.json" k3 EixoMaisPlano)" = "30/120"
check "toric 5 mm axes" test "$(value "$WORK/torica.json" k5 EixoMaisCurvo)/$(value "$WORK/torica.json" k5 EixoMaisPlano)" = "30/120"
check "toric astigmatism in the indices" near "$(value "$WORK/torica.json" indices AST)" 2.28 1e-9
check "toric has no skew" near "$(value "$WORK/torica.json" indices SRAX)" 0 1e-9
check "toric has every pair whole" test "$(value "$WORK/torica.json" k3 ParesPreenchidos)/$(value "$WORK/torica.json" k3 ParesExcluidos)/$(value "$WORK/torica.json" k5 ParesPreenchidos)/$(value "$WORK/torica.json" k5 ParesExcluidos)" = "0/0/0/0"

# Ring counts are lines 8..367 of a.txt (meridian i on line 7 + i). Meridian
# 150, on the steep axis, blanked: filled from its neighbours, the same K.
LACUNA="$WORK/Exames/1/14"
write_exam "$LACUNA" torica
sed -i '157s/^32/0/' "$LACUNA"a.txt
"$KXTOOL" --data "$DATA" keratometry "$LACUNA" > "$WORK/lacuna.json" 2> "$WORK/lacuna.err"
check "one blanked meridian exits 0" test $? -eq 0
check "one blanked meridian: one pair filled, none left out" test "$(value "$WORK/lacuna.json" k3 ParesPreenchidos)/$(value "$WORK/lacuna.json" k3 ParesExcluidos)/$(value "$WORK/lacuna.json" k5 ParesPreenchidos)/$(value "$WORK/lacuna.json" k5 ParesExcluidos)" = "1/0/1/0"
check "one blanked meridian: steep K kept" near "$(value "$WORK/lacuna.json" k3 KMaisCurvo)" 45 0.05
check "one blanked meridian: axes kept" test "$(value "$WORK/lacuna.json" k3 EixoMaisCurvo)/$(value "$WORK/lacuna.json" k3 EixoMaisPlano)" = "30/120"
# Meridians 181..360 blanked: no pair is whole, no keratometry.
METADE="$WORK/Exames/1/15"
write_exam "$METADE" torica
sed -i '188,367s/^32/0/' "$METADE"a.txt
"$KXTOOL" --data "$DATA" keratometry "$METADE" > "$WORK/metade.out" 2> "$WORK/metade.err"
check "half the meridians blanked exits 1" test $? -eq 1
check "half the meridians blanked is explained" grep -q "180 dos 180 pares de meridianos não têm dados completos na zona de 1.5 mm" "$WORK/metade.err"
check "half the meridians blanked prints no result" test ! -s "$WORK/metade.out"

# Tangential map: 45 (1 - 0.0185) on the grid; the indices stay those of the axial map.
"$KXTOOL" --data "$DATA" keratometry "$TORICA" --map tangencial > "$WORK/tang.json" 2>&1
check "tangential exits 0" test $? -eq 0
check "tangential steep K" near "$(value "$WORK/tang.json" k3 KMaisCurvo)" 44.17 1e-9
check "tangential keeps the axial indices" near "$(value "$WORK/tang.json" indices AST)" 2.28 1e-9

# --fator without an installation; without either, an error.
"$KXTOOL" --data "$WORK/vazio" keratometry "$ESFERA" --fator 0.0185 > "$WORK/fator.json" 2>&1
check "--fator without an installation exits 0" test $? -eq 0
check "--fator gives the same keratometry" near "$(value "$WORK/fator.json" k3 KMaisCurvo)" 43.27 1e-9
"$KXTOOL" --data "$WORK/vazio" keratometry "$ESFERA" > /dev/null 2> "$WORK/semfator.err"
check "no installation and no --fator exits 1" test $? -eq 1
check "no installation is explained" grep -q "No installation in" "$WORK/semfator.err"

# Refractive map: cone data from the module named, or a clear error.
"$KXTOOL" --data "$DATA" keratometry "$ESFERA" --map refrativo --cone-module "$CONE" > "$WORK/refr.json" 2> "$WORK/refr.err"
check "refractive with the cone module exits 0" test $? -eq 0
check "refractive central power about 35 D" grep -qE '^    "ValorCentral": 35\.' "$WORK/refr.json"
"$KXTOOL" --data "$DATA" keratometry "$ESFERA" --map refrativo --cone-module "$WORK/nada/InfoCone.so" > /dev/null 2> "$WORK/semcone.err"
check "refractive without the cone module exits 1" test $? -eq 1
check "missing cone module is named" grep -q "Módulo de dados do cone não encontrado: $WORK/nada/InfoCone.so" "$WORK/semcone.err"

# Missing and bad files.
cp "$ESFERA"a.txt "$WORK/Exames/1/12a.txt"
cp "$ESFERA"d.txt "$WORK/Exames/1/12d.txt"
"$KXTOOL" --data "$DATA" keratometry "$WORK/Exames/1/12" > "$WORK/falta.out" 2> "$WORK/falta.err"
check "missing m.txt exits 1" test $? -eq 1
check "missing m.txt is reported" grep -q "Arquivo m.txt não encontrado" "$WORK/falta.err"
check "nothing on standard output for a missing file" test ! -s "$WORK/falta.out"
cp "$ESFERA"m.txt "$WORK/Exames/1/12m.txt"
sed -i '7s/^43.27/4x.27/' "$WORK/Exames/1/12d.txt"
"$KXTOOL" --data "$DATA" keratometry "$WORK/Exames/1/12" > /dev/null 2> "$WORK/ruim.err"
check "bad value exits 1" test $? -eq 1
check "bad value is reported" grep -q "4x.27" "$WORK/ruim.err"

# The reader's notes go with the result, in "notes" and on stderr; a complete
# exam has none.
check "sphere has an empty notes list" grep -qE '^    "notes": \[$|^    "notes": \[\]' "$WORK/esfera.json"
# Ten meridians cut off are filled from their neighbours; a wider loss would
# refuse the keratometry.
CURTO="$WORK/Exames/1/13"
write_exam "$CURTO" esfera
head -n 350 "$ESFERA"d.txt > "$CURTO"d.txt
"$KXTOOL" --data "$DATA" keratometry "$CURTO" > "$WORK/curto.json" 2> "$WORK/curto.err"
check "truncated d.txt still computes" test $? -eq 0
check "truncated d.txt is in notes" grep -q '"13d.txt: o arquivo tem 350 linhas; os meridianos 351 a 360 ficam em 0."' "$WORK/curto.json"
check "truncated d.txt is noted on stderr" grep -q "^note: 13d.txt: o arquivo tem 350 linhas" "$WORK/curto.err"

# Damaged or implausible values: exit 1, file and line named, nothing printed.
hostile() { # description, file suffix, expected message, edit command (reads FILE)
  local what="$1" suffix="$2" message="$3"; shift 3
  write_exam "$WORK/Exames/2/1" esfera
  FILE="$WORK/Exames/2/1$suffix" "$@"
  "$KXTOOL" --data "$DATA" keratometry "$WORK/Exames/2/1" > "$WORK/hostil.out" 2> "$WORK/hostil.err"
  check "$what exits 1" test $? -eq 1
  check "$what names file and line" grep -qF "$message" "$WORK/hostil.err"
  check "$what prints no result" test ! -s "$WORK/hostil.out"
}
edit() { sed -i "$1" "$FILE"; }
cr_only() { tr -d '\n' < "$FILE" > "$FILE.cr" && mv "$FILE.cr" "$FILE"; }
hostile "curvature without its decimal point" d.txt "'4327' não é uma curvatura plausível: deve estar entre 20 e 100 dioptrias, ou 0 (sem valor) (arquivo 1d.txt, linha 12, coluna 0)." edit '12s/^43.27/4327/'
hostile "curvature 1e300" d.txt "'1e300' não é uma curvatura plausível" edit '5s/^43.27/1e300/'
hostile "curvature nan" d.txt "'nan' não é um número válido (arquivo 1d.txt, linha 5)." edit '5s/^43.27/nan/'
hostile "negative ring radius" m.txt "'-16.22' não é um raio de anel plausível: deve estar entre 0 e 875 pixels (arquivo 1m.txt, linha 9, coluna 0)." edit '9s/^00.00/-16.22/'
hostile "exam value inf" a.txt "'inf' não é um número válido (arquivo 1a.txt, linha 1)." edit '1s/^87/inf/'
hostile "CR-only line ends" d.txt "O arquivo 1d.txt tem uma linha terminada só por CR (linha 1)" cr_only
hostile "ring count past 32 bits" a.txt "'99999999999' não é um valor inteiro válido (arquivo 1a.txt, linha 20)." edit '20s/^32/99999999999/'

# The scale factor: only a plausible one (0.008..0.04 mm per pixel) is taken,
# from --fator (a bad one is a bad argument) or from the installation.
for f in 0 1e-300 1e-9 0.00185 0.185 0.1 nan inf -0.0185; do
  "$KXTOOL" --data "$WORK/vazio" keratometry "$ESFERA" --fator "$f" > "$WORK/fator.out" 2> "$WORK/fator.err"
  check "--fator $f exits 2" test $? -eq 2
  check "--fator $f prints no result" test ! -s "$WORK/fator.out"
done
check "an implausible --fator is explained" grep -q "is not a plausible scale: it must lie within 0.008 to 0.04 mm per pixel" "$WORK/fator.err"
"$KXTOOL" --data "$WORK/vazio" keratometry "$ESFERA" --fator=0,0185 > "$WORK/virgula.json" 2>&1
check "--fator with a decimal comma" near "$(value "$WORK/virgula.json" k3 KMaisCurvo)" 43.27 1e-9
sed -i 's/^FatorCorrecao=.*/FatorCorrecao=0.185/' "$DATA/QX3100.ini"
"$KXTOOL" --data "$DATA" keratometry "$ESFERA" > "$WORK/inifator.out" 2> "$WORK/inifator.err"
check "an implausible installation factor exits 1" test $? -eq 1
check "the installation factor is named" grep -q "QX/FatorCorrecao of the installation in $DATA is 0.185" "$WORK/inifator.err"
"$KXTOOL" --data "$DATA" keratometry "$ESFERA" --fator 0.0185 > /dev/null 2>&1
check "--fator replaces an implausible installation factor" test $? -eq 0
sed -i 's/^FatorCorrecao=.*/FatorCorrecao=0.0185/' "$DATA/QX3100.ini"

# Arguments.
for args in "" "--map frontal $ESFERA" "$ESFERA --fator abc" "$ESFERA --fator 0" "$ESFERA $TORICA" "$ESFERA --cone-module"; do
  # shellcheck disable=SC2086
  "$KXTOOL" --data "$DATA" keratometry $args > /dev/null 2>&1
  check "bad arguments '$args' exit 2" test $? -eq 2
done

echo "$passed passed, $failures failed"
test "$failures" -eq 0
