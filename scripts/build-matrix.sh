#!/usr/bin/env bash
# Builds every target of the repository with both compilers (GCC and clang), in every standard
# build type (Debug, Release, RelWithDebInfo, MinSizeRel), with and without the sanitizers,
# each configured as a packager would configure it plus CMAKE_COMPILE_WARNING_AS_ERROR, so that
# any warning of any of them fails. Build trees go to build/matrix/<compiler>-<type>[-san]; a
# tree that built is removed again (each holds 2 to 5 GB) unless --keep is given.
#
#   scripts/build-matrix.sh                  all sixteen configurations
#   scripts/build-matrix.sh gcc:Release ...  the named ones (<compiler>:<type>[:san])
#   scripts/build-matrix.sh --keep ...       the trees stay
set -euo pipefail
cd "$(dirname "$0")/.."

keep=false
if [ "${1:-}" = --keep ]; then
  keep=true
  shift
fi
configurations=("$@")
if ((${#configurations[@]} == 0)); then
  for compiler in gcc clang; do
    for type in Debug Release RelWithDebInfo MinSizeRel; do
      configurations+=("$compiler:$type" "$compiler:$type:san")
    done
  done
fi
# clang and its sanitizer runtime only when a configuration names clang.
case " ${configurations[*]}" in
  *" clang:"*) scripts/deps.sh clang libclang-rt-14-dev ;;
  *) scripts/deps.sh ;;
esac

failed=()
for configuration in "${configurations[@]}"; do
  IFS=: read -r compiler type san <<<"$configuration"
  case "$compiler" in
    gcc) cc=gcc cxx=g++ ;;
    clang) cc=clang cxx=clang++ ;;
    *) echo "unknown compiler in $configuration" >&2; exit 2 ;;
  esac
  sanitize=OFF
  [ "$san" = san ] && sanitize=ON
  dir="build/matrix/$compiler-$type${san:+-$san}"
  echo "== $configuration ($dir)"
  if cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DCMAKE_C_COMPILER="$cc" \
       -DCMAKE_CXX_COMPILER="$cxx" -DVARNHOLT_SANITIZE="$sanitize" \
       -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null &&
     cmake --build "$dir"; then
    echo "== $configuration: built without warnings"
    $keep || rm -rf "$dir"
  else
    failed+=("$configuration")
  fi
done
if ((${#failed[@]})); then
  echo "Failed: ${failed[*]}" >&2
  exit 1
fi
echo "All ${#configurations[@]} configurations built without warnings."
