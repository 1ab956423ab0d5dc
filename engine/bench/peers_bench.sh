#!/bin/sh
# The engine against public programs on the same input in one run (engine/bench/peers_bench.py):
# installs the peers (Debian's ripmime, and clamav for clamscan), GNU time (peak memory), strace
# (the engine's system calls) and stress-ng (the split beside a busy machine) when they are
# missing, builds the optimised build with the benchmark programs, and runs every measurement.
#
# Usage: engine/bench/peers_bench.sh [build dir] [peers_bench.py options]
#   build dir: default build/release, configured with the release preset
set -eu
cd "$(dirname "$0")/../.."
build=${1:-build/release}
[ $# -gt 0 ] && shift

missing=
command -v ripmime >/dev/null 2>&1 || missing="$missing ripmime"
command -v clamscan >/dev/null 2>&1 || missing="$missing clamav"
[ -x /usr/bin/time ] || missing="$missing time"
command -v strace >/dev/null 2>&1 || missing="$missing strace"
command -v stress-ng >/dev/null 2>&1 || missing="$missing stress-ng"
if [ -n "$missing" ]; then
    apt-get update >/dev/null
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing >/dev/null
fi

cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target engine_split_once engine_split_second_view \
    engine_bench_instant_antivirus engine_bench_spawn_loop varnholt_engine stage_VERINFO_INI quillet_host \
    avpdos32 stage_AVPLITE_eicar_hdb >/dev/null
exec python3 engine/bench/peers_bench.py "$build" "$@"
