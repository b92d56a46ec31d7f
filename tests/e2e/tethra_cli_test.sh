#!/usr/bin/env bash
# tethra-cli finds a halvoran-unitsim unit on the bus, prints its identity, erases it and
# programs a file; the image the unit saved equals the file.
set -euo pipefail
bin=$1
work=$(mktemp -d)
unit=""
cleanup() {
  # The unit saves its image as it quits: let it finish before its folder goes.
  if [ -n "$unit" ]; then kill "$unit" 2>/dev/null || true; wait "$unit" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/bus"
head -c 5000 /dev/urandom > "$work/data"
"$bin/halvoran-unitsim" --bus "$work/bus" --name cli --serial 12A0523 --image "$work/image" \
  --log "$work/log" > "$work/out" < /dev/null &
unit=$!
for _ in $(seq 200); do grep -q '^ready' "$work/out" && break; sleep 0.05; done
grep -q '^ready' "$work/out"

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
cmp "$work/data" "$work/image"
