#!/bin/sh
# Runs a command under an X server of its own. Xvfb picks a free display number itself
# (-displayfd), so any number of these can start at once without racing for a display; it
# does not reset when its last client leaves, so tests may connect and disconnect freely.
set -u
folder=$(mktemp -d)
Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp -noreset 9>"$folder/display" 2>"$folder/log" &
server=$!
tries=0
while [ ! -s "$folder/display" ]; do
  tries=$((tries + 1))
  # A ceiling only a server that hangs reaches (two minutes); a loaded machine starts it later.
  if [ $tries -gt 4800 ] || ! kill -0 $server 2>/dev/null; then
    echo "with-xvfb: the X server did not start" >&2
    cat "$folder/log" >&2
    rm -rf "$folder"
    exit 1
  fi
  sleep 0.025
done
DISPLAY=":$(head -n 1 "$folder/display")"
export DISPLAY
"$@"
status=$?
# The server gets ten seconds to end on SIGTERM, then SIGKILL: a server stuck on its way out
# must not hold the command's result.
kill $server 2>/dev/null
tries=0
while kill -0 $server 2>/dev/null && [ $tries -lt 400 ]; do
  tries=$((tries + 1))
  sleep 0.025
done
if kill -0 $server 2>/dev/null; then
  echo "with-xvfb: the X server did not end on SIGTERM; killed" >&2
  kill -9 $server 2>/dev/null
fi
wait $server 2>/dev/null
rm -rf "$folder"
exit $status
