#!/usr/bin/env bash
# The program waiting for a unit, against the smallest Qt tray program: resident memory once
# both have settled (target: at most 1.15 times the minimal program's), and how often the
# program's threads wake while nothing happens. Both run under a virtual display with a tray
# host when Xvfb and trayer are installed, otherwise on Qt's offscreen platform.
# Usage: bench/idle_bench.sh [BIN_DIR]   (default build/release/bin)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/release/bin}")

if [ "${IDLE_BENCH_DISPLAY:-}" = "" ]; then
  if command -v xvfb-run > /dev/null && command -v trayer > /dev/null; then
    export IDLE_BENCH_DISPLAY=xvfb
    exec xvfb-run -a -s "-screen 0 800x600x24" "$0" "$bin"
  fi
  IDLE_BENCH_DISPLAY=offscreen
fi

work=$(mktemp -d)
pids=()
# TERM, then KILL when the process has not ended within 10 s (the program ends once its
# current wait is over, which during an update run can take 7 s).
stop_process() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; return 0; }
    sleep 0.1
  done
  echo "idle_bench: process $pid did not end on SIGTERM within 10 s; killed" >&2
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}
cleanup() {
  for pid in "${pids[@]}"; do
    stop_process "$pid" || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

if [ "$IDLE_BENCH_DISPLAY" = xvfb ]; then
  trayer --edge bottom --align right --widthtype request --height 32 --SetDockType true > /dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do xdotool search --classname trayer > /dev/null 2>&1 && break; sleep 0.1; done
  echo "display: Xvfb with trayer as the tray host"
else
  export QT_QPA_PLATFORM=offscreen
  echo "display: Qt offscreen (no tray host)"
fi

rss_kb() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$1/status"; }
# Voluntary context switches of every thread of the process: each is a sleep it went into
# after a wake-up.
switches() {
  local total=0 n file
  for file in /proc/"$1"/task/*/status; do
    n=$(sed -n 's/^voluntary_ctxt_switches:[[:space:]]*//p' "$file" 2>/dev/null) || continue
    total=$(( total + ${n:-0} ))
  done
  echo "$total"
}
# Waits, at most 20 s, until the resident size has not changed for 2 s.
settle() {
  local pid=$1 last="" same=0
  for _ in $(seq 200); do
    kill -0 "$pid" 2>/dev/null || { echo "idle_bench: process $pid ended" >&2; exit 1; }
    local now; now=$(rss_kb "$pid")
    if [ "$now" = "$last" ]; then same=$(( same + 1 )); else same=0; last=$now; fi
    [ "$same" -ge 20 ] && return 0
    sleep 0.1
  done
  echo "idle_bench: process $pid did not settle within 20 s; measuring anyway" >&2
}

"$bin/minimal_tray" > /dev/null 2>&1 &
minimal=$!
pids+=("$minimal")

# The program idles as it does on a desk with no unit plugged in: the bus empty, the language
# chosen, nothing to download.
mkdir "$work/bus" "$work/work" "$work/config" "$work/cache"
printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Brelloway Ltd\\Halvoran]\n"Language"=dword:00000000\n"FileSize"=dword:0001d4c0\n' \
  > "$work/registry.reg"
HALVORAN_SIM_BUS="$work/bus" HALVORAN_REGISTRY="$work/registry.reg" HALVORAN_WORK_DIR="$work/work" \
HALVORAN_UPDATE_URL="http://127.0.0.1:9" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state" \
  "$bin/HalvoranUpdater" --verbose > /dev/null 2> "$work/events" &
program=$!
pids+=("$program")
for _ in $(seq 200); do grep -q '^tray: waiting' "$work/events" && break; sleep 0.1; done
grep -q '^tray: waiting' "$work/events" || { echo "idle_bench: the program never reached waiting" >&2; cat "$work/events" >&2; exit 1; }

settle "$minimal"
settle "$program"
minimal_kb=$(rss_kb "$minimal")
program_kb=$(rss_kb "$program")

window=10
program_before=$(switches "$program"); minimal_before=$(switches "$minimal")
sleep "$window"
program_after=$(switches "$program"); minimal_after=$(switches "$minimal")

awk -v p="$program_kb" -v m="$minimal_kb" 'BEGIN {
  printf "idle RSS: program %.1f MB, minimal tray program %.1f MB, ratio %.3f (target <= 1.15)\n",
         p / 1024, m / 1024, p / m
  printf "ratio idle_rss %.1fMB %.1fMB %.3f <=1.15 resident memory of the waiting program against a minimal Qt tray program\n",
         p / 1024, m / 1024, p / m }'
echo "wake-ups over ${window} s (voluntary context switches, all threads):" \
     "program $(( program_after - program_before )), minimal tray program $(( minimal_after - minimal_before ))"
