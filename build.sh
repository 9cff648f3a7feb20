#!/usr/bin/env bash
# Builds teamcost and runs it, or builds and runs its tests.
#   ./build.sh run     build the program and start it
#   ./build.sh test    build with sanitizers and run every test
#   ./build.sh bench   build and run the benchmarks
#   ./build.sh package build the Debian package in build/package
#   ./build.sh web     build the browser edition, build/web/teamcost.html
#   ./build.sh serve   build it and serve build/web/ on http://127.0.0.1:8000/ (PORT=...)
set -euo pipefail
cd "$(dirname "$0")"

# Another apt at work (unattended upgrades on a fresh machine) holds its locks for minutes:
# wait for it instead of failing. apt-get waits for the dpkg lock itself (Lock::Timeout); the
# package lists' lock it does not wait for, so the update is tried again while that is held.
apt_lock_wait=300
apt_get() {
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo env LC_ALL=C apt-get -o DPkg::Lock::Timeout="$apt_lock_wait" "$@"
}
apt_update() {
  local deadline=$((SECONDS + apt_lock_wait)) log said=""
  until log=$(apt_get update -qq 2>&1); do
    if ! grep -q "Could not get lock" <<<"$log" || [ $SECONDS -ge $deadline ]; then
      echo "$log" >&2
      return 1
    fi
    [ -n "$said" ] || echo "Waiting for another apt to finish (up to ${apt_lock_wait} s)..."
    said=yes
    sleep 3
  done
  [ -z "$log" ] || echo "$log"
}

need_packages() {
  local missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  apt_update
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
}

# The program's sources and headers, the tests' and the benchmarks', NUL-separated.
source_files() {
  find main.cpp app bench console pacing printer sheet steps team terminal tests web \
    \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z
}

# Every include goes through the include folders the build gives a library (each layer's
# own folder of links, cmake/Layers.cmake), so a source sees only the layers it links. Two
# ways past them are refused: a path that climbs with ".." or starts at "/", and a quoted
# include found beside the including file (a quoted include looks in the file's own folder
# first), as "renderer.h" or "../terminal/renderer.h" would be. Name headers by their
# folder, "terminal/renderer.h". main.cpp, at the top beside every folder, is compiled from
# a link in a folder of its own (CMakeLists.txt), so only the first rule applies to it.
check_includes() {
  local bad=() file number text path
  local include='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^">]*)'
  while IFS= read -r -d '' file; do
    while IFS=: read -r number text; do
      [[ "$text" =~ $include ]] && path=${BASH_REMATCH[1]}
      if [[ "$path" == /* || "/$path/" == */../* ]]; then
        bad+=("$file:$number: $text climbs out of the include folders")
      elif [[ "$text" == *\"* && "$file" == */* && -e "$(dirname "$file")/$path" ]]; then
        bad+=("$file:$number: $text is found beside the file, not through an include folder")
      fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "$file" || true)
  done < <(source_files)
  [ ${#bad[@]} -eq 0 ] && return 0
  echo "Includes that get past the layers' include folders (name the header by its folder," >&2
  echo "as \"terminal/renderer.h\", and link the layer that holds it if this one may use it):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  return 1
}

# Every source file as .clang-format lays it out; the formatter's version is pinned, as
# another version lays some lines out differently. The includes are checked with it.
check_format() {
  local bad=() file status=0
  while IFS= read -r -d '' file; do
    clang-format-14 --dry-run --Werror "$file" >/dev/null 2>&1 || bad+=("$file")
  done < <(source_files)
  if [ ${#bad[@]} -gt 0 ]; then
    echo "Not formatted as .clang-format says (fix with: clang-format-14 -i FILE...):" >&2
    printf '  %s\n' "${bad[@]}" >&2
    status=1
  fi
  check_includes || status=1
  return $status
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

jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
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
      dpkg-dev file man-db lintian devscripts
    check_format
    build_web
    web_test_tools
    cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DTEAMCOST_TESTS=ON -DTEAMCOST_SANITIZE=ON \
      -DTEAMCOST_WEB_PAGE="$PWD/build/web/teamcost.html"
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
    build_web
    web_test_tools
    echo "== bench_web"
    node bench/web_page.mjs "$PWD/build/web/teamcost.html" build/bench/bench/reference_run ||
      echo "bench_web ended with status $?" >&2
    ;;
  package)
    need_packages cmake g++ make libcups2-dev dpkg-dev file
    # Built as Debian builds its packages: with the distribution's flags and all of its
    # hardening (fortify, stack protector, RELRO and BIND_NOW, PIE), none of CMake's own.
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    cmake -S . -B build/package -DCMAKE_BUILD_TYPE=None -DTEAMCOST_DEBIAN_LAYOUT=ON \
      -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
      -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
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
    command -v python3 >/dev/null || need_packages python3
    echo "Serving build/web/ on http://127.0.0.1:${PORT:-8000}/teamcost.html"
    exec python3 -m http.server --bind 127.0.0.1 --directory build/web "${PORT:-8000}"
    ;;
  *)
    echo "usage: ./build.sh run|test|bench|package|web|serve" >&2
    exit 2
    ;;
esac
