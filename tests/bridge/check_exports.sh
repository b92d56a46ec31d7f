#!/bin/sh
# The library's dynamic symbol table holds the seven exports and nothing else of its own.
set -eu
expected="DeviceChangeNotification
GetLastSuccessBuffer
OpenDevice
SendDeviceMessage
SendGeneralMessage
SetCodeSize
SetFileSize"
actual=$(nm -D --defined-only "$1" | awk '{print $NF}' | sort)
if [ "$actual" != "$expected" ]; then
    echo "defined dynamic symbols of $1:"; echo "$actual"
    exit 1
fi
nm -D --defined-only "$1" | awk '$2 != "T" { bad = 1 } END { exit bad }' || { echo "an export is not a function"; exit 1; }
