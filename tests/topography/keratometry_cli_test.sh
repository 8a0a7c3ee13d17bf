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

# Arguments.
for args in "" "--map frontal $ESFERA" "$ESFERA --fator abc" "$ESFERA --fator 0" "$ESFERA $TORICA" "$ESFERA --cone-module"; do
  # shellcheck disable=SC2086
  "$KXTOOL" --data "$DATA" keratometry $args > /dev/null 2>&1
  check "bad arguments '$args' exit 2" test $? -eq 2
done

echo "$passed passed, $failures failed"
test "$failures" -eq 0
