#!/usr/bin/env bash
# Builds teamcost and runs it, or builds and runs its tests.
#   ./build.sh run       build everything the install needs and start the program
#   ./build.sh test      build with sanitizers and run every test
#   ./build.sh bench     build and run the benchmarks
#   ./build.sh package   build the Debian package in build/package
#   ./build.sh web       build the browser edition, build/web/teamcost.html
#   ./build.sh serve     build it and serve build/web/ on http://127.0.0.1:8000/ (PORT=...)
#   ./build.sh set-up [COMMAND]     install what COMMAND (default: test) needs, the package
#                                   lists updated first, as on a fresh machine
#   ./build.sh packages [COMMAND]   list the Debian packages COMMAND (default: test) needs
# Each phase says in one line what it does; what its tools print goes to build/logs/, and a
# phase that fails shows it. JOBS=n sets how many compilers run at once (default: every core).
set -euo pipefail
cd "$(dirname "$0")"

jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
logs=build/logs
exec 3>&1 # the terminal, for what a phase says while its tools' output goes to its log

# ---- What each command needs ----

# The Debian packages `command` needs, one word each.
packages_for() {
  case "$1" in
    run) echo cmake g++ make libcups2-dev ;;
    test)
      packages_for run
      echo pkg-config libgtest-dev libvterm-dev groff-base man-db clang-format-14 git \
        cups-daemon cups-client cups-filters cups-ipp-utils dbus-daemon \
        dpkg-dev file lintian devscripts
      packages_for browser
      ;;
    bench)
      packages_for run
      echo pkg-config libvterm-dev libbenchmark-dev strace time valgrind cups-daemon cups-client
      packages_for browser
      ;;
    package) packages_for run && echo dpkg-dev file ;;
    web) echo emscripten ;;
    serve)
      packages_for web
      command -v python3 >/dev/null || echo python3
      ;;
    # The browser edition and what its tests and benchmark drive it with: Debian's chromium,
    # poppler-utils to read its printed PDF, and npm for playwright-core.
    browser)
      packages_for web
      echo chromium poppler-utils
      command -v npm >/dev/null || echo nodejs npm
      ;;
    *)
      echo "build.sh: no command '$1'" >&2
      return 2
      ;;
  esac
}

# ---- Phases ----

# Runs one phase: `name: what` in one line, the tools' output in build/logs/NAME.log. When it
# fails, the log is shown (less the build's progress lines) and the run ends.
phase() {
  local name=$1 what=$2
  shift 2
  mkdir -p "$logs"
  echo "$name: $what"
  if ! "$@" >"$logs/$name.log" 2>&1; then
    echo "$name failed; from $logs/$name.log:" >&2
    grep -v '^\[ *[0-9]*%\] ' "$logs/$name.log" >&2 || true
    exit 1
  fi
}

# Another apt at work (unattended upgrades on a fresh machine) holds its locks for minutes:
# wait for it instead of failing. apt-get waits for the dpkg lock itself (Lock::Timeout); the
# package lists' lock it does not wait for, so the update is tried again while that is held.
apt_lock_wait=300
apt_get() {
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo env LC_ALL=C DEBIAN_FRONTEND=noninteractive \
    apt-get -o DPkg::Lock::Timeout="$apt_lock_wait" "$@"
}
apt_update() {
  local deadline=$((SECONDS + apt_lock_wait)) log said=""
  until log=$(apt_get update -qq 2>&1); do
    if ! grep -q "Could not get lock" <<<"$log" || [ $SECONDS -ge $deadline ]; then
      echo "$log"
      return 1
    fi
    [ -n "$said" ] || echo "set-up: waiting for another apt to finish (up to ${apt_lock_wait} s)" >&3
    said=yes
    sleep 3
  done
  echo "$log"
}

missing_packages() {
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      echo "$pkg"
  done
}

# The packages `command` needs, installed where they are missing; with `fresh`, the package
# lists are updated and everything is installed, as on a machine that has none of them. The
# browser tests and benchmark also get their node packages, exactly as
# tests/web/package-lock.json has them (no browser download).
set_up() {
  local command=$1 fresh=${2:-}
  local wanted missing node="" what
  read -r -a wanted <<<"$(packages_for "$command" | tr '\n' ' ')"
  read -r -a missing <<<"$(missing_packages "${wanted[@]}" | tr '\n' ' ')"
  [ -n "$fresh" ] && missing=("${wanted[@]}")
  [[ "$command" == test || "$command" == bench ]] && node=yes
  what="the packages are in place"
  [ ${#missing[@]} -eq 0 ] || what="installing ${missing[*]}"
  [ -z "$node" ] || what="$what; the browser tests' node packages"
  if [ ${#missing[@]} -eq 0 ] && [ -z "$node" ]; then
    echo "set-up: $what"
    return
  fi
  phase set-up "$what" set_up_steps "$node" "${missing[@]}"
}
# (A phase's steps are chained with &&: set -e does not reach into a function run as a test.)
set_up_steps() {
  local node=$1
  shift
  { [ $# -eq 0 ] || { apt_update && apt_get install -y -qq --no-install-recommends "$@"; }; } &&
    { [ -z "$node" ] ||
      (cd tests/web && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund); }
}

configure() {
  local folder=$1
  shift
  phase configure "$folder" cmake -S . -B "$folder" "$@"
}

build() {
  phase build "$1" cmake --build "$1" -j"$jobs"
}

# The browser edition, build/web/teamcost.html. Debian's emscripten runs its tools with node
# and needs Debian's node modules, wherever the machine's node comes from.
web() {
  export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
  phase web "build/web/teamcost.html" build_page
}
build_page() {
  emcmake cmake -S . -B build/emscripten -DCMAKE_BUILD_TYPE=Release \
    -DTEAMCOST_WEB_DIR="$PWD/build/web" &&
    cmake --build build/emscripten -j"$jobs" --target teamcost_page
}

# CTest's line for each test, made to fit 80 columns: where the run is, the result, the name
# and, when the test took a second or more, its time. A name too long for the line goes on
# below it, broken after a "." or "/" where it can be. A failing test's output and CTest's
# summary pass unchanged.
fit_test_lines() {
  awk '
    /^ +Start +[0-9]+: / { next }
    /^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: / {
      progress = $1
      rest = $0
      sub(/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: /, "", rest)
      at = index(rest, " .")
      if (at == 0 || !match(rest, / +[0-9.]+ sec$/)) { print; next }
      name = substr(rest, 1, at - 1)
      seconds = substr(rest, RSTART) + 0
      result = substr(rest, at, RSTART - at)
      sub(/^ \.* */, "", result)
      if (result == "Passed") result = "ok"
      line = sprintf("%7s %s ", progress, result)
      indent = sprintf("%" length(line) "s", "")
      time = seconds >= 1 ? sprintf(" %.1fs", seconds) : ""
      room = 80 - length(line)
      while (length(name) + length(time) > room) {
        cut = room
        for (i = room; i > room / 2; i--) {
          c = substr(name, i, 1)
          if (c == "." || c == "/") { cut = i; break }
        }
        print line substr(name, 1, cut)
        name = substr(name, cut + 1)
        line = indent
      }
      print line name time
      fflush()
      next
    }
    { print; fflush() }
  '
}

run_tests() {
  echo "test: every test of $1, $jobs at a time"
  (cd "$1" && ctest --output-on-failure -j"$jobs") | fit_test_lines
}

# ---- Commands ----

case "${1:-run}" in
  run)
    set_up run
    configure build/release -DCMAKE_BUILD_TYPE=Release
    build build/release
    exec build/release/teamcost
    ;;
  test)
    set_up test
    web
    configure build/test -DCMAKE_BUILD_TYPE=Debug -DTEAMCOST_TESTS=ON -DTEAMCOST_SANITIZE=ON \
      -DTEAMCOST_WEB_PAGE="$PWD/build/web/teamcost.html"
    build build/test
    run_tests build/test
    ;;
  bench)
    set_up bench
    configure build/bench -DCMAKE_BUILD_TYPE=Release -DTEAMCOST_BENCH=ON
    build build/bench
    # Every benchmark runs, whatever became of the one before; none fails on its figures.
    for b in build/bench/bench/bench_*; do
      [ -f "$b" ] && [ -x "$b" ] || continue
      echo "== $(basename "$b")"
      "$b" || echo "$(basename "$b") ended with status $?" >&2
    done
    web
    echo "== bench_web"
    node bench/web_page.mjs "$PWD/build/web/teamcost.html" build/bench/bench/reference_run ||
      echo "bench_web ended with status $?" >&2
    ;;
  package)
    set_up package
    # Built as Debian builds its packages: with the distribution's flags and all of its
    # hardening (fortify, stack protector, RELRO and BIND_NOW, PIE), none of CMake's own.
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    configure build/package -DCMAKE_BUILD_TYPE=None -DTEAMCOST_DEBIAN_LAYOUT=ON \
      -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
      -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
    build build/package
    rm -f build/package/*.deb
    phase package "build/package/*.deb" bash -c "cd build/package && cpack -G DEB"
    ls build/package/*.deb
    ;;
  web)
    set_up web
    web
    echo "build/web/teamcost.html: $(gzip -9c build/web/teamcost.html | wc -c) bytes gzipped"
    ;;
  serve)
    set_up serve
    web
    echo "Serving build/web/ on http://127.0.0.1:${PORT:-8000}/teamcost.html"
    exec python3 -m http.server --bind 127.0.0.1 --directory build/web "${PORT:-8000}"
    ;;
  set-up) set_up "${2:-test}" fresh ;;
  packages) packages_for "${2:-test}" | tr ' ' '\n' | grep . | sort -u ;;
  *)
    echo "usage: ./build.sh run|test|bench|package|web|serve|set-up|packages" >&2
    exit 2
    ;;
esac
