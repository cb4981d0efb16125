#!/usr/bin/env bash
# Fails when a text that the client keeps scrambled can be read in the built library, the way
# `strings` would show it. Usage: check-scrambled-texts.sh LIBRARY
set -euo pipefail
library=$1
texts=(
  "Tz4Qm8Vb2Lx7Rc1Nw9Hs5Jd3Fk6Pg0Ay"
  "Game Interface Failure"
  "Game Extension Not Present %s"
  "Incompatible Game Interface"
  "QV Client Connected to %s"
  "QV Client Not Connected to a Server"
  "Master List Updated"
  "Security Discrepancy in Master"
  "qvmlupd.dat"
  "QVMASTER \"%s\" %c"
  "Contacting Master Server %s"
  "MD5 Digest Mismatch"
  "Uncompress Failure"
  "Master List Parse Failure"
  "Master Transfer Error: %s"
  "%c%c AUTH"
  "QV Server %c v%d.%03d"
  "Cvar Violation: %s"
  "^1Quorvex Notice"
  "QV_SCANRATE"
  "qvmaster1"
)
found=0
dump=$(strings -n 4 "$library"; strings -n 4 -e l "$library")
for text in "${texts[@]}"; do
  if grep -qF -- "$text" <<<"$dump"; then
    echo "plain text in $library: $text"
    found=1
  fi
done
if [[ $found -eq 0 ]]; then echo "no scrambled text readable in $library"; fi
exit $found
