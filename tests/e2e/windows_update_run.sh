#!/usr/bin/env bash
# The Windows program under Wine updates a simulated unit: HalvoranUpdater.exe --verbose finds
# the Linux simulator on the simulated bus (loopback TCP, which Wine's sockets reach), fetches
# the unit's data from the Linux reference server, erases the unit and programs it; the image the
# unit saved must equal the server's answer as unit records. The program runs from a folder, and
# works in one, named in letters outside the ANSI code page, as a user named so has them. The run
# is told as a notification and written to %LOCALAPPDATA%\Halvoran\updater.log without the salt,
# the token or the query; a second run, with the server gone, fails and is told so too.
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
# shellcheck source=scripts/lib/quiet.sh
. "$(dirname "$0")/../../scripts/lib/quiet.sh"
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
quiet wine reg add "$key" /v Language /t REG_DWORD /d 0 /f
quiet wine reg add "$key" /v FileSize /t REG_DWORD /d 120000 /f
wine reg delete "$key" /v FirstRun /f >/dev/null 2>&1 || true

# Starts the program on the unit with the update server at $1, its events on descriptor 3.
start_program() {
  rm -f "$work/events"
  mkfifo "$work/events"
  # Wine reads the names in the environment as UTF-8 only in a UTF-8 locale.
  LC_ALL=C.UTF-8 HALVORAN_SIM_BUS=$(winepath -w "$work/bus") HALVORAN_WORK_DIR=$(winepath -w "$work_folder") \
  HALVORAN_UPDATE_URL="$1" HALVORAN_USB_ID=none HALVORAN_MESSAGE_TIMEOUT=1 \
    wine "$program_folder/HalvoranUpdater.exe" --verbose 2> "$work/events" > /dev/null < /dev/null &
  program_pid=$!
  pids+=("$program_pid")
  exec 3< "$work/events"
}

# Reads the program's events until one that starts with $1, within the bound.
wait_for_event() {
  local wanted=$1 deadline=$(( SECONDS + bound_seconds )) event
  while (( SECONDS < deadline )); do
    IFS= read -r -t $(( deadline - SECONDS + 1 )) event <&3 || return 1
    event=${event%$'\r'}
    case $event in "$wanted"*) echo "   $event"; return 0 ;; esac
  done
  return 1
}

# The log of this prefix's user, where the program puts it; what earlier runs left stays before.
local_app_data=$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
log_file="$(winepath -u "$local_app_data" 2>/dev/null)/Halvoran/updater.log"
log_start=$(( $( (stat -c %s "$log_file" 2>/dev/null || echo 0) ) + 1 ))

start_program "$url"
echo "== HalvoranUpdater.exe --verbose under Wine"
follow_events "$program_pid" "$bound_seconds" || fail "the unit was not programmed"
wait_for_event "notify: Download complete" || fail "the success was not told as a notification"
stop_process "$program_pid" || echo "== the program did not end on SIGTERM within 10 s and was killed" >&2
exec 3<&-

echo "== the run's log in $local_app_data\\Halvoran"
[ -f "$log_file" ] || fail "no log file at $log_file"
tail -c +"$log_start" "$log_file" > "$work/run.log"
for text in "status: Please wait" "status: Download complete, please disconnect the Halvoran from the PC." \
            "notify: Download complete"; do
  grep -qF "$text" "$work/run.log" || fail "the log lacks \"$text\": $(cat "$work/run.log")"
done
reversed=""
for (( i = ${#serial} - 1; i >= 0; i-- )); do reversed+=${serial:i:1}; done
token=$(printf '%s' "$serial$reversed$HALVORAN_REQUEST_SALT" | md5sum | cut -d' ' -f1 | tr a-f A-F)
for secret in "$HALVORAN_REQUEST_SALT" "$token" ".cfm?"; do
  if grep -qiF -- "$secret" "$work/run.log"; then fail "the log holds \"$secret\""; fi
done
echo "== $(wc -l < "$work/run.log") lines, with the status texts, without the salt, the token or the query"

# The same unit again with nothing at the server's address: the download fails, and says so.
dead_url="http://127.0.0.1:$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
start_program "$dead_url"
echo "== HalvoranUpdater.exe --verbose under Wine, the server gone"
wait_for_event "notify: Update failed, Reconnect Halvoran" || fail "the failure was not told as a notification"
stop_process "$program_pid" || echo "== the program did not end on SIGTERM within 10 s and was killed" >&2
check_unit_image
