#!/usr/bin/env bash
# Builds the Debian package into a scratch folder and checks what it holds and what it declares.
#
# package_test.sh BUILD_DIR BINDIR LIBDIR DATADIR SYSCONFDIR DEBIAN_VERSION
set -euo pipefail
build=$1 bindir=$2 libdir=$3 datadir=$4 sysconfdir=$5 version=$6

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" > "$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
packages=("$work"/*.deb)
[ ${#packages[@]} -eq 1 ] || fail "not one package: ${packages[*]}"
[ -f "${packages[0]}" ] || fail "not one package: ${packages[*]}"
package=${packages[0]}
[ "$(basename "$package")" = "halvoran-updater_${version}_$(dpkg --print-architecture).deb" ] ||
  fail "package file name $(basename "$package")"

# Private libraries in a folder of the package's own under the architecture's library folder.
[ "$libdir" = "lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/halvoran-updater" ] ||
  fail "the libraries go to /usr/$libdir"

case $sysconfdir in /*) etc=$sysconfdir ;; *) etc=/$sysconfdir ;; esac
dpkg-deb -c "$package" | awk '{ print $6 }' | sed 's/^\.//' > "$work/contents"
for file in \
  "/usr/$bindir/HalvoranUpdater" "/usr/$bindir/tethra-cli" \
  "/usr/$libdir/libtethra.so" "/usr/$libdir/libhalvoran-platform.so" "/usr/$libdir/libhalvoran-http.so" \
  "/usr/$datadir/halvoran/registry.reg" "/usr/lib/udev/rules.d/70-halvoran.rules" \
  "/usr/$datadir/applications/halvoran-updater.desktop" "$etc/xdg/autostart/halvoran-updater.desktop" \
  "/usr/$datadir/icons/hicolor/32x32/apps/halvoran-updater.png" \
  "/usr/$datadir/doc/halvoran-updater/copyright" "/usr/$datadir/doc/halvoran-updater/changelog.Debian.gz" \
  "/usr/$datadir/lintian/overrides/halvoran-updater"; do
  grep -qxF "$file" "$work/contents" || fail "$file is not in the package: $(cat "$work/contents")"
done
if grep -E 'unitsim|updateserver' "$work/contents"; then fail "a developer tool is in the package"; fi

[ "$(dpkg-deb -I "$package" conffiles)" = "$etc/xdg/autostart/halvoran-updater.desktop" ] ||
  fail "the autostart entry is not a configuration file"

field() { dpkg-deb -f "$package" "$1"; }
[ "$(field Package)" = halvoran-updater ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[ "$(field Maintainer)" = "Brelloway Ltd <support@brelloway.example>" ] || fail "Maintainer: $(field Maintainer)"
# The dependencies are read off the binaries: Qt and curl must be among them, the project's own
# libraries, which the package itself holds, must not.
depends=$(field Depends)
for needed in libqt6widgets6 libcurl4 libc6; do
  [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
[[ $depends != *halvoran* && $depends != *tethra* ]] || fail "Depends names the package's own libraries: $depends"
[ "$(field Recommends)" = xdg-utils ] || fail "Recommends: $(field Recommends)"
# The libraries are private to the program, found through its run path: the loader's cache
# has nothing to learn of them.
if dpkg-deb -I "$package" triggers 2>/dev/null | grep -q ldconfig; then fail "the package triggers ldconfig"; fi

# What Debian's package checker reports, beyond the package's own overrides, each of which says
# why; info tags are advice.
command -v lintian > /dev/null || fail "lintian is not installed (Debian package lintian)"
status=0
lintian --fail-on error,warning "$package" > "$work/lintian" 2>&1 || status=$?
# lintian says this to root on every run.
report=$(grep -v '^running with root privileges is not recommended!$' "$work/lintian" || true)
if [ "$status" -ne 0 ] || [ -n "$report" ]; then fail "lintian (status $status): $report"; fi
echo "$(basename "$package"): Depends: $depends"

# Hardened as a Debian package's build makes it, wherever dpkg-buildflags is there to say how:
# relocations read-only and bound at start-up, programs position-independent, fortified calls.
if command -v dpkg-buildflags > /dev/null; then
  grep -q -- '-D_FORTIFY_SOURCE=' "$build/compile_commands.json" || fail "the build is not fortified"
  dpkg-deb -x "$package" "$work/root"
  for binary in "/usr/$bindir/HalvoranUpdater" "/usr/$bindir/tethra-cli" \
                "/usr/$libdir/libtethra.so" "/usr/$libdir/libhalvoran-platform.so" \
                "/usr/$libdir/libhalvoran-http.so"; do
    # A folder of another prefix would be looked in by a /usr installation: a /usr/local that
    # the staff group may write to, say.
    if strings "$work/root$binary" | grep -F /usr/local; then fail "$binary names /usr/local"; fi
    dynamic=$(readelf -d "$work/root$binary")
    grep -q 'GNU_RELRO' <(readelf -lW "$work/root$binary") || fail "$binary has no read-only relocations"
    grep -Eq '\(FLAGS\).*\bBIND_NOW\b|\(BIND_NOW\)' <<<"$dynamic" || fail "$binary does not bind at start-up: $dynamic"
    case $binary in
      */$bindir/*) grep -Eq '\(FLAGS_1\).*\bNOW\b.*\bPIE\b' <<<"$dynamic" ||
        fail "$binary is not a position-independent program bound now: $dynamic" ;;
    esac
  done
fi
