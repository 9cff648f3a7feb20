#!/usr/bin/env bash
# The sources as the house keeps them, run by CTest (tests/CMakeLists.txt):
#   checks.sh format SOURCE_DIR     every source file laid out as .clang-format says
#   checks.sh includes SOURCE_DIR   every include goes through the layers' include folders
set -uo pipefail
what=$1
cd "$2" || exit 1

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
  echo "Includes that get past the layers' include folders (name the header by its folder,"
  echo "as \"terminal/renderer.h\", and link the layer that holds it if this one may use it):"
  printf '  %s\n' "${bad[@]}"
  return 1
}

# The formatter's version is pinned, as another version lays some lines out differently.
check_format() {
  local bad=() file
  command -v clang-format-14 >/dev/null || {
    echo "clang-format-14 is needed (./build.sh test installs it)"
    return 1
  }
  while IFS= read -r -d '' file; do
    clang-format-14 --dry-run --Werror "$file" >/dev/null 2>&1 || bad+=("$file")
  done < <(source_files)
  [ ${#bad[@]} -eq 0 ] && return 0
  echo "Not formatted as .clang-format says (fix with: clang-format-14 -i FILE...):"
  printf '  %s\n' "${bad[@]}"
  return 1
}

case "$what" in
  format) check_format ;;
  includes) check_includes ;;
  *)
    echo "usage: checks.sh format|includes SOURCE_DIR" >&2
    exit 2
    ;;
esac
