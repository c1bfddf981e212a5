#!/usr/bin/env bash
# The recorder window on a private accessibility bus under an X server of its own, walked by
# a11y_probe.py as a screen reader would. Usage: a11y_bus_test.sh HOST_PROGRAM PROBE SCRATCH_DIR
set -euo pipefail
host=$1 probe=$2 scratch=$3

rm -rf "$scratch"
mkdir -p "$scratch/home" "$scratch/config" "$scratch/take"
mkdir -p -m 700 "$scratch/run"
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/config XDG_RUNTIME_DIR=$scratch/run
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS

# Five seconds of 1 kHz at half scale (-6 dBFS); the device goes silent after the file's end.
sox -n -r 44100 -b 16 -c 1 "$scratch/tone.wav" synth 5 sine 1000 vol 0.5
export ZS_VIRTUAL_CAPTURE="file:path=$scratch/tone.wav"

exec 3< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>"$scratch/xvfb.log" & echo "pid $!")
read -r _ xvfb <&3
display=
while [ -z "$display" ] && read -r -t 30 line <&3; do
    display=$line
done
cleanup() { kill "$xvfb" 2>/dev/null || true; }
trap cleanup EXIT
[ -n "$display" ] || { echo "Xvfb did not start"; cat "$scratch/xvfb.log"; exit 1; }
export DISPLAY=:$display

# The session bus lives as long as the command it runs; the bus launcher starts the
# accessibility bus, and the registry is started by D-Bus when the window first calls it.
dbus-run-session -- bash -c '
    /usr/libexec/at-spi-bus-launcher --launch-immediately 2>"$0/launcher.log" &
    launcher=$!
    "$1" "$0/take" >"$0/host.log" 2>&1 &
    window=$!
    status=0
    /usr/bin/python3 "$2" || status=$?
    kill "$window" "$launcher" 2>/dev/null
    wait "$window" "$launcher" 2>/dev/null
    if [ "$status" -ne 0 ]; then
        echo "--- window log"; cat "$0/host.log"
    fi
    exit "$status"
' "$scratch" "$host" "$probe"
