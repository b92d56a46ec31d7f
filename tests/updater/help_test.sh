#!/bin/sh
# --help prints, with status 0, every option and every variable of README's table under
# "Running the program", so that the two cannot drift apart.
# Usage: help_test.sh README PROGRAM... (the program's command, a runner such as wine first)
set -eu
readme=$1
shift
fail() {
    echo "help_test: $*" >&2
    exit 1
}
help=$("$@" --help) || fail "--help did not end with status 0"
help=$(printf '%s\n' "$help" | tr -d '\r')
# The backquotes are README's code marks, not the shell's.
# shellcheck disable=SC2016
variables=$(sed -n '/^## Running the program/,/^## /p' "$readme" | grep '^| `' |
    grep -o '`[A-Z][A-Z0-9_]*`' | tr -d '`' | sort -u)
[ -n "$variables" ] || fail "no variables found in $readme"
for name in --verbose --version --help $variables; do
    printf '%s\n' "$help" | grep -q -e "$name" || fail "--help does not name $name"
done
