#!/usr/bin/env bash
# The program waiting for a unit, against the smallest Qt tray program (bench/minimal_tray.cpp),
# side by side in one run: resident, proportional and private dirty memory once both have
# settled, how often their threads wake while nothing happens, and the start-up time to the
# program's `tray: waiting` against the minimal program's to its icon. Both run under a virtual
# display with a tray host when Xvfb and trayer are installed, otherwise on Qt's offscreen platform.
# Usage: bench/idle_bench.sh [BIN_DIR]   (default build/release/bin)
# IDLE_BENCH_SECONDS: the window the wake-ups are counted over (default 60);
# IDLE_BENCH_STARTS: how many starts of each the start-up time is the median of (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/release/bin}")
window=${IDLE_BENCH_SECONDS:-60}
starts=${IDLE_BENCH_STARTS:-3}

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
    # An ended child stays a zombie, which signals still reach, until it is waited for.
    if ! kill -0 "$pid" 2>/dev/null || [ "$(sed 's/.*) //; s/ .*//' "/proc/$pid/stat" 2>/dev/null)" = Z ]; then
      wait "$pid" 2>/dev/null || true
      return 0
    fi
    sleep 0.1
  done
  echo "idle_bench: process $pid did not end on SIGTERM within 10 s; killed" >&2
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null || true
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

# Smaps counts a page of a file written moments ago as dirty until it is written back: a fresh
# build would count its own binaries as the program's private memory.
sync "$bin"/* 2> /dev/null || sync

# Fields of /proc/PID/smaps_rollup, in kB.
rollup_kb() { sed -n "s/^$2:[[:space:]]*\([0-9]*\) kB/\1/p" "/proc/$1/smaps_rollup"; }
rss_kb() { rollup_kb "$1" Rss; }
# Each thread's context switches, voluntary and not: every one follows a wake-up of that thread.
# One line per thread: TID NAME SWITCHES.
thread_switches() {
  local task n name
  for task in /proc/"$1"/task/*; do
    n=$(awk '/^(non)?voluntary_ctxt_switches:/ { s += $2 } END { print s + 0 }' "$task/status" 2> /dev/null) || continue
    name=$(tr ' ' _ < "$task/comm" 2> /dev/null) || continue
    echo "${task##*/} $name $n"
  done | sort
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

# Starts a command with its output into a FIFO and waits, at most 30 s, for a line that starts
# with LINE. Sets `started` to its pid and `took_us` to the microseconds from the start to the line.
started=0
took_us=0
start_timed() {
  local name=$1 line=$2 fifo="$work/$1.fifo" text fd found=0 from to
  shift 2
  rm -f "$fifo"
  mkfifo "$fifo"
  from=${EPOCHREALTIME/./}
  "$@" > "$fifo" 2>&1 &
  started=$!
  pids+=("$started")
  exec {fd}< "$fifo"
  while IFS= read -r -t 30 -u "$fd" text; do
    echo "$text" >> "$work/$name.out"
    if [[ $text == "$line"* ]]; then found=1; break; fi
  done
  to=${EPOCHREALTIME/./}
  # Read on, so that the process never blocks on a full pipe.
  cat <&"$fd" >> "$work/$name.out" &
  pids+=($!)
  exec {fd}<&-
  if [ "$found" != 1 ]; then
    echo "idle_bench: $name never printed '$line'" >&2
    cat "$work/$name.out" >&2
    exit 1
  fi
  took_us=$(( to - from ))
}
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The program idles as it does on a desk with no unit plugged in: the bus empty, the language
# chosen, nothing to download.
mkdir "$work/bus" "$work/work" "$work/config" "$work/cache"
printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Brelloway Ltd\\Halvoran]\n"Language"=dword:00000000\n"FileSize"=dword:0001d4c0\n' \
  > "$work/registry.reg"
start_program() {
  start_timed program 'tray: waiting' env HALVORAN_SIM_BUS="$work/bus" HALVORAN_REGISTRY="$work/registry.reg" \
    HALVORAN_WORK_DIR="$work/work" HALVORAN_UPDATE_URL="http://127.0.0.1:9" XDG_CONFIG_HOME="$work/config" \
    XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state" "$bin/HalvoranUpdater" --verbose
}
start_minimal() { start_timed minimal 'tray: shown' "$bin/minimal_tray"; }

# Turn about, one of each at a time; the last pair stays for the idle measurement.
program_us=()
minimal_us=()
for round in $(seq "$starts"); do
  start_minimal; minimal=$started; minimal_us+=("$took_us")
  start_program; program=$started; program_us+=("$took_us")
  if [ "$round" -lt "$starts" ]; then
    stop_process "$program"
    stop_process "$minimal"
  fi
done
program_start_ms=$(awk -v us="$(median "${program_us[@]}")" 'BEGIN { printf "%.0f", us / 1000 }')
minimal_start_ms=$(awk -v us="$(median "${minimal_us[@]}")" 'BEGIN { printf "%.0f", us / 1000 }')

settle "$minimal"
settle "$program"
for field in Rss Pss Private_Dirty; do
  printf '%s %s %s\n' "$field" "$(rollup_kb "$program" "$field")" "$(rollup_kb "$minimal" "$field")"
done > "$work/memory"

window_from=${EPOCHREALTIME/./}
thread_switches "$program" > "$work/program.before"
thread_switches "$minimal" > "$work/minimal.before"
sleep "$window"
thread_switches "$program" > "$work/program.after"
thread_switches "$minimal" > "$work/minimal.after"
window_us=$(( ${EPOCHREALTIME/./} - window_from ))
# Threads that woke in the window: TID NAME WAKE-UPS; a thread born in it counts from 0.
woken() {
  join -a 2 -e 0 -o 2.1,2.2,1.3,2.3 "$work/$1.before" "$work/$1.after" |
    awk '$4 - $3 > 0 { print $1, $2, $4 - $3 }'
}
woken program > "$work/program.woken"
woken minimal > "$work/minimal.woken"

awk -v window="$window" -v window_us="$window_us" -v program="$program" \
    -v pstart="$program_start_ms" -v mstart="$minimal_start_ms" -v starts="$starts" \
    -v woken_program="$work/program.woken" -v woken_minimal="$work/minimal.woken" '
  FNR == NR { p[$1] = $2; m[$1] = $3; next }
  END {
    while ((getline line < woken_program) > 0) {
      split(line, f, " "); pw += f[3]
      if (f[1] == program) main += f[3]; else { others += f[3]; who = who sprintf(" %s(%s):%d", f[2], f[1], f[3]) }
    }
    while ((getline line < woken_minimal) > 0) { split(line, f, " "); mw += f[3] }
    pw10 = pw * 10 / window; mw10 = mw * 10 / window; others10 = others * 10 / window
    # The watch ticks that fit in the window as measured, one at each end at most; and what the
    # toolkit wakes for in any tray program (the minimal one shows it: its picture cache, say).
    ticks = int(window_us / 5000000) + 1
    allowed = ticks + mw
    printf "%-28s %12s %12s %7s\n", "", "program", "minimal", "ratio"
    printf "%-28s %12.1f %12.1f %7.3f\n", "RSS, MB", p["Rss"] / 1024, m["Rss"] / 1024, p["Rss"] / m["Rss"]
    printf "%-28s %12.1f %12.1f %7.3f\n", "PSS, MB", p["Pss"] / 1024, m["Pss"] / 1024, p["Pss"] / m["Pss"]
    printf "%-28s %12.1f %12.1f %7.3f\n", "private dirty, MB", p["Private_Dirty"] / 1024, m["Private_Dirty"] / 1024,
           p["Private_Dirty"] / m["Private_Dirty"]
    printf "%-28s %12.1f %12.1f\n", "wake-ups per 10 s (" window " s)", pw10, mw10
    printf "%-28s %12d %12d %7.3f\n", "start-up to the icon, ms", pstart, mstart, pstart / mstart
    printf "program wake-ups: main thread %d, other threads %d%s\n", main, others, others ? ":" who : ""
    printf "ratio idle_rss %.1fMB %.1fMB %.3f <=1.15 resident memory of the waiting program against the minimal Qt tray program\n",
           p["Rss"] / 1024, m["Rss"] / 1024, p["Rss"] / m["Rss"]
    printf "ratio idle_dirty %.1fMB %.1fMB %.3f <=1.3 private dirty memory of the waiting program against the minimal tray program\n",
           p["Private_Dirty"] / 1024, m["Private_Dirty"] / 1024, p["Private_Dirty"] / m["Private_Dirty"]
    printf "ratio idle_wakeups %d %d %.3f <=1 wake-ups of all the waiting program'"'"'s threads over %d s against the watch ticks in it (%d) and the minimal program'"'"'s wake-ups (%d)\n",
           pw, allowed, pw / allowed, window, ticks, mw
    printf "ratio idle_others %.1f/10s 0/10s %.1f <=0 wake-ups of the waiting program'"'"'s threads other than the watch tick'"'"'s\n",
           others10, others10
    printf "ratio startup %dms %dms %.3f <=1.5 start to tray: waiting against the minimal program to its icon (median of %d)\n",
           pstart, mstart, pstart / mstart, starts
  }' "$work/memory"
