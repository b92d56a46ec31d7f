#!/bin/sh
# Runs a Windows program of the front's tests under Wine with a display. Run ctest inside one
# xvfb-run: the Wine desktop, and with it the shell's notification area, lives on the display
# of the first program of the prefix, so the tray's tests need every program on that one.
# Without a display, a program gets a virtual one of its own, which serves all but the tray.
if [ -n "$DISPLAY" ]; then
  exec wine "$@"
fi
exec xvfb-run -a -s "-screen 0 1024x768x24" wine "$@"
