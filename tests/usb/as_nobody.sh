#!/bin/sh
# Runs one test of a binary as the user nobody, where file permissions apply; 77 when not root.
# Passes only if the test ran and passed, not when it skipped itself. The binary, its libraries
# and the wrapper run from copies in a folder nobody may enter: the build tree may lie in a
# folder only root may enter.
[ "$(id -u)" -eq 0 ] || exit 77
binary=$1 filter=$2
here=$(mktemp -d)
trap 'rm -rf "$here"' EXIT
chmod 755 "$here"
cp "$binary" "$(dirname "$0")/under_umockdev.sh" "$here"/
cp "$(dirname "$binary")"/*.so "$here"/ 2>/dev/null
# So does a ThreadSanitizer suppressions file.
supp=$(printf '%s' "${TSAN_OPTIONS:-}" | sed -n 's/.*suppressions=\([^:]*\).*/\1/p')
if [ -n "$supp" ]; then
  cp "$supp" "$here/tsan.supp"
  TSAN_OPTIONS=$(printf '%s' "$TSAN_OPTIONS" | sed "s|suppressions=[^:]*|suppressions=$here/tsan.supp|")
  export TSAN_OPTIONS
fi
out=$(cd /tmp && setpriv --reuid=65534 --regid=65534 --clear-groups \
  "$here/under_umockdev.sh" "$here/$(basename "$binary")" --gtest_filter="$filter" 2>&1)
rc=$?
printf '%s\n' "$out"
[ $rc -eq 0 ] && printf '%s\n' "$out" | grep -q '^\[       OK \]'
