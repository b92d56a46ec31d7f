#!/usr/bin/env bash
# The Windows program under Wine updates a simulated unit: HalvoranUpdater.exe --verbose finds
# the Linux simulator on the simulated bus (loopback TCP, which Wine's sockets reach), fetches
# the unit's data from the Linux reference server, erases the unit and programs it; the image the
# unit saved must equal the server's answer as unit records. The program runs from a folder, and
# works in one, named in letters outside the ANSI code page, as a user named so has them.
# usage: windows_update_run.sh WINDOWS_BIN LINUX_BIN, with WINEPREFIX naming a prefix of its own.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 WINDOWS_BIN LINUX_BIN" >&2; exit 2; }
[ -n "${WINEPREFIX:-}" ] || { echo "$0: WINEPREFIX must name the prefix to run in" >&2; exit 2; }
windows_bin=$(cd "$1" && pwd)
bin=$(cd "$2" && pwd)
bound_seconds=120

work=$(mktemp -d)
# shellcheck source=scripts/lib/update-run.sh
. "$(dirname "$0")/../../scripts/lib/update-run.sh"
trap update_run_cleanup EXIT

# A Polish and a Greek name: Windows-1252 has neither, and no ANSI code page has both.
program_folder="$work/Łukasz"
work_folder="$work/Ελένη/Temp"
mkdir -p "$program_folder" "$work_folder"
cp "$windows_bin/HalvoranUpdater.exe" "$windows_bin/tethra.dll" "$windows_bin/halvoran-platform.dll" "$program_folder/"
start_update_server
start_unit

# The settings of a unit already set up in English, where the program reads them on Windows.
key='HKLM\Software\Brelloway Ltd\Halvoran'
wine reg add "$key" /v Language /t REG_DWORD /d 0 /f >/dev/null 2>&1
wine reg add "$key" /v FileSize /t REG_DWORD /d 120000 /f >/dev/null 2>&1
wine reg delete "$key" /v FirstRun /f >/dev/null 2>&1 || true

mkfifo "$work/events"
# Wine reads the names in the environment as UTF-8 only in a UTF-8 locale.
LC_ALL=C.UTF-8 HALVORAN_SIM_BUS=$(winepath -w "$work/bus") HALVORAN_WORK_DIR=$(winepath -w "$work_folder") \
HALVORAN_UPDATE_URL="$url" HALVORAN_USB_ID=none \
  wine "$program_folder/HalvoranUpdater.exe" --verbose 2> "$work/events" > /dev/null < /dev/null &
program_pid=$!
pids+=("$program_pid")
exec 3< "$work/events"

echo "== HalvoranUpdater.exe --verbose under Wine"
follow_events "$program_pid" "$bound_seconds" || fail "the unit was not programmed"
stop_process "$program_pid" || echo "== the program did not end on SIGTERM within 10 s and was killed" >&2
check_unit_image
