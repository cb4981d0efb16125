#!/usr/bin/env bash
# Fails, naming the files, when a tracked C or C++ file is not as clang-format (the repository's
# .clang-format, Debian 12's clang-format 14) would write it. `scripts/check-format.sh --fix`
# rewrites them instead. The ioquake3 host keeps the engine's style (its folder turns formatting off).
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
if [[ ${1:-} == --fix ]]; then
  clang-format -i "${files[@]}"
  exit 0
fi
unformatted=()
for f in "${files[@]}"; do
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done
if [[ ${#unformatted[@]} -gt 0 ]]; then
  echo "check-format: not formatted (scripts/check-format.sh --fix rewrites them):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files as clang-format writes them"
