#!/usr/bin/env bash
# Times the engine's base64 decoding (mailgen_decode: a file of message lines decoded line by line
# as the body split decodes a part) against coreutils' base64 -d on the same generated payload,
# in pairs (ours, theirs, ours, theirs, ...), and prints the median wall times and the median of
# the pairwise ratios. Both outputs are checked against the payload first.
#
# Usage: scripts/bench-codecs.sh [build dir] [payload MiB] [runs]
#   build dir: an optimised build (default build/release); mailgen_decode is built there if missing.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
mib=${2:-20}
runs=${3:-9}

decoder="$build/engine/mailgen/mailgen_decode"
if [ ! -x "$decoder" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target mailgen_decode >/dev/null
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
head -c $((mib * 1024 * 1024)) /dev/urandom >"$tmp/payload"
base64 -w 76 "$tmp/payload" >"$tmp/lf.b64"      # coreutils' own line form
sed 's/$/\r/' "$tmp/lf.b64" >"$tmp/crlf.b64"      # as the lines stand in a message

ours() { "$decoder" base64 "$1" "$tmp/ours"; }
theirs() { base64 -d "$tmp/lf.b64" >"$tmp/theirs"; }

# Wall time of one run of a command, in microseconds.
micros() {
  local start end
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Warm-up; both must give the payload back.
ours "$tmp/lf.b64" && cmp -s "$tmp/ours" "$tmp/payload" || { echo "mailgen_decode: wrong output" >&2; exit 1; }
ours "$tmp/crlf.b64" && cmp -s "$tmp/ours" "$tmp/payload" || { echo "mailgen_decode (CR LF): wrong output" >&2; exit 1; }
theirs && cmp -s "$tmp/theirs" "$tmp/payload" || { echo "base64 -d: wrong output" >&2; exit 1; }

a=() b=() c=() ratios=()
for ((i = 0; i < runs; i++)); do
  ta=$(micros ours "$tmp/lf.b64")
  tb=$(micros theirs)
  tc=$(micros ours "$tmp/crlf.b64")
  a+=("$ta") b+=("$tb") c+=("$tc")
  ratios+=("$(awk -v x="$ta" -v y="$tb" 'BEGIN { printf "%.4f", x / y }')")
done

echo "payload: ${mib} MiB random bytes, base64 in lines of 76; ${runs} runs each, medians"
echo "mailgen_decode, LF lines:     $(printf '%s\n' "${a[@]}" | median) us"
echo "mailgen_decode, CR LF lines:  $(printf '%s\n' "${c[@]}" | median) us"
echo "base64 -d (coreutils):        $(printf '%s\n' "${b[@]}" | median) us"
echo "ratio ours / coreutils:       $(printf '%s\n' "${ratios[@]}" | median)"
