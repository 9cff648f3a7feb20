#!/usr/bin/env bash
# Builds teamcost and runs it, or builds and runs its tests.
#   ./build.sh run     build the program and start it
#   ./build.sh test    build with sanitizers and run every test
#   ./build.sh bench   build and run the benchmarks
#   ./build.sh package build the Debian package, build/package/teamcost_<version>_<arch>.deb
#   ./build.sh web     build the browser edition, build/web/teamcost.html
#   ./build.sh serve   build it and serve build/web/ on http://127.0.0.1:8000/ (PORT=...)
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
  done < <(find main.cpp app bench console pacing printer sheet steps team terminal tests web \
             \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
  [ ${#bad[@]} -eq 0 ] && return 0
  echo "Not formatted as .clang-format says (fix with: clang-format-14 -i FILE...):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  return 1
}

# The browser edition, build/web/teamcost.html. Debian's emscripten runs its tools with node
# and needs Debian's node modules, wherever the machine's node comes from.
build_web() {
  need_packages emscripten
  export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
  emcmake cmake -S . -B build/emscripten -DCMAKE_BUILD_TYPE=Release \
    -DTEAMCOST_WEB_DIR="$PWD/build/web" >/dev/null
  cmake --build build/emscripten -j"$jobs" --target teamcost_page >/dev/null
}

# What the browser tests and benchmark drive the page with: Debian's chromium, and the node
# packages exactly as tests/web/package-lock.json has them (no browser download).
web_test_tools() {
  need_packages chromium poppler-utils
  command -v npm >/dev/null || need_packages nodejs npm
  (cd tests/web && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund >/dev/null)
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
    build_web
    web_test_tools
    cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DTEAMCOST_TESTS=ON -DTEAMCOST_SANITIZE=ON \
      -DTEAMCOST_WEB_PAGE="$PWD/build/web/teamcost.html"
    cmake --build build/test -j"$jobs"
    cd build/test && ctest --output-on-failure -j"$jobs"
    ;;
  bench)
    need_packages cmake g++ make pkg-config libcups2-dev libvterm-dev libbenchmark-dev strace time \
      cups-daemon cups-client
    cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DTEAMCOST_BENCH=ON >/dev/null
    cmake --build build/bench -j"$jobs"
    # Every benchmark runs, whatever became of the one before; none fails on its figures.
    for b in build/bench/bench/bench_*; do
      [ -f "$b" ] && [ -x "$b" ] || continue
      echo "== $(basename "$b")"
      "$b" || echo "$(basename "$b") ended with status $?" >&2
    done
    build_web
    web_test_tools
    echo "== bench_web"
    node bench/web_page.mjs "$PWD/build/web/teamcost.html" build/bench/bench/reference_run ||
      echo "bench_web ended with status $?" >&2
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
  web)
    build_web
    echo "build/web/teamcost.html: $(gzip -9c build/web/teamcost.html | wc -c) bytes gzipped"
    ;;
  serve)
    build_web
    echo "Serving build/web/ on http://127.0.0.1:${PORT:-8000}/teamcost.html"
    exec python3 -m http.server --bind 127.0.0.1 --directory build/web "${PORT:-8000}"
    ;;
  *)
    echo "usage: ./build.sh run|test|bench|package|web|serve" >&2
    exit 2
    ;;
esac
