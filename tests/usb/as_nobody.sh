#!/bin/sh
# Runs one test of a binary as the user nobody, where file permissions apply; 77 when not root.
# Passes only if the test ran and passed, not when it skipped itself.
[ "$(id -u)" -eq 0 ] || exit 77
binary=$1 filter=$2
out=$(cd /tmp && setpriv --reuid=65534 --regid=65534 --clear-groups \
  "$(dirname "$0")/under_umockdev.sh" "$binary" --gtest_filter="$filter" 2>&1)
rc=$?
printf '%s\n' "$out"
[ $rc -eq 0 ] && printf '%s\n' "$out" | grep -q '^\[       OK \]'
