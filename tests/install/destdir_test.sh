#!/usr/bin/env bash
# Installs the build into a scratch root as a package would (prefix /usr), then runs what was
# installed there: the program prints its version, and the program and tethra-cli each find a
# simulated unit and read its serial number with the installed libraries, never the build's.
#
# destdir_test.sh BUILD_DIR BUILD_BIN BINDIR LIBDIR DATADIR SYSCONFDIR VERSION USB_IDS
set -euo pipefail
build=$1 build_bin=$2 bindir=$3 libdir=$4 datadir=$5 sysconfdir=$6 version=$7 usb_ids=$8

work=$(mktemp -d)
root=$(realpath "$work")/root # the loader and the kernel name files by their real path
pids=()
cleanup() {
  for pid in "${pids[@]}"; do { kill -KILL "$pid" && wait "$pid"; } 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# Why PID gave no sign: its output, and whether it had ended; the program ends at once when two
# other processes named after it run on the machine.
explain() {
  local pid=$1 output=$2
  cat "$output"
  if ! kill -0 "$pid" 2>/dev/null; then
    local status=0
    wait "$pid" || status=$?
    echo "it had ended with status $status; running now: $(pgrep -ai halvoranupdater || echo nothing named after the program)"
  fi
}

# Polls FILE for a line matching PATTERN for up to SECONDS, giving up early when PID ends.
await() {
  local file=$1 pattern=$2 seconds=$3 pid=$4
  for _ in $(seq $((seconds * 20))); do
    grep -q -- "$pattern" "$file" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  grep -q -- "$pattern" "$file" 2>/dev/null
}

# The file the loader took for library NAME, by its LD_DEBUG=files log; it must lie in the root.
loaded_from_root() {
  local log=$1 name=$2 path
  path=$(sed -n "s|.*calling init: \(/.*/$name\)\$|\1|p" "$log".* | head -1)
  [ -n "$path" ] || fail "$name was not loaded"
  path=$(realpath "$path")
  case $path in "$root"/*) ;; *) fail "$name came from $path, not from the installed tree" ;; esac
}

# The system folder follows the install-time prefix /usr, as GNUInstallDirs would.
case $sysconfdir in /*) etc=$sysconfdir ;; *) etc=/$sysconfdir ;; esac

DESTDIR=$root cmake --install "$build" --prefix /usr > "$work/install.log" || { cat "$work/install.log"; fail "install"; }

expected=$(sort <<EOF
$etc/xdg/autostart/halvoran-updater.desktop
/usr/$bindir/HalvoranUpdater
/usr/$bindir/tethra-cli
/usr/$datadir/applications/halvoran-updater.desktop
/usr/$datadir/halvoran/registry.reg
/usr/$datadir/icons/hicolor/32x32/apps/halvoran-updater.png
/usr/$libdir/libhalvoran-platform.so
/usr/$libdir/libtethra.so
/usr/lib/udev/rules.d/70-halvoran.rules
EOF
)
installed=$(cd "$root" && find . -type f -o -type l | sed 's/^\.//' | sort)
[ "$installed" = "$expected" ] || fail "installed files differ (developer tools stay out):
$(diff <(echo "$expected") <(echo "$installed") || true)"

grep -q '^"FirstRun"=' "$root/usr/$datadir/halvoran/registry.reg" || fail "the default settings have no FirstRun"
desktop-file-validate "$root/usr/$datadir/applications/halvoran-updater.desktop" \
  "$root$etc/xdg/autostart/halvoran-updater.desktop"
grep -qx 'X-GNOME-Autostart-enabled=true' "$root$etc/xdg/autostart/halvoran-updater.desktop" ||
  fail "the autostart entry does not enable itself"

# One line per configured id, each handing the device to the user at the seat, none to everyone.
rules=$root/usr/lib/udev/rules.d/70-halvoran.rules
IFS=', ' read -r -a ids <<< "$usb_ids"
[ "$(grep -vc '^#' "$rules")" -eq "${#ids[@]}" ] || fail "not one rule per USB id: $(cat "$rules")"
for id in "${ids[@]}"; do
  id=${id,,}
  line="SUBSYSTEM==\"usb\", ATTR{idVendor}==\"${id%%:*}\", ATTR{idProduct}==\"${id##*:}\", TAG+=\"uaccess\""
  grep -qxF "$line" "$rules" || fail "no rule for $id in: $(cat "$rules")"
done
if grep -q 'MODE' "$rules"; then fail "the rule opens the device by mode"; fi

# Nothing may lead the installed binaries back to the build tree.
unset LD_LIBRARY_PATH
export QT_QPA_PLATFORM=offscreen HALVORAN_MUTEX_SCOPE="halvoran-install-test-$$-"
for file in "$root/usr/$bindir/HalvoranUpdater" "$root/usr/$bindir/tethra-cli" "$root/usr/$libdir/libtethra.so"; do
  found=$(ldd "$file" | awk '$1 == "libhalvoran-platform.so" { print $3 }')
  [ "$(realpath -eq "$found")" = "$root/usr/$libdir/libhalvoran-platform.so" ] ||
    fail "$file finds the platform library at ${found:-nowhere}"
done
[ "$("$root/usr/$bindir/HalvoranUpdater" --version)" = "HalvoranUpdater $version" ] || fail "--version"

mkdir "$work/bus"
"$build_bin/halvoran-unitsim" --bus "$work/bus" --name install --serial 12A0523 --image "$work/image" \
  > "$work/unit" < /dev/null &
pids+=($!)
await "$work/unit" '^ready' 10 "${pids[-1]}" || fail "the simulated unit did not start"
export HALVORAN_SIM_BUS=$work/bus

LD_DEBUG=files LD_DEBUG_OUTPUT=$work/cli-loader "$root/usr/$bindir/tethra-cli" --wait 20 \
  > "$work/cli" 2>&1 < /dev/null || { cat "$work/cli"; fail "tethra-cli"; }
grep -qx 'serial number: 0c410517 (12A0523)' "$work/cli" || { cat "$work/cli"; fail "tethra-cli showed no serial number"; }
loaded_from_root "$work/cli-loader" libtethra.so
loaded_from_root "$work/cli-loader" libhalvoran-platform.so

# The program runs under a name of its own: a process named after the program would end a copy
# that another test runs, or be ended by it.
program=$root/usr/$bindir/installed-program
cp "$root/usr/$bindir/HalvoranUpdater" "$program"
unset HALVORAN_REGISTRY HALVORAN_REGISTRY_DEFAULT
export HALVORAN_WORK_DIR=$work/temp XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_STATE_HOME=$work/state
export HALVORAN_UPDATE_URL=http://127.0.0.1:9/ # never reached: the checks end at the serial number

# A new user's settings come from the default installed with the program, not from the prefix
# the build was configured for; the marker tells the two apart.
echo '; installed with the program' >> "$root/usr/$datadir/halvoran/registry.reg"
"$program" > "$work/first-run" 2>&1 < /dev/null &
pids+=($!)
await "$XDG_CONFIG_HOME/halvoran/registry.reg" '^; installed with the program$' 20 "${pids[-1]}" ||
  { explain "${pids[-1]}" "$work/first-run"; fail "the program did not start from the installed default settings"; }
{ kill -KILL "${pids[-1]}" && wait "${pids[-1]}"; } 2>/dev/null || true

# The program reads the unit through the installed libtethra.so.
printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Brelloway Ltd\\Halvoran]\n"Language"=dword:00000000\n' \
  > "$work/registry.reg"
HALVORAN_REGISTRY=$work/registry.reg LD_DEBUG=files LD_DEBUG_OUTPUT=$work/program-loader \
  "$program" --verbose > "$work/program" 2>&1 < /dev/null &
pids+=($!)
await "$work/program" '^status: Halvoran s/n : 12A0523$' 60 "${pids[-1]}" ||
  { explain "${pids[-1]}" "$work/program"; fail "the installed program did not read the unit"; }
loaded_from_root "$work/program-loader" libtethra.so
loaded_from_root "$work/program-loader" libhalvoran-platform.so
echo "installed and ran from $root"
