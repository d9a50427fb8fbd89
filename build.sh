#!/usr/bin/env bash
# Set up, build, and run the emulated drive test (./build.sh run) or the test suite
# (./build.sh test). Installs the Debian packages the build needs when they are missing.
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake ninja-build g++ cc65 cc1541 libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
          libcli11-dev libcairo2-dev libxml2-dev gtkwave pkg-config)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing missing packages: ${missing[*]}"
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build

case "${1:-run}" in
  run)
    if [ ! -x build/kestrum/kestrum-emu ]; then
      echo "kestrum-emu is not built: the emulated drive is not there yet."
      exit 0
    fi
    status=0
    build/kestrum/kestrum-emu || status=$?
    echo
    case $status in
      1) echo "kestrum-emu: exit status 1, all iterations passed" ;;
      4) echo "kestrum-emu: exit status 4, the drive's bump failed" ;;
      *) echo "kestrum-emu: exit status $status, the test failed" ;;
    esac
    [ "$status" -eq 1 ]
    ;;
  test)
    ctest --test-dir build --output-on-failure -j"$(nproc)"
    ;;
  *)
    echo "usage: $0 [run|test]" >&2
    exit 2
    ;;
esac
