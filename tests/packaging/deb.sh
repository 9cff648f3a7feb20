#!/usr/bin/env bash
# The Debian package as a user gets it: built with ./build.sh package, its control fields
# and files laid out as Debian lays out a game, its executables hardened and stripped as
# Debian builds them, unpacked into a scratch root where the program runs, finds its helper
# and renders its man page, and lintian's verdict.
set -u
src=$1 version=$2
# shellcheck source=checks.sh
source "$(dirname "$0")/checks.sh"

"$src/build.sh" package >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log"; echo "FAILED: build"; exit 1; }
arch=$(dpkg --print-architecture)
debian_version=$(dpkg-parsechangelog -l "$src/packaging/changelog" -S Version)
check "packaging/changelog is for this version" test "${debian_version%-*}" = "$version"
deb="$src/build/package/teamcost_${debian_version}_${arch}.deb"
check "the package is named teamcost_VERSION-REVISION_ARCH.deb" test -f "$deb"
[ -f "$deb" ] || { finish; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
check "Package" test "$(field Package)" = teamcost
check "Version" test "$(field Version)" = "$debian_version"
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

# A game: the program in /usr/games, its manual in section 6.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|; s|/$||' | sort >"$tmp/files"
cat >"$tmp/expected" <<LIST
/usr
/usr/games
/usr/games/teamcost
/usr/lib
/usr/lib/teamcost
/usr/lib/teamcost/teamcost-print
/usr/share
/usr/share/doc
/usr/share/doc/teamcost
/usr/share/doc/teamcost/changelog.Debian.gz
/usr/share/doc/teamcost/changelog.gz
/usr/share/doc/teamcost/copyright
/usr/share/lintian
/usr/share/lintian/overrides
/usr/share/lintian/overrides/teamcost
/usr/share/man
/usr/share/man/man6
/usr/share/man/man6/teamcost.6.gz
LIST
check "the files are the program, its helper and documents" diff -u "$tmp/expected" "$tmp/files"

root="$tmp/root"
dpkg -x "$deb" "$root"
doc="$root/usr/share/doc/teamcost"
check "copyright is in the machine-readable format" \
  grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" "$doc/copyright"
check "changelog.gz is the upstream changelog" cmp -s <(zcat "$doc/changelog.gz") "$src/CHANGELOG.md"
zcat "$doc/changelog.Debian.gz" >"$tmp/changelog.Debian"
check "changelog.Debian.gz is Debian's changelog of this version" \
  test "$(dpkg-parsechangelog -l "$tmp/changelog.Debian" -S Version)" = "$debian_version"

# Hardened and stripped as Debian builds its packages (dpkg-buildflags, dh_strip).
programs=("$root/usr/games/teamcost" "$root/usr/lib/teamcost/teamcost-print")
for program in "${programs[@]}"; do
  name=${program#"$root"}
  check "$name has no symbols" bash -c "! readelf -S '$program' | grep -q ' \.symtab'"
  check "$name has no .comment section" bash -c "! readelf -S '$program' | grep -q ' \.comment'"
done
# Control-flow protection is marked on a program only when every object linked into it is,
# the C library's start files included; where even an empty program built with it comes out
# unmarked (Debian 12: Scrt1.o, crti.o and crtn.o are not marked), it is not asked for.
# dpkg-buildflags of Debian 12 does not ask for it either.
cet=""
printf 'int main() { return 0; }\n' >"$tmp/empty.cpp"
{ g++ -fcf-protection "$tmp/empty.cpp" -o "$tmp/empty" 2>/dev/null &&
  readelf -n "$tmp/empty" | grep -q "x86 feature: IBT, SHSTK"; } || cet="--nocfprotection"
hardening-check $cet "${programs[@]}" >"$tmp/hardening" 2>&1; status=$?
check "hardening-check passes on both executables" test $status -eq 0
[ $status -eq 0 ] || cat "$tmp/hardening"

"$root/usr/games/teamcost" --version >"$tmp/version" 2>&1
check "the installed program runs and names its version" test "$(head -n 1 "$tmp/version")" = "teamcost $version"
check "the installed program prints through the print service" grep -qx "print service: yes (CUPS)" "$tmp/version"
check "the program itself does not load libcups" bash -c "! ldd '$root/usr/games/teamcost' | grep -q libcups"
check "the helper does" bash -c "ldd '$root/usr/lib/teamcost/teamcost-print' | grep -q libcups"
# From /usr/games the program starts the helper in /usr/lib/teamcost: one that notes where it
# was started from stands in for it, and the sheet is printed once.
helper="$root/usr/lib/teamcost/teamcost-print"
printf '#!/bin/sh\necho "$0" >>"%s"\nexit 1\n' "$tmp/started" >"$helper"
printf 'c2lnSNeN      Ny nn' >"$tmp/keys"
TEAMCOST_PRINTER=office "$root/usr/games/teamcost" <"$tmp/keys" >/dev/null 2>&1
check "the program in /usr/games starts its helper from /usr/lib/teamcost" \
  test "$(cat "$tmp/started" 2>/dev/null)" = "$root/usr/games/../lib/teamcost/teamcost-print"

manual="$root/usr/share/man/man6/teamcost.6.gz"
check "the man page is of section 6" bash -c "zcat '$manual' | grep -m 1 '^\.TH' | grep -q '^\.TH TEAMCOST 6 '"
MANWIDTH=80 man --warnings -l "$manual" >"$tmp/man.txt" 2>"$tmp/man.err"
check "the man page renders" grep -q "TEAMCOST_PRINTER" "$tmp/man.txt"
check "the man page renders as teamcost(6)" grep -q "^TEAMCOST(6) .* TEAMCOST(6)$" "$tmp/man.txt"
check "the man page renders without warnings" test ! -s "$tmp/man.err"
[ -s "$tmp/man.err" ] && cat "$tmp/man.err"

# Everything lintian says, at every level, but what is expected, each for its reason:
#   initial-upload-closes-no-bugs: the package's first Debian changelog entry closes no
#     bug, as there is no bug in Debian's archive asking for the package (no ITP).
# What the package overrides (usr/share/lintian/overrides) says its own reason.
lintian --pedantic -I "$deb" 2>/dev/null | grep -v "^N:" | sed 's/ \[.*//' | sort >"$tmp/lintian"
cat >"$tmp/lintian.expected" <<TAGS
W: teamcost: initial-upload-closes-no-bugs
TAGS
check "lintian says nothing unexpected" diff -u "$tmp/lintian.expected" "$tmp/lintian"

finish
