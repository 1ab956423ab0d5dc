#!/bin/sh
# One engine pass over one claimed message of 1,000 tiny attachments and one infected (the
# standard antivirus test file, last), with the antivirus engine of a build: what the search for
# the infected file costs. Time the `pass` step with any timer of whole processes, e.g.
#   engine/bench/rescan_bench.sh build/release/stage /tmp/rb prepare
#   /usr/bin/time -v engine/bench/rescan_bench.sh build/release/stage /tmp/rb pass
#   engine/bench/rescan_bench.sh build/release/stage /tmp/rb check
#
# prepare  lays out WORK/prog (the stage's Varnholt.exe, VERINFO.INI and AVPLITE/), a host by the
#          stage's quillet-host, the message queued and claimed, and keeps the claimed files;
#          `prepare fake` puts the stage's scripted fake in place of the antivirus engine, with
#          the test file's name as its marker (a start without loading signatures)
# pass     puts the claimed files back as they were and runs the engine once
# check    prints what the last pass did: antivirus starts, whether the message was delivered,
#          whether the test file is still in it, and the quarantine directory's files
set -eu

usage() { echo "usage: $0 STAGE_DIR WORK_DIR prepare [fake]|pass|check" >&2; exit 2; }
case $# in
3) ;;
4) [ "$3" = prepare ] && [ "$4" = fake ] || usage ;;
*) usage ;;
esac
stage=$(cd "$1" && pwd)
work=$2
prog=$work/prog
host=$work/host
kept=$work/claimed
parts=1000

prepare() {
    rm -rf "$work"
    mkdir -p "$prog" "$work/Q" "$kept"
    cp "$stage/Varnholt.exe" "$stage/VERINFO.INI" "$prog/"
    cp -r "$stage/AVPLITE" "$prog/"
    if [ "${1:-}" = fake ]; then
        cp "$stage/../testing/AVPDOS32-fake/AVPDOS32.EXE" "$prog/AVPLITE/AVPDOS32.EXE"
        printf '[Fake]\r\nCode=0\r\nInfectedCode=4\r\nMarker=$EICAR-\r\nArgLog=\r\n' \
            >"$prog/AVPLITE/fake.ini"
    fi
    "$stage/quillet-host" setup "$host" --version 3.1 --domain example.org >/dev/null
    printf '[General]\r\napppath=%s\r\nInputMailDirectory=%s,%s\r\nQuarantineDirectory=%s\r\n' \
        "$host" "$host/LocalQ" "$host/RemoteQ" "$work/Q" >"$prog/VARNHOLT.INI"
    python3 - "$parts" >"$work/message.eml" <<'EOF'
import base64, sys
n = int(sys.argv[1])
eicar = ("X5O!P%@AP[4\\PZX54(P^)7CC)7}$" + "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*").encode()
out = ["From: Carol <carol@elsewhere.example>", "To: joe@example.org", "Subject: Parts",
       "MIME-Version: 1.0", 'Content-Type: multipart/mixed; boundary="b1"', "",
       "--b1", "Content-Type: text/plain", "", "The parts are attached."]
def part(name, data):
    out.extend(["--b1", 'Content-Type: application/octet-stream; name="%s"' % name,
                "Content-Transfer-Encoding: base64",
                'Content-Disposition: attachment; filename="%s"' % name, "",
                base64.b64encode(data).decode()])
for i in range(n):
    part("p%04d.txt" % i, b"part %d\r\n" % i)
part("eicar.com", eicar)
out.append("--b1--")
sys.stdout.buffer.write(("\r\n".join(out) + "\r\n").encode())
EOF
    "$stage/quillet-host" queue "$host" LocalQ --to joe@example.org --eml "$work/message.eml" >/dev/null
    "$stage/quillet-host" claim "$host" >/dev/null
    cp "$host/LocalQ/"* "$kept/"
}

pass() {
    rm -f "$host/LocalQ/"* "$work/Q/"* "$prog/REPORT.LOG"
    cp "$kept/"* "$host/LocalQ/"
    "$prog/Varnholt.exe" </dev/null >/dev/null 2>&1
}

check() {
    echo "antivirus starts: $(grep -c '^Return Code from AV is' "$prog/REPORT.LOG" || true)"
    if [ -f "$host/LocalQ/QL1.MSG" ]; then
        echo "delivered: yes, $(grep -c '^--b1' "$host/LocalQ/QL1.MSG" || true) boundary lines"
        grep -q 'WDVPIVAlQEFQ' "$host/LocalQ/QL1.MSG" && echo "test file: still in it" ||
            echo "test file: removed"
    else
        echo "delivered: no"
    fi
    echo "quarantine: $(ls "$work/Q" | tr '\n' ' ')"
}

case $3 in
prepare) prepare "${4:-}" ;;
pass) pass ;;
check) check ;;
*) usage ;;
esac
