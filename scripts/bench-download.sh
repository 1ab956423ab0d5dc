#!/usr/bin/env bash
# Peak memory of download.exe against the lying update servers of downloader/tests/hostile_peers.py
# (an endless listing line, a listing of 150,000 names and the largest listing the bounds admit,
# 100,000 names of 161 bytes, over HTTP and FTP), each run under
# GNU time -v, beside a sound run that fetches the small update set (the program's idle size).
# Prints the maximum resident set size of each run and how far it lies above the sound run.
#
# Usage: [MODES="worst-listing ..."] scripts/bench-download.sh [stage dir]
#   stage dir: where the build laid out download.exe (default build/download/stage).
set -euo pipefail
cd "$(dirname "$0")/.."
stage=${1:-build/download/stage}
peers=downloader/tests/hostile_peers.py
[ -x "$stage/download.exe" ] || { echo "no $stage/download.exe: build the target download" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time is missing: apt-get install time" >&2; exit 1; }

tmp=$(mktemp -d)
peer_pid=
cleanup() {
  [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Starts a peer and waits (at most 10 s) until it accepts connections.
start_peer() {  # kind mode port
  mkdir -p "$tmp/ftproot"
  /usr/bin/python3 "$peers" "$1" "$2" "$3" "$tmp/ftproot" >/dev/null 2>&1 &
  peer_pid=$!
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$3") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "peer $1 $2 did not come up" >&2
  exit 1
}

stop_peer() {
  kill "$peer_pid" 2>/dev/null || true
  wait "$peer_pid" 2>/dev/null || true
  peer_pid=
}

# Peak resident set size in KiB of one run of download.exe against the peer on `port`.
run_download() {  # kind port
  local dir="$tmp/run"
  rm -rf "$dir"
  mkdir -p "$dir/Temp" "$dir/Dest" "$dir/log"
  cp "$stage/download.exe" "$dir/"
  {
    printf '[Config]\r\n'
    printf 'Tempdir=%s\r\nDestDir=%s\r\nLogFilePath=%s\r\n' "$dir/Temp" "$dir/Dest" "$dir/log"
    printf 'Lastver=12/5/2024 10:00:00\r\n'
    if [ "$1" = http ]; then
      printf 'DownloadType=2\r\nHTTPHost=http://127.0.0.1:%s/update\r\n' "$2"
      printf 'SourceURL=http://127.0.0.1:%s/files\r\n' "$2"
    else
      printf 'DownloadType=1\r\nFtpHost=127.0.0.1\r\nFtpport=%s\r\nSourceDir=/pub\r\n' "$2"
      printf 'Username=updater\r\nPassword=ftp-secret\r\n'
    fi
  } >"$dir/VARNHOLT.INI"
  chmod 600 "$dir/VARNHOLT.INI"
  # Automatic (/a), as the tray starts it: a failed run ends without a box waiting for a person.
  QT_QPA_PLATFORM=offscreen /usr/bin/time -v -o "$tmp/time.txt" "$dir/download.exe" /a >/dev/null 2>&1
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$tmp/time.txt"
}

measure() {  # kind mode
  local port
  port=$(free_port)
  start_peer "$1" "$2" "$port"
  run_download "$1" "$port"
  stop_peer
}

printf '%-6s %-14s %12s %12s\n' peer mode "peak KiB" "above idle"
modes=${MODES:-"endless-line huge-listing worst-listing"}
for kind in http ftp; do
  idle=$(measure "$kind" sound)
  printf '%-6s %-14s %12s %12s\n' "$kind" sound "$idle" -
  for mode in $modes; do
    peak=$(measure "$kind" "$mode")
    printf '%-6s %-14s %12s %12s\n' "$kind" "$mode" "$peak" $((peak - idle))
  done
done
