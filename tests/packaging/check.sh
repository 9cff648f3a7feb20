#!/usr/bin/env bash
# The program as a Unix command: --help, --version, a wrong argument, the man page and
# the install step.
set -u
bin=$1 src=$2 build=$3 version=$4
# shellcheck source=checks.sh
source "$(dirname "$0")/checks.sh"

"$bin" --help >"$tmp/help" 2>"$tmp/help.err"; status=$?
check "--help exits 0" test $status -eq 0
check "--help names the printer setting" grep -q TEAMCOST_PRINTER "$tmp/help"
check "--help tells the exit statuses" grep -q "Exit status" "$tmp/help"
check "--help writes nothing on stderr" test ! -s "$tmp/help.err"

"$bin" --version >"$tmp/version" 2>&1; status=$?
check "--version exits 0" test $status -eq 0
check "--version names the program and version" test "$(head -n 1 "$tmp/version")" = "teamcost $version"
check "--version says whether the print service is in" grep -q "^print service: " "$tmp/version"

for wrong in --bogus -x extra "--help extra"; do
  # shellcheck disable=SC2086
  "$bin" $wrong </dev/null >"$tmp/out" 2>"$tmp/err"; status=$?
  check "'$wrong' exits 2" test $status -eq 2
  check "'$wrong' writes nothing on stdout" test ! -s "$tmp/out"
  check "'$wrong' gives one line on stderr" test "$(wc -l <"$tmp/err")" -eq 1
  check "'$wrong' points to --help" grep -q -- "--help" "$tmp/err"
done

groff -man -Tutf8 -ww -P-cbou "$src/teamcost.1" >"$tmp/man.txt" 2>"$tmp/man.err"
check "man page renders" test -s "$tmp/man.txt"
check "man page renders without warnings" test ! -s "$tmp/man.err"
check "man page names the version the program has" grep -q "^\.TH TEAMCOST 1 .*\"teamcost $version\"" "$src/teamcost.1"
for section in NAME SYNOPSIS DESCRIPTION KEYS PRINTING ENVIRONMENT "EXIT STATUS" FILES; do
  check "man page has $section" grep -q "^$section" "$tmp/man.txt"
done

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
check "install puts the program in bin" test -x "$tmp/prefix/bin/teamcost"
check "install puts the man page in man1" test -f "$tmp/prefix/share/man/man1/teamcost.1.gz"
if grep -q "^print service: yes" "$tmp/version"; then
  check "install puts the print helper in lib/teamcost" test -x "$tmp/prefix/lib/teamcost/teamcost-print"
fi

finish
