#!/usr/bin/env bash
# The program as a Unix command: --help and -h, --version and -V, "--", a wrong argument, the
# man page and its scripted example, and the packages the README names.
set -u
bin=$1 src=$2 version=$3
# shellcheck source=checks.sh
source "$(dirname "$0")/checks.sh"

"$bin" --help >"$tmp/help" 2>"$tmp/help.err"; status=$?
check "--help exits 0" test $status -eq 0
check "--help names the printer setting" grep -q TEAMCOST_PRINTER "$tmp/help"
check "--help names the roster setting" grep -q TEAMCOST_ROSTER "$tmp/help"
check "--help says how a run ends early" grep -qF 'Ctrl+\' "$tmp/help"
check "--help says Ctrl+C is a key" grep -q "Ctrl+C is a key" "$tmp/help"
check "--help names the manual where it is installed and in the source folder" \
  grep -qF "man teamcost, or man ./teamcost.1 in the source folder" "$tmp/help"
check "--help tells the exit statuses" grep -q "Exit status" "$tmp/help"
check "--help writes nothing on stderr" test ! -s "$tmp/help.err"
check "--help fits 80 columns" test "$(awk '{ if (length($0) > w) w = length($0) } END { print w + 0 }' "$tmp/help")" -le 80
check "--help fits one 24-row screen with the command and the next prompt" test "$(wc -l <"$tmp/help")" -le 22
"$bin" -h >"$tmp/h" 2>&1
check "-h is --help" cmp -s "$tmp/help" "$tmp/h"

"$bin" --version >"$tmp/version" 2>&1; status=$?
check "--version exits 0" test $status -eq 0
check "--version names the program and version" test "$(head -n 1 "$tmp/version")" = "teamcost $version"
check "--version says whether the print service is in" grep -q "^print service: " "$tmp/version"
"$bin" -V >"$tmp/V" 2>&1
check "-V is --version" cmp -s "$tmp/version" "$tmp/V"

# An answer that cannot be written is told as a run's output is, and the status is 1.
for answer in --help -V; do
  "$bin" "$answer" >/dev/full 2>"$tmp/err"; status=$?
  check "'$answer' to a full disk exits 1" test $status -eq 1
  check "'$answer' to a full disk says so" test "$(cat "$tmp/err")" = \
    "teamcost: cannot write to standard output: No space left on device"
done

# "--" ends the options, and no argument may follow it.
for done in -- "--help --" "-V --"; do
  # shellcheck disable=SC2086
  "$bin" $done </dev/null >"$tmp/out" 2>"$tmp/err"; status=$?
  check "'$done' is taken" test $status -eq 0 -a ! -s "$tmp/err"
done

for wrong in --bogus -x -v -hV extra "--help extra" "-h -V" "-- extra" "-- --help" "-- --"; do
  # shellcheck disable=SC2086
  "$bin" $wrong </dev/null >"$tmp/out" 2>"$tmp/err"; status=$?
  check "'$wrong' exits 2" test $status -eq 2
  check "'$wrong' writes nothing on stdout" test ! -s "$tmp/out"
  check "'$wrong' gives one line on stderr" test "$(wc -l <"$tmp/err")" -eq 1
  check "'$wrong' points to --help" grep -q -- "--help" "$tmp/err"
done

groff -t -man -Tutf8 -ww -P-cbou "$src/teamcost.1" >"$tmp/man.txt" 2>"$tmp/man.err"
check "man page renders" test -s "$tmp/man.txt"
check "man page renders without warnings" test ! -s "$tmp/man.err"
check "man page names the version the program has" grep -q "^\.TH TEAMCOST 1 .*\"teamcost $version\"" "$src/teamcost.1"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS KEYS PRINTING ENVIRONMENT "EXIT STATUS" FILES \
  EXAMPLES "SEE ALSO"; do
  check "man page has $section" grep -q "^$section" "$tmp/man.txt"
done

check "man page has -h, --help under OPTIONS" grep -Eq -- "^ +-h, --help$" "$tmp/man.txt"
check "man page has -- under OPTIONS" grep -Eq -- "^ +-- +ends the options" "$tmp/man.txt"
check "man page has -V, --version under OPTIONS" grep -Eq -- "^ +-V, --version$" "$tmp/man.txt"
# The examples that a script can run give what the man page says: keys from a file, the
# sheet's screens in the transcript.
sed -n '/^EXAMPLES/,/^SEE ALSO/p' "$tmp/man.txt" | grep -E "^ +printf '[^']*' > keys$" | sed 's/^ *//; s/ > keys$//' >"$tmp/printf"
check "man page has a scripted example" test -s "$tmp/printf"
(cd "$tmp" && bash "$tmp/printf" >keys && "$bin" <keys >sheet.txt); status=$?
check "the scripted example ends as a run does" test $status -eq 0
check "the scripted example reaches its last question" grep -q "Do you want to make another team" "$tmp/sheet.txt"
check "the scripted example builds the team it names" grep -q "SCDP" "$tmp/sheet.txt"

# The README names every package that ./build.sh test installs.
"$src/build.sh" packages test >"$tmp/packages"
for package in emscripten chromium cmake; do
  check "the packages build.sh test installs include $package" grep -qx "$package" "$tmp/packages"
done
while read -r package; do
  check "README names $package" grep -qF "\`$package\`" "$src/README.md"
done <"$tmp/packages"

finish
