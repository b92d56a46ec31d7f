#!/bin/sh
# tethra.dll's export table holds the seven exports, by their plain names, and nothing else.
set -eu
expected="DeviceChangeNotification
GetLastSuccessBuffer
OpenDevice
SendDeviceMessage
SendGeneralMessage
SetCodeSize
SetFileSize"
actual=$("${OBJDUMP:-x86_64-w64-mingw32-objdump}" -p "$1" |
    sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort)
if [ "$actual" != "$expected" ]; then
    echo "exports of $1:"; echo "$actual"
    exit 1
fi
