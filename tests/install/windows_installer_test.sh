#!/usr/bin/env bash
# The Windows installer in a Wine prefix of its own, as a user meets it: a silent installation
# puts the files in Program Files, the first-run marker in the settings key, the Start-menu and
# Startup shortcuts and the Add/Remove Programs entry; the installed program's first start shows
# the language chooser, and a flag pressed there stores the language and removes the marker; a
# silent installation with no program running starts none, and one over the running program ends
# it, keeps the language and starts the new program again; the silent uninstallation ends the
# running program and takes everything away.
#
# windows_installer_test.sh BUILD_DIR SETUP_EXE PROGRAM_TARGET_EXISTS
set -euo pipefail
build=$1 setup=$2 have_program=$3

if [ "$have_program" != 1 ]; then
  echo "SKIP: this build has no HalvoranUpdater.exe to install"
  exit 77
fi
[ -n "$setup" ] || { echo "FAIL: no installer target (makensis not found: Debian package nsis)" >&2; exit 1; }

# The chooser is a real window: the rest runs on a virtual display.
if [ "${4:-}" != --on-display ]; then
  cmake --build "$build" --target halvoran-installer > /dev/null \
    || { echo "FAIL: the installer could not be made" >&2; exit 1; }
  exec xvfb-run -a -s "-screen 0 800x600x24" "$0" "$@" --on-display
fi

work=$build/install-windows
rm -rf "$work"
mkdir -p "$work/wine"
# No menu entries on the host for the shortcuts the installer makes.
export WINEPREFIX=$work/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
program_pid=""
# The prefix is large; the program's events stay for a look after a failure.
cleanup() {
  [ -z "$program_pid" ] || kill -KILL "$program_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# Polls COMMAND every 0.1 s until it succeeds, at most SECONDS seconds.
wait_for() {
  local seconds=$1; shift
  for _ in $(seq $(( seconds * 10 ))); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
has_line() { grep -q -m1 -- "$2" "$1" 2>/dev/null; }
# The installed program's processes in this prefix, as Linux lists them (Wine's tasklist lists
# none): a Wine process shows its Windows command line and carries the prefix in its environment.
installed_program_pids() {
  local pid
  for pid in $(pgrep -f 'Halvoran Updater.HalvoranUpdater\.exe'); do
    tr '\0' '\n' < "/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$pid"
  done
  return 0
}
program_started_again() { installed_program_pids | grep -qvxF "$program_pid"; }
# A value's type and data as `reg query` shows them, e.g. "REG_DWORD 0x1", or nothing.
reg_value() { wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2  *\(REG_[A-Z_]*\)  *\(.*\)\$/\1 \2/p"; }
reg_key_exists() { wine reg query "$1" > /dev/null 2>&1; }

# shellcheck source=scripts/lib/quiet.sh
. "$(dirname "$0")/../../scripts/lib/quiet.sh"
quiet wine wineboot --init
quiet wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f
wineserver -w

settings='HKLM\Software\Brelloway Ltd\Halvoran'
uninstall_entry='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\HalvoranUpdater'
folder="$WINEPREFIX/drive_c/Program Files/Halvoran Updater"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
shortcuts=("$menu/Halvoran Updater.lnk" "$menu/StartUp/Halvoran Updater.lnk")
program_path='C:\Program Files\Halvoran Updater\HalvoranUpdater.exe'

echo "== installing"
wine "$setup" /S || fail "the installer ended with status $?"
# Nothing ran before, so a silent installation starts nothing: a program it started would keep
# Wine up in the tray.
timeout 60 wineserver -w || fail "Wine processes still run a minute after the installation: $(installed_program_pids)"
! installed_program_pids | grep -q . || fail "a silent installation with no program running started one"
for name in HalvoranUpdater.exe tethra.dll halvoran-platform.dll; do
  cmp -s "$build/bin/$name" "$folder/$name" || fail "$name is not installed as built"
done
[ -f "$folder/Uninstall.exe" ] || fail "no uninstaller"
[ "$(reg_value "$settings" FirstRun)" = "REG_DWORD 0x1" ] \
  || fail "no first-run marker: $(wine reg query "$settings" 2>&1)"
for shortcut in "${shortcuts[@]}"; do
  [ -f "$shortcut" ] || fail "no shortcut $shortcut"
  grep -qaF "$program_path" "$shortcut" || fail "$shortcut does not lead to the program"
done
[ "$(reg_value "$uninstall_entry" DisplayName)" = "REG_SZ Halvoran Updater" ] \
  || fail "no Add/Remove Programs entry: $(wine reg query "$uninstall_entry" 2>&1)"
reg_value "$uninstall_entry" UninstallString | grep -q 'Uninstall.exe' || fail "the entry names no uninstaller"

echo "== the first start of the installed program"
wine "$program_path" --verbose > /dev/null 2> "$work/events" &
program_pid=$!
chooser() { xdotool search --onlyvisible --name '^Please Select Language$' 2>/dev/null | head -1 | grep .; }
wait_for 60 chooser > /dev/null || fail "no language chooser: $(cat "$work/events")"
window=$(chooser)
# The chooser holds the start up: the program is not yet in the tray, and the marker is still there.
! has_line "$work/events" '^tray:' || fail "the program went on while the chooser was open: $(cat "$work/events")"
[ -n "$(reg_value "$settings" FirstRun)" ] || fail "the marker went before a language was chosen"
# The French flag, the upper right button, by the window's own size.
geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
width=${geometry%x*} height=${geometry#*x}
xdotool mousemove --window "$window" $(( width * 73 / 100 )) $(( height * 42 / 100 )) click 1
wait_for 60 has_line "$work/events" '^tray: waiting' || fail "the program did not go on to the tray: $(cat "$work/events")"
! has_line "$work/events" '^box:' || fail "the program showed a message box: $(cat "$work/events")"
[ "$(reg_value "$settings" Language)" = "REG_DWORD 0x1" ] || fail "French was not stored: $(wine reg query "$settings" 2>&1)"
[ "$(reg_value "$settings" FileSize)" = "REG_DWORD 0x1d4c0" ] || fail "no expected size: $(wine reg query "$settings" 2>&1)"
[ -z "$(reg_value "$settings" FirstRun)" ] || fail "the marker is still there after the first run"

echo "== installing again, over the running program"
wine "$setup" /S || fail "the installer ended with status $?"
wait_for 20 bash -c "! kill -0 $program_pid 2>/dev/null" || fail "the installer left the program running"
wait "$program_pid" 2>/dev/null || true
cmp -s "$build/bin/HalvoranUpdater.exe" "$folder/HalvoranUpdater.exe" || fail "the program is not installed as built"
# The program that was running goes on in its new version: the silent upgrade starts it again.
wait_for 30 program_started_again || fail "the installer did not start the program again"
# Ended here, with the rest of Wine, so that the next start shows its events: a program started
# while Wine winds down by itself would fail at once, and on a loaded machine that takes long.
wineserver -k 2>/dev/null || true
timeout 60 wineserver -w || fail "Wine processes still run a minute after they were ended"
installed_program_pids | grep -q . && fail "the program started again outlived the end of Wine"
# The language chosen before stays, and with it, no first-run chooser.
[ -z "$(reg_value "$settings" FirstRun)" ] || fail "the marker is back, though a language had been chosen"
[ "$(reg_value "$settings" Language)" = "REG_DWORD 0x1" ] || fail "the language was lost: $(wine reg query "$settings" 2>&1)"
wine "$program_path" --verbose > /dev/null 2> "$work/events-again" &
program_pid=$!
wait_for 60 has_line "$work/events-again" '^tray: waiting' || fail "the program did not go to the tray: $(cat "$work/events-again")"
! chooser > /dev/null || fail "the chooser was shown again"

echo "== uninstalling, the program still running"
# The uninstaller runs on from a copy of itself, so the end of everything is what to wait for.
wine "$folder/Uninstall.exe" /S || fail "the uninstaller ended with status $?"
timeout 60 wineserver -w || fail "Wine processes still run a minute after the uninstaller: the program was not ended?"
wait "$program_pid" 2>/dev/null || true
program_pid=""
[ ! -e "$folder" ] || fail "left behind: $(find "$folder")"
for shortcut in "${shortcuts[@]}"; do
  [ ! -e "$shortcut" ] || fail "left behind: $shortcut"
done
! reg_key_exists "$settings" || fail "the settings key is still there"
! reg_key_exists 'HKLM\Software\Brelloway Ltd' || fail "the empty company key is still there"
! reg_key_exists "$uninstall_entry" || fail "the Add/Remove Programs entry is still there"
echo "PASS"
