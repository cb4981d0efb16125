# Shared by run-fuzz.sh and fuzz-long.sh (sourced): the targets of the fuzz preset and their options.

# The fuzz targets built in build/fuzz, one path a line.
fuzz_targets() {
  local target
  for target in build/fuzz/fuzz/*_fuzz; do
    [[ -x "$target" ]] && echo "$target"
  done
}

# The max_len of fuzz/<name>.options (the largest input the target's path can see); 4096 without one.
fuzz_max_len() {
  local options=fuzz/$1.options value=""
  [[ -f "$options" ]] && value=$(sed -n 's/^ *max_len *= *\([0-9][0-9]*\).*/\1/p' "$options" | head -1)
  echo "${value:-4096}"
}

# Prints a target's executions, coverage, corpus and findings from its libFuzzer log(s).
fuzz_summary() {
  local name=$1; shift
  local execs cov ft findings
  execs=$({ grep -h '^stat::number_of_executed_units' "$@" 2>/dev/null || true; } | awk '{s += $2} END {print s + 0}')
  cov=$({ grep -h -o 'cov: [0-9]*' "$@" 2>/dev/null || true; } | awk '{if ($2 > m) m = $2} END {print m + 0}')
  ft=$({ grep -h -o 'ft: [0-9]*' "$@" 2>/dev/null || true; } | awk '{if ($2 > m) m = $2} END {print m + 0}')
  findings=$({ grep -h -c -E '^==[0-9]+==ERROR|runtime error:|^SUMMARY: libFuzzer' "$@" 2>/dev/null || true; } | awk '{s += $1} END {print s + 0}')
  printf 'fuzz: %-20s executions %10s  cov %6s  ft %7s  findings %s\n' "$name" "$execs" "$cov" "$ft" "$findings"
}

# A private scratch folder for a run's temporary files (TMPDIR: the targets' home folders and
# libFuzzer's own files), in memory (/dev/shm) when the machine has it, so that the many small
# files each input writes cost no disk work; else under build/fuzz. The caller removes it.
fuzz_scratch() {
  if [[ -d /dev/shm && -w /dev/shm ]]; then
    mktemp -d /dev/shm/qvfuzz.XXXXXX
  else
    mktemp -d "${PWD}/build/fuzz/tmp.XXXXXX"
  fi
}
