#!/bin/sh
# Runs a test binary with umockdev's preload, which must come before the sanitizer runtimes.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
export ASAN_OPTIONS
exec umockdev-wrapper "$@"
