#!/usr/bin/env bash
# Builds teamcost and runs it, or builds and runs its tests.
#   ./build.sh run     build the program and start it
#   ./build.sh test    build with sanitizers and run every test
#   ./build.sh bench   build and run the benchmarks
#   ./build.sh package build the Debian package, build/package/teamcost_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")"

need_packages() {
  local missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Every source file as .clang-format lays it out; the formatter's version is pinned, as
# another version lays some lines out differently.
check_format() {
  local bad=()
  while IFS= read -r -d '' file; do
    clang-format-14 --dry-run --Werror "$file" >/dev/null 2>&1 || bad+=("$file")
  done < <(find main.cpp app bench console pacing printer sheet steps team terminal tests \
             \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
  [ ${#bad[@]} -eq 0 ] && return 0
  echo "Not formatted as .clang-format says (fix with: clang-format-14 -i FILE...):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  return 1
}

jobs=$(nproc 2>/dev/null || echo 2)
case "${1:-run}" in
  run)
    need_packages cmake g++ make libcups2-dev
    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build/release -j"$jobs" --target teamcost >/dev/null
    exec build/release/teamcost
    ;;
  test)
    need_packages cmake g++ make pkg-config libcups2-dev libgtest-dev libvterm-dev groff-base \
      clang-format-14 cups-daemon cups-client cups-filters cups-ipp-utils dbus-daemon \
      dpkg-dev file man-db lintian
    check_format
    cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DTEAMCOST_TESTS=ON -DTEAMCOST_SANITIZE=ON
    cmake --build build/test -j"$jobs"
    cd build/test && ctest --output-on-failure -j"$jobs"
    ;;
  bench)
    need_packages cmake g++ make pkg-config libcups2-dev libvterm-dev libbenchmark-dev strace time valgrind \
      cups-daemon cups-client
    cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DTEAMCOST_BENCH=ON >/dev/null
    cmake --build build/bench -j"$jobs"
    # Every benchmark runs, whatever became of the one before; none fails on its figures.
    for b in build/bench/bench/bench_*; do
      [ -f "$b" ] && [ -x "$b" ] || continue
      echo "== $(basename "$b")"
      "$b" || echo "$(basename "$b") ended with status $?" >&2
    done
    ;;
  package)
    need_packages cmake g++ make libcups2-dev dpkg-dev file
    cmake -S . -B build/package -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build/package -j"$jobs" >/dev/null
    (cd build/package && rm -f ./*.deb && cpack -G DEB >cpack.log 2>&1) || {
      cat build/package/cpack.log >&2
      exit 1
    }
    ls build/package/*.deb
    ;;
  *)
    echo "usage: ./build.sh run|test|bench|package" >&2
    exit 2
    ;;
esac
