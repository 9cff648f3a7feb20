#!/usr/bin/env bash
# Builds the libFuzzer targets with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# each for the given number of seconds (default 60) on its corpus.
#   bench/fuzz.sh [seconds] [target...]     targets: key_decoder program renderer
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(key_decoder program renderer)

sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  $sudo apt-get update -qq && $sudo apt-get install -y -qq clang libclang-rt-dev
fi
# The renderer's screens are read back through libvterm.
if ! pkg-config --exists vterm; then
  $sudo apt-get update -qq && $sudo apt-get install -y -qq pkg-config libvterm-dev
fi

out=build/fuzz
mkdir -p "$out"
# Every source of the program but the print helper, a program of its own.
sources=$(ls team/*.cpp app/*.cpp pacing/*.cpp console/*.cpp printer/*.cpp terminal/*.cpp steps/*.cpp sheet/*.cpp \
  tests/support/scripted_backend.cpp | grep -v '/print_helper\.cpp$')
flags=(-std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I. -Itests)
for target in "${targets[@]}"; do
  libraries=()
  if [ "$target" = renderer ]; then
    read -r -a libraries <<<"tests/support/virtual_terminal.cpp $(pkg-config --cflags --libs vterm)"
  fi
  # shellcheck disable=SC2086
  clang++ "${flags[@]}" "tests/fuzz/fuzz_${target}.cpp" $sources "${libraries[@]}" -o "$out/fuzz_${target}"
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
