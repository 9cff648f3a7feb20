# What the packaging checks share: `check NAME COMMAND...` counts a check that passes and
# names one that fails; `finish` reports them and gives the status; a scratch folder in $tmp.
failures=0 passed=0
check() {
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else echo "FAILED: $name"; failures=$((failures + 1)); fi
}
finish() {
  echo "$passed passed, $failures failed"
  [ $failures -eq 0 ]
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
