#!/usr/bin/env bash
# Installing teamcost as the README tells a user to: its block of lines that builds and installs
# under a prefix, run exactly as written on a clean clone of the sources (what is committed,
# nothing built), with a home folder of the test's own for "~". The build says one line per
# phase; the prefix then holds the program, its print helper, the man page and the documents,
# and the installed program runs, finds its helper and has its manual found by man(1).
set -u
src=$1
# shellcheck source=checks.sh
source "$(dirname "$0")/checks.sh"

awk '/^```sh$/ { block = ""; on = 1; next }
     /^```$/ { if (on && block ~ /cmake --install/) printf "%s", block; on = 0; next }
     on { block = block $0 "\n" }' "$src/README.md" >"$tmp/lines"
check "the README has a block that installs under a prefix" grep -q "^cmake --install" "$tmp/lines"
check "the block builds first" grep -qx "./build.sh run" "$tmp/lines"
home=$tmp/home
mkdir -p "$home"
prefix=$(sed -n 's/^cmake --install .* --prefix \([^ ]*\)$/\1/p' "$tmp/lines")
prefix=${prefix/#\~/$home}
check "the block names its prefix" test -n "$prefix"

git clone --quiet "$src" "$tmp/clone" || { echo "FAILED: git clone $src"; exit 1; }
# The program that ./build.sh run starts reads no key (standard input is empty) and ends.
(cd "$tmp/clone" && HOME=$home JOBS=${JOBS:-4} bash -e "$tmp/lines" </dev/null >"$tmp/log" 2>&1)
status=$?
check "the README's lines succeed on a clean clone" test $status -eq 0
[ $status -eq 0 ] || cat "$tmp/log"
head -n 3 "$tmp/log" | cut -d: -f1 >"$tmp/phases"
check "./build.sh run says one line for each of its phases" \
  diff <(printf 'set-up\nconfigure\nbuild\n') "$tmp/phases"
check "and then the program runs" grep -q "Color or Monocrome Display" "$tmp/log"

check "the program is in bin" test -x "$prefix/bin/teamcost"
check "the print helper is in lib/teamcost" test -x "$prefix/lib/teamcost/teamcost-print"
check "the man page is in share/man/man1" test -f "$prefix/share/man/man1/teamcost.1.gz"
for doc in changelog.gz copyright; do
  check "share/doc/teamcost has $doc" test -f "$prefix/share/doc/teamcost/$doc"
done
"$prefix/bin/teamcost" --version >"$tmp/version" 2>&1
check "the installed program runs" grep -q "^teamcost " "$tmp/version"
check "the installed program prints through the print service" \
  grep -qx "print service: yes (CUPS)" "$tmp/version"
# From bin/ the program starts its helper in lib/teamcost: one that notes where it was started
# from stands in for it.
printf '#!/bin/sh\necho "$0" >>"%s"\nexit 1\n' "$tmp/started" >"$prefix/lib/teamcost/teamcost-print"
printf 'c2lnSNeN      Ny nn' | TEAMCOST_PRINTER=office "$prefix/bin/teamcost" >/dev/null 2>&1
check "the installed program starts its helper from lib/teamcost" \
  test "$(cat "$tmp/started" 2>/dev/null)" = "$prefix/bin/../lib/teamcost/teamcost-print"
MANWIDTH=80 man --warnings -M "$prefix/share/man" teamcost >"$tmp/man.txt" 2>"$tmp/man.err"
check "man finds the installed manual" grep -q "TEAMCOST_ROSTER" "$tmp/man.txt"
check "the installed manual renders without warnings" test ! -s "$tmp/man.err"

finish
