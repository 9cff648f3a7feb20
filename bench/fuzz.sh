#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz) through CMake with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for the given number of seconds (default 60) on
# its corpus.
#   bench/fuzz.sh [seconds] [target...]     targets: key_decoder program renderer
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(key_decoder program renderer)

# clang with libFuzzer's runtime (libclang-rt-dev), and libvterm, through which the
# renderer's screens are read back.
missing=()
for pkg in cmake make clang libclang-rt-dev pkg-config libvterm-dev; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq && $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

out=build/fuzz
cmake -S . -B "$out" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DTEAMCOST_FUZZ=ON -DTEAMCOST_SANITIZE=ON >/dev/null
cmake --build "$out" -j4 --target "${targets[@]/#/fuzz_}" >/dev/null
for target in "${targets[@]}"; do
  corpus="tests/fuzz/corpus/${target}"
  work="$out/corpus_${target}"
  mkdir -p "$work"
  echo "== ${target}: ${seconds} s"
  "$out/fuzz_${target}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$out/${target}-" "$work" "$corpus" 2>&1 |
    grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss_mb|==[0-9]+==ERROR|SUMMARY)' || true
  if compgen -G "$out/${target}-*" >/dev/null; then
    echo "findings in $out"
    exit 1
  fi
done
