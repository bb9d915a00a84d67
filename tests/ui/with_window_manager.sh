#!/bin/sh
# Runs a command on the X display at hand (xvfb-run gives one) with openbox managing its
# windows, as on a desktop; without openbox the command runs without a window manager.
# The command's exit status is this script's.
wm=""
if command -v openbox >/dev/null 2>&1; then
  openbox >/dev/null 2>&1 &
  wm=$!
fi
"$@"
status=$?
if [ -n "$wm" ]; then
  kill "$wm" 2>/dev/null
  wait "$wm" 2>/dev/null
fi
exit $status
