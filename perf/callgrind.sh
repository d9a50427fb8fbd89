#!/usr/bin/env bash
# Host instructions per emulated drive cycle, noise-free: each load of build/perf/rig_count
# run once under callgrind (only the measured part collected: see rig_count.cpp), its
# instructions divided by the drive cycles it took; beside them the wall time (median of
# RUNS native runs) and the rig time over it (x real time), and the machine's load.
#   perf/callgrind.sh [LOAD...]      (default: every load; RUNS=3, BUILD=build, OUT=build/callgrind)
# The profiles stay in OUT/LOAD.callgrind for callgrind_annotate.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
out=${OUT:-$build/callgrind}
runs=${RUNS:-3}
tool=$build/perf/rig_count
loads=("$@")
((${#loads[@]})) || loads=(kestrum read1541 read1571 poll-bit1800 poll-cia poll-via cpu)
[ -x "$tool" ] || { echo "callgrind.sh: $tool is not built" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "callgrind.sh: valgrind is not installed" >&2; exit 2; }
mkdir -p "$out"

field() { sed -n "s/.*rig_count: drive_cycles .*$1 \([0-9.]*\).*/\1/p" "$2" | tail -1; }

echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"
printf '%-13s %12s %14s %9s %10s %9s\n' load drive_cycles host_instr instr/cyc wall_s x_real
for load in "${loads[@]}"; do
  walls=()
  for ((i = 0; i < runs; ++i)); do
    # kestrum ends with its own status: 1 when every iteration passed.
    status=0
    "$tool" "$load" >/dev/null 2>"$out/$load.log" || status=$?
    expected=0
    [ "$load" = kestrum ] && expected=1
    if [ "$status" -ne "$expected" ]; then
      echo "$load failed (exit status $status):" >&2
      cat "$out/$load.log" >&2
      exit 1
    fi
    walls+=("$(field wall_seconds "$out/$load.log")")
  done
  wall=$(printf '%s\n' "${walls[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  rig_s=$(field rig_seconds "$out/$load.log")
  valgrind --tool=callgrind --collect-atstart=no --toggle-collect='measured_run*' \
    --callgrind-out-file="$out/$load.callgrind" "$tool" "$load" >/dev/null 2>"$out/$load.vg.log" || true
  cycles=$(sed -n 's/.*rig_count: drive_cycles \([0-9]*\).*/\1/p' "$out/$load.vg.log" | tail -1)
  instr=$(sed -n 's/^summary: \([0-9]*\).*/\1/p' "$out/$load.callgrind")
  grep -h 'rig_count: short read' "$out/$load.log" >&2 || true
  awk -v l="$load" -v c="$cycles" -v n="$instr" -v w="$wall" -v r="$rig_s" 'BEGIN {
    printf "%-13s %12.0f %14.0f %9.1f %10.3f %9.2f\n", l, c, n, n / c, w, r / w }'
done
