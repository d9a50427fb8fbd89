#!/usr/bin/env bash
# Set up, build, and run the emulated drive test (./build.sh run) or the test suite
# (./build.sh test). Installs the Debian packages the build needs when they are missing.
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake ninja-build g++ cc65 cc1541 libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
          libcli11-dev libcairo2-dev libfontconfig-dev libxml2-dev gtkwave pkg-config valgrind)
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

    # The same tests once more, built with AddressSanitizer and UndefinedBehaviorSanitizer in
    # a folder of their own. Any report ends the process that made it (no recovery); its exit
    # status 86 is one no test expects, since 1 is the success status of the test driver.
    # The log is searched as well, for reports made in a child process whose ending a test
    # did not look at. Nothing is excluded from this run.
    # (The instrumentation misleads GCC's flow analysis into maybe-uninitialized warnings inside
    # the standard library; the plain build above checks the warnings.)
    sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
    sanitize+=" -Wno-maybe-uninitialized"
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize" \
      -DCMAKE_EXE_LINKER_FLAGS="$sanitize" -DKESTRUM_PERF=OFF
    cmake --build build-asan
    log=build-asan/sanitized-tests.log
    status=0
    ASAN_OPTIONS="exitcode=86:detect_stack_use_after_return=1:strict_string_checks=1" \
      UBSAN_OPTIONS="print_stacktrace=1:exitcode=86" \
      ctest --test-dir build-asan --output-on-failure -j"$(nproc)" >"$log" 2>&1 || status=$?
    tail -n 5 "$log"
    # Every test's output, passing tests' included, is in ctest's own log.
    reports='ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:'
    all=build-asan/Testing/Temporary/LastTest.log
    if grep -qE "$reports" "$log" "$all"; then
      echo "sanitizer reports in the test run (full log: $all):"
      grep -nE -A3 "$reports" "$all" | head -n 60
      status=1
    fi
    [ "$status" -eq 0 ] || { echo "the sanitized test run failed (full log: $log)"; exit 1; }
    ;;
  *)
    echo "usage: $0 [run|test]" >&2
    exit 2
    ;;
esac
