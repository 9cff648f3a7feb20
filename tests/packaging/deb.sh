#!/usr/bin/env bash
# The Debian package as a user gets it: built with ./build.sh package, its control fields
# and files, unpacked into a scratch root where the program runs and its man page renders,
# and lintian's verdict where lintian is installed.
set -u
src=$1 version=$2
# shellcheck source=checks.sh
source "$(dirname "$0")/checks.sh"

"$src/build.sh" package >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log"; echo "FAILED: build"; exit 1; }
arch=$(dpkg --print-architecture)
deb="$src/build/package/teamcost_${version}_${arch}.deb"
check "the package is named teamcost_VERSION_ARCH.deb" test -f "$deb"
[ -f "$deb" ] || { finish; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
check "Package" test "$(field Package)" = teamcost
check "Version" test "$(field Version)" = "$version"
check "Architecture" test "$(field Architecture)" = "$arch"
check "Section" test "$(field Section)" = games
check "Maintainer has a name and an address" grep -Eq '^[^<]+ <[^@ ]+@[^> ]+>$' <<<"$(field Maintainer)"
description=$(field Description)
check "a short description" test -n "$(head -n 1 <<<"$description")"
check "a long description" test "$(wc -l <<<"$description")" -gt 3
depends=$(field Depends)
names() { tr ',' '\n' <<<"$depends" | awk '{print $1}' | grep -qxF "$1"; }
for library in libc6 libstdc++6 libcups2; do
  check "Depends names $library" names "$library"
done

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|; s|/$||' | sort >"$tmp/files"
cat >"$tmp/expected" <<LIST
/usr
/usr/bin
/usr/bin/teamcost
/usr/games
/usr/games/teamcost
/usr/lib
/usr/lib/teamcost
/usr/lib/teamcost/teamcost-print
/usr/share
/usr/share/doc
/usr/share/doc/teamcost
/usr/share/doc/teamcost/changelog.gz
/usr/share/doc/teamcost/copyright
/usr/share/man
/usr/share/man/man1
/usr/share/man/man1/teamcost.1.gz
LIST
check "the files are the program, its helper and documents" diff -u "$tmp/expected" "$tmp/files"
check "copyright is in the machine-readable format" \
  grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
  <(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/teamcost/copyright)

root="$tmp/root"
dpkg -x "$deb" "$root"
"$root/usr/bin/teamcost" --version >"$tmp/version" 2>&1
check "the installed program runs and names its version" test "$(head -n 1 "$tmp/version")" = "teamcost $version"
check "the installed program prints through the print service" grep -qx "print service: yes (CUPS)" "$tmp/version"
check "the program itself does not load libcups" bash -c "! ldd '$root/usr/bin/teamcost' | grep -q libcups"
check "the helper does" bash -c "ldd '$root/usr/lib/teamcost/teamcost-print' | grep -q libcups"

MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/teamcost.1.gz" >"$tmp/man.txt" 2>"$tmp/man.err"
check "the man page renders" grep -q "TEAMCOST_PRINTER" "$tmp/man.txt"
check "the man page renders without warnings" test ! -s "$tmp/man.err"
[ -s "$tmp/man.err" ] && cat "$tmp/man.err"

if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" >"$tmp/lintian" 2>&1; status=$?
  check "lintian finds no error" test $status -eq 0
  grep -E '^[EW]:' "$tmp/lintian"
else
  echo "lintian is not installed: not run"
fi

finish
