#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the main job use, when any is missing;
# packages named as arguments are installed beside them (scripts/build-matrix.sh names clang).
set -euo pipefail
packages=("$@"
  cmake ninja-build g++ pkg-config git python3 ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libminizip-dev libclamav-dev libsodium-dev libgmime-3.0-dev libssl-dev
  qt6-base-dev
  python3-pyftpdlib microsocks tinyproxy
  unzip zip
  tnef openssl
  xvfb openbox xdg-utils systemd
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
