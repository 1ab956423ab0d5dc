#!/usr/bin/env bash
# The main job: builds the programs, lays out a program directory and a host directory with a
# small sample queue, runs the scanning engine once over it with the real antivirus stand-in, and
# shows the report log and what became of each message.
#
# Everything is made under demo/ (program/ and host/); run it again for a fresh demo.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/deps.sh

cmake --preset release >/dev/null
# Only the programs the demo runs and the files they read; the tests are scripts/test.sh's.
cmake --build --preset release --target varnholt_engine quillet_host quadrel garnofel jov \
  avpdos32 stage_AVPLITE_eicar_hdb stage_VERINFO_INI stage_warning_templates

demo=$root/demo
prog=$demo/program
host=$demo/host
rm -rf "$demo"
mkdir -p "$prog" "$host"
cp -a build/release/stage/. "$prog/"

"$prog/quillet-host" setup "$host" --domain example.com --user alice --user bob >/dev/null

# The settings file, written by the console's first-run set-up for this host; then the keys the
# set-up leaves to the administrator.
QT_QPA_PLATFORM=offscreen "$prog/Quadrel.exe" "apppath=$host"
ini=$(ls "$prog" | grep -i '^varnholt\.ini$')
set_key() {  # section key value
  python3 - "$prog/$ini" "$@" <<'PY'
import sys, re
path, section, key, value = sys.argv[1:]
text = open(path, 'rb').read().decode('cp1252')
lines = text.split('\r\n')
out, in_sec, done = [], False, False
for line in lines:
    if line.startswith('['):
        if in_sec and not done:
            out.append(f'{key}={value}'); done = True
        in_sec = line.strip('[]').lower() == section.lower()
    elif in_sec and line.split('=', 1)[0].strip().lower() == key.lower():
        line = f'{key}={value}'; done = True
    out.append(line)
open(path, 'wb').write('\r\n'.join(out).encode('cp1252'))
PY
}
set_key General AdminEmailID postmaster@example.com
set_key General CreateProcessNowsem 1
mkdir -p "$prog/log" "$prog/Quarant"

# Sample messages: a plain one, one with a clean attachment and the standard antivirus test file.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
eicar='X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR'
eicar+='-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*'
printf 'Hello Alice,\r\nthe minutes are attached.\r\n' >"$work/plain.txt"
{
  printf 'From: Carol <carol@elsewhere.example>\r\nTo: alice@example.com\r\n'
  printf 'Subject: Minutes and a test file\r\nMIME-Version: 1.0\r\n'
  printf 'Content-Type: multipart/mixed; boundary="b1"\r\n\r\n'
  printf -- '--b1\r\nContent-Type: text/plain\r\n\r\nTwo files attached.\r\n'
  printf -- '--b1\r\nContent-Type: text/plain; name="minutes.txt"\r\n'
  printf 'Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename="minutes.txt"\r\n\r\n'
  printf 'Minutes of the meeting.\r\n' | base64 -w 76 | sed 's/$/\r/'
  printf -- '--b1\r\nContent-Type: application/octet-stream; name="eicar.com"\r\n'
  printf 'Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename="eicar.com"\r\n\r\n'
  printf '%s' "$eicar" | base64 -w 76 | sed 's/$/\r/'
  printf -- '--b1--\r\n'
} >"$work/infected.eml"

"$prog/quillet-host" queue "$host" LocalQ --from bob@example.com --to alice@example.com \
  --subject "Minutes" --body-file "$work/plain.txt" >/dev/null
"$prog/quillet-host" queue "$host" LocalQ --to alice@example.com --eml "$work/infected.eml" >/dev/null
"$prog/quillet-host" claim "$host"

echo
echo "== Running the engine"
set +e
"$prog/Varnholt.exe" </dev/null
code=$?
set -e
echo "(exit code $code)"

echo
echo "== Report log ($prog/log/REPORT.LOG)"
tr -d '\r' <"$prog/log/REPORT.LOG" | tr '\376' '#'

echo
echo "== Queue and quarantine after the pass"
for d in "$host/LocalQ" "$host/RemoteQ" "$prog/Quarant"; do
  echo "$d:"
  ls -l "$d" | tail -n +2 | sed 's/^/  /'
done

echo
echo "== The host delivers its queue"
"$prog/quillet-host" deliver "$host" || true
find "$host/Mailbox" -type f | sort | sed 's/^/  /'
