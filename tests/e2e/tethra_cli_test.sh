#!/usr/bin/env bash
# tethra-cli finds a halvoran-unitsim unit on the bus, prints its identity, erases it and
# programs a file; the image the unit saved equals the file. A unit that answers one identity
# request with no bytes is still read as the program reads it, and the partial read is told.
set -euo pipefail
bin=$1
work=$(mktemp -d)
unit=""
stop_unit() {
  # The unit saves its image as it quits: let it finish before its folder goes.
  if [ -n "$unit" ]; then kill "$unit" 2>/dev/null || true; wait "$unit" 2>/dev/null || true; fi
  unit=""
}
cleanup() {
  stop_unit
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/bus"
head -c 5000 /dev/urandom > "$work/data"

# start_unit [fault...]: one unit on the bus, until stop_unit.
start_unit() {
  rm -f "$work/out"
  "$bin/halvoran-unitsim" --bus "$work/bus" --name cli --serial 12A0523 --image "$work/image" \
    --log "$work/log" "$@" > "$work/out" < /dev/null &
  unit=$!
  for _ in $(seq 200); do grep -q '^ready' "$work/out" && break; sleep 0.05; done
  grep -q '^ready' "$work/out"
}

start_unit
HALVORAN_SIM_BUS="$work/bus" "$bin/tethra-cli" --wait 10 --erase --program "$work/data" > "$work/cli"
cat "$work/cli"
expected="Port Open OK
21
10
0c410517
00
serial number: 0c410517 (12A0523)
erase: Success, result 11111111
Size: 2048
Size: 4096
Size: 5000
program: Success"
[ "$(cat "$work/cli")" = "$expected" ] || { echo "unexpected output"; exit 1; }
stop_unit
cmp "$work/data" "$work/image"

# check_empty_reply REQUEST STATUS STDOUT STDERR: the unit answers REQUEST with no bytes.
check_empty_reply() {
  start_unit --empty-reply "$1"
  status=0
  HALVORAN_SIM_BUS="$work/bus" "$bin/tethra-cli" --wait 5 > "$work/cli" 2> "$work/err" || status=$?
  stop_unit
  cat "$work/cli" "$work/err"
  [ "$status" = "$2" ] || { echo "request $1 empty: exit status $status, not $2"; exit 1; }
  [ "$(cat "$work/cli")" = "$3" ] || { echo "request $1 empty: unexpected output"; exit 1; }
  [ "$(cat "$work/err")" = "$4" ] || { echo "request $1 empty: unexpected report"; exit 1; }
}
# The serial number is there, eight characters followed by "00", as the program finds it.
check_empty_reply 0 0 "Port Open OK
10
0c410517
00
serial number: 0c410517 (12A0523)" "tethra-cli: partial identity read: Port Open OK, (no text), 10, 0c410517, 00"
check_empty_reply 3 1 "Port Open OK
21
10
00" "tethra-cli: partial identity read: Port Open OK, 21, 10, (no text), 00
tethra-cli: the unit answered, but gave no serial number"
