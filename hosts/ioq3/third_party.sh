# Sourced: finds the GPL source tarballs of the real-game tier. QV_THIRD_PARTY names their folder;
# otherwise shared/third_party is looked for beside the checkout (one or two levels up).
third_party_dir() {
  local repo candidate
  repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  if [[ -n ${QV_THIRD_PARTY:-} ]]; then
    echo "$QV_THIRD_PARTY"
    return
  fi
  for candidate in "$repo/../shared/third_party" "$repo/../../shared/third_party"; do
    if [[ -d $candidate ]]; then
      (cd "$candidate" && pwd)
      return
    fi
  done
  echo "$repo/../shared/third_party"
}

# Prints the path of one tarball, or says on stderr why it is missing and fails.
third_party_file() {
  local dir
  dir=$(third_party_dir)
  if [[ ! -f "$dir/$1" ]]; then
    echo "the source tarball $1 is missing from $dir (set QV_THIRD_PARTY to its folder)" >&2
    return 1
  fi
  echo "$dir/$1"
}
