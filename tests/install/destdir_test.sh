#!/usr/bin/env bash
# Installs the build into a scratch root as a package would (prefix /usr), checks the desktop
# files, manual pages and metainfo with the tools a distribution checks them with, then runs what
# was installed there: the program prints its version, and the program and tethra-cli each find a
# simulated unit and read its serial number with the installed libraries, never the build's.
#
# destdir_test.sh BUILD_DIR BUILD_BIN BINDIR LIBDIR DATADIR SYSCONFDIR VERSION USB_IDS MANDIR
set -euo pipefail
build=$1 build_bin=$2 bindir=$3 libdir=$4 datadir=$5 sysconfdir=$6 version=$7 usb_ids=$8 mandir=$9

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
/usr/$datadir/doc/halvoran-updater/changelog.Debian.gz
/usr/$datadir/doc/halvoran-updater/copyright
/usr/$datadir/halvoran/registry.reg
/usr/$datadir/icons/hicolor/16x16/apps/halvoran-updater.png
/usr/$datadir/icons/hicolor/24x24/apps/halvoran-updater.png
/usr/$datadir/icons/hicolor/32x32/apps/halvoran-updater.png
/usr/$datadir/icons/hicolor/48x48/apps/halvoran-updater.png
/usr/$datadir/icons/hicolor/64x64/apps/halvoran-updater.png
/usr/$datadir/icons/hicolor/128x128/apps/halvoran-updater.png
/usr/$datadir/icons/hicolor/256x256/apps/halvoran-updater.png
/usr/$datadir/icons/hicolor/scalable/apps/halvoran-updater.svg
/usr/$datadir/lintian/overrides/halvoran-updater
/usr/$datadir/metainfo/com.brelloway.halvoran_updater.metainfo.xml
/usr/$mandir/man1/HalvoranUpdater.1.gz
/usr/$mandir/man1/tethra-cli.1.gz
/usr/$libdir/libhalvoran-http.so
/usr/$libdir/libhalvoran-platform.so
/usr/$libdir/libtethra.so
/usr/lib/udev/rules.d/70-halvoran.rules
EOF
)
installed=$(cd "$root" && find . -type f -o -type l | sed 's/^\.//' | sort)
[ "$installed" = "$expected" ] || fail "installed files differ (developer tools stay out):
$(diff <(echo "$expected") <(echo "$installed") || true)"

grep -q '^"FirstRun"=' "$root/usr/$datadir/halvoran/registry.reg" || fail "the default settings have no FirstRun"

# The checkers a distribution runs; scripts/install-deps installs them, and a missing one fails.
need() { command -v "$1" > /dev/null || fail "$1 is not installed (Debian package $2)"; }
need desktop-file-validate desktop-file-utils
need appstreamcli appstream
need groff groff-base

menu_entry=$root/usr/$datadir/applications/halvoran-updater.desktop
autostart_entry=$root$etc/xdg/autostart/halvoran-updater.desktop
report=$(desktop-file-validate "$menu_entry" "$autostart_entry" 2>&1) || fail "desktop-file-validate: $report"
[ -z "$report" ] || fail "desktop-file-validate: $report"
grep -q '^Keywords=.' "$menu_entry" || fail "the menu entry has no Keywords"
grep -qx 'X-GNOME-Autostart-enabled=true' "$autostart_entry" || fail "the autostart entry does not enable itself"
# The autostart entry outlives a removed package (it is a conffile): it must not start what is gone.
grep -qx 'TryExec=HalvoranUpdater' "$autostart_entry" || fail "the autostart entry has no TryExec of the program"

# Every icon is the size its folder says, read from the PNG header (width and height at byte 16).
for size in 16 24 32 48 64 128 256; do
  icon=$root/usr/$datadir/icons/hicolor/${size}x${size}/apps/halvoran-updater.png
  [ "$(od -An -tx1 -N8 "$icon" | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$icon is not a PNG"
  read -r -a header < <(od -An -tu1 -j16 -N8 "$icon")
  width=$(( (header[2] << 8) | header[3] )) height=$(( (header[6] << 8) | header[7] ))
  if [ "$width" != "$size" ] || [ "$height" != "$size" ]; then fail "$icon is ${width}x$height"; fi
done
grep -q '<svg' "$root/usr/$datadir/icons/hicolor/scalable/apps/halvoran-updater.svg" || fail "the scalable icon is no SVG"

metainfo=$root/usr/$datadir/metainfo/com.brelloway.halvoran_updater.metainfo.xml
grep -qF '<id>com.brelloway.halvoran_updater</id>' "$metainfo" || fail "the metainfo's id is not its file's name"
grep -qF '<launchable type="desktop-id">halvoran-updater.desktop</launchable>' "$metainfo" ||
  fail "the metainfo does not launch the installed menu entry"
grep -qE "<release version=\"$version\" date=\"[0-9]{4}-[0-9]{2}-[0-9]{2}\"" "$metainfo" ||
  fail "the metainfo does not name the release $version with its date"
# appstreamcli only notes these as missing; software centres want them.
grep -q '<content_rating type="oars-' "$metainfo" || fail "the metainfo has no content rating"
grep -qE '<image>https://[^<]+\.png</image>' "$metainfo" || fail "the metainfo has no screenshot"
# Infos and pedantic notes are advice; an error or a warning fails.
report=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $report"
if grep -E '^[EW]:' <<< "$report"; then fail "appstreamcli validate: $report"; fi

# Debian's manual pages: gzip at -9 with no name and no time in the header (flags 0, time 0,
# extra flags 2), and pages groff sets without a warning.
for page in HalvoranUpdater tethra-cli; do
  file=$root/usr/$mandir/man1/$page.1.gz
  [ "$(od -An -tx1 -N9 "$file" | tr -d ' \n')" = 1f8b08000000000002 ] ||
    fail "$file is not gzip -9n: $(od -An -tx1 -N10 "$file")"
  gzip -t "$file" || fail "$file is damaged"
  zcat "$file" | grep -q "^\.TH .* \"Halvoran $version\"" || fail "$file does not name version $version"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT FILES "EXIT STATUS" "SEE ALSO"; do
    zcat "$file" | grep -qx "\.SH \"\?$section\"\?" || fail "$file has no $section"
  done
  report=$(zcat "$file" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1) || fail "groff on $file: $report"
  [ -z "$report" ] || fail "groff on $file: $report"
done

# One line per configured id, each handing the device to the user at the seat, none to everyone.
rules=$root/usr/lib/udev/rules.d/70-halvoran.rules
IFS=', ' read -r -a ids <<< "$usb_ids"
[ "$(grep -vc '^#' "$rules")" -eq "${#ids[@]}" ] || fail "not one rule per USB id: $(cat "$rules")"
for id in "${ids[@]}"; do
  id=${id,,}
  line="SUBSYSTEM==\"usb\", ATTR{idVendor}==\"${id%%:*}\", ATTR{idProduct}==\"${id##*:}\", TAG+=\"uaccess\""
  grep -qxF "$line" "$rules" || fail "no rule for $id in: $(cat "$rules")"
  grep -qF "<modalias>usb:v${id%%:*}p${id##*:}d*</modalias>" <<< "$(sed 's/[0-9A-F]\{4\}/\L&/g' "$metainfo")" ||
    fail "the metainfo does not offer the program for $id"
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
# The manual page tells of every variable --help lists.
manual=$(zcat "$root/usr/$mandir/man1/HalvoranUpdater.1.gz")
for variable in $("$root/usr/$bindir/HalvoranUpdater" --help | grep -oE '\b(HALVORAN|XDG)_[A-Z_]+' | sort -u); do
  grep -q "^\.B.* $variable\b" <<< "$manual" || fail "the manual page of HalvoranUpdater does not describe $variable"
done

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
