# shellcheck shell=bash
# The pieces of a whole update run that the demo and the end-to-end check under Wine share:
# the reference update server and a simulated unit as processes of their own, the program's
# events followed to the end of a run, and the unit's image compared with the server's answer.
# Sourced; the caller sets `work` (an empty folder it owns) and `bin` (the Linux tools' folder)
# and calls update_run_cleanup on exit.
# shellcheck disable=SC2154 # work and bin are the caller's, as said above

serial=12A0523
answer_lines=200
pids=()

stop_process() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; return 0; }
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 1
}

update_run_cleanup() {
  for pid in "${pids[@]}"; do
    stop_process "$pid" || true
  done
  exec 3<&- 2>/dev/null || true
  rm -rf "$work"
}

fail() { echo "$(basename "$0"): $*" >&2; exit 1; }

first_line() {
  local file=$1 prefix=$2 pid=$3
  for _ in $(seq 100); do
    grep -m1 "^$prefix" "$file" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Sets url to the server's address, and exports the salt the server and the program share.
start_update_server() {
  HALVORAN_REQUEST_SALT=$(head -c 32 /dev/urandom | md5sum | cut -c1-23)
  export HALVORAN_REQUEST_SALT
  "$bin/halvoran-updateserver" --port 0 --generate "$answer_lines" > "$work/server.out" 2> "$work/server.log" &
  pids+=($!)
  local line
  line=$(first_line "$work/server.out" listening "${pids[-1]}") || fail "the update server did not start: $(cat "$work/server.log")"
  url="http://127.0.0.1:${line#listening }"
  echo "== update server at $url, $answer_lines generated lines for each serial number"
}

# Sets unit_pid. The unit saves what it was programmed with to $work/programmed.bin when it ends.
start_unit() {
  mkdir -p "$work/bus"
  "$bin/halvoran-unitsim" --bus "$work/bus" --name demo --serial "$serial" \
    --image "$work/programmed.bin" --log "$work/unit.log" > "$work/unit.out" 2>&1 < /dev/null &
  unit_pid=$!
  pids+=("$unit_pid")
  local line
  line=$(first_line "$work/unit.out" ready "$unit_pid") || fail "the simulated unit did not start: $(cat "$work/unit.out")"
  echo "== simulated unit $serial on the bus: $line"
}

# Prints the program's events from descriptor 3 until the run's end or the bound; what else the
# program writes goes to $work/program.log. True when the success text was shown.
follow_events() {
  local program_pid=$1 bound_seconds=$2 event
  local deadline=$(( SECONDS + bound_seconds ))
  while (( SECONDS < deadline )); do
    if ! IFS= read -r -t $(( deadline - SECONDS + 1 )) event <&3; then
      break
    fi
    event=${event%$'\r'}
    # The toolkit's own remarks go to a log; the events are the show.
    case $event in
      status:*|progress:*|journal:*|tray:*|box:*) echo "   $event" ;;
      *) echo "$event" >> "$work/program.log"; continue ;;
    esac
    case $event in
      "status: Download complete, please disconnect the Halvoran from the PC."*) return 0 ;;
      "status: Update failed, Reconnect Halvoran") break ;;
    esac
  done
  [ -s "$work/program.log" ] && { echo "-- the program's other output:" >&2; cat "$work/program.log" >&2; }
  if ! kill -0 "$program_pid" 2>/dev/null; then
    echo "the program ended before the unit was programmed (does another copy of it run?)" >&2
  else
    echo "no success text within $bound_seconds s" >&2
  fi
  return 1
}

# Ends the unit, so that it saves its image, and compares that image with the server's answer.
check_unit_image() {
  kill -TERM "$unit_pid"; wait "$unit_pid" || fail "the simulated unit did not save its image"
  echo "== the unit logged $(grep -c '^C ' "$work/unit.log") requests and $(grep -c '^W ' "$work/unit.log") code writes"

  # The same answer again, asked the way the program asks: the token is the upper-case MD5 of
  # the serial number, the serial number reversed, and the salt.
  local reversed="" i
  for (( i = ${#serial} - 1; i >= 0; i-- )); do reversed+=${serial:i:1}; done
  local token
  token=$(printf '%s' "$serial$reversed$HALVORAN_REQUEST_SALT" | md5sum | cut -d' ' -f1 | tr a-f A-F)
  curl -fsS -o "$work/answer.txt" "$url/HalvoranCheck.cfm?z=$token&s=$serial&b=0.5&o=0" \
    || fail "cannot fetch the answer again"
  python3 - "$work/answer.txt" "$work/expected.bin" <<'EOF'
import re, sys
# Every 13 numbers make one record, with a zero byte between the eleventh and the twelfth.
numbers = [int(n) for n in re.split(r"[,\r\n]+", open(sys.argv[1]).read()) if n.strip()]
records = bytearray()
for i in range(0, len(numbers) - len(numbers) % 13, 13):
    group = numbers[i:i + 13]
    records += bytes(group[:11]) + b"\0" + bytes(group[11:])
open(sys.argv[2], "wb").write(records)
EOF
  local size
  size=$(stat -c %s "$work/expected.bin")
  if cmp -s "$work/expected.bin" "$work/programmed.bin"; then
    echo "== the unit holds the server's answer: $(( size / 14 )) records, $size bytes, identical"
  else
    fail "the unit's image ($(stat -c %s "$work/programmed.bin" 2>/dev/null || echo 0) bytes) differs from the answer's $size bytes of records"
  fi
}
