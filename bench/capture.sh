#!/usr/bin/env bash
# CPU time of a real-time capture at 44.1 kHz 16-bit stereo through TAudioIn into a discarding
# reader, as a fraction of one core, beside arecord recording the same source at the same time.
# The source is a PulseAudio server started here (a 1 kHz tone into a null sink, recorded from its
# monitor through ALSA "default"). Without pulseaudio or arecord: the virtual tone device alone.
# $1: the build folder. $2: seconds to record (default 60).
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-60}
bench=$build/bench/capture_bench
work=$(mktemp -d "$build/capture-bench.XXXXXX")
server=""
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

timed() { # output-file command...: user + system seconds and wall seconds of one command
    local out=$1
    shift
    /usr/bin/time -f "%U %S %e" -o "$out" "$@"
}
report() { # name time-file [extra]
    read -r user system wall < "$2"
    awk -v n="$1" -v u="$user" -v s="$system" -v w="$wall" -v x="${3:-}" 'BEGIN {
        printf "%-9s cpu %.2f s over %.1f s: %.2f%% of a core %s\n", n, u + s, w, 100 * (u + s) / w, x }'
}
fraction() { read -r user system wall < "$1"; awk -v u="$user" -v s="$system" -v w="$wall" 'BEGIN { print (u + s) / w }'; }

if command -v pulseaudio >/dev/null && command -v arecord >/dev/null; then
    mkdir -m 700 "$work/run"
    HOME=$work XDG_RUNTIME_DIR=$work/run PULSE_RUNTIME_PATH=$work/run/pulse \
        PULSE_STATE_PATH=$work/state \
        pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
        --log-target="file:$work/pulse.log" \
        -L "module-native-protocol-unix auth-anonymous=1 socket=$work/native" \
        -L "module-null-sink sink_name=nullsink rate=44100" \
        -L "module-sine sink=nullsink frequency=1000" </dev/null &
    server=$!
    for _ in $(seq 200); do
        [ -S "$work/native" ] && break
        sleep 0.05
    done
    export PULSE_SERVER=unix:$work/native HOME=$work XDG_RUNTIME_DIR=$work/run
    unset ZS_VIRTUAL_CAPTURE
    # The server's first capture can take a moment to start; neither side should pay for it.
    arecord -q -D default -f S16_LE -r 44100 -c 2 -d 1 /dev/null
    echo "capture of $seconds s at 44.1 kHz 16-bit stereo from ALSA default (PulseAudio test server), both at once"
    timed "$work/ours.time" "$bench" "$seconds" default > "$work/ours.out" &
    ours=$!
    timed "$work/arecord.time" arecord -q -D default -f S16_LE -r 44100 -c 2 -d "$seconds" /dev/null &
    peer=$!
    wait "$ours"
    wait "$peer"
    report TAudioIn "$work/ours.time" "($(grep -o 'lost_frames=[0-9]*' "$work/ours.out"))"
    report arecord "$work/arecord.time"
    awk -v a="$(fraction "$work/ours.time")" -v b="$(fraction "$work/arecord.time")" 'BEGIN {
        if (b > 0) printf "ratio TAudioIn / arecord: %.2f\n", a / b; else print "ratio: arecord used no measurable CPU" }'
else
    echo "capture of $seconds s at 44.1 kHz 16-bit stereo from the virtual tone device (no pulseaudio/arecord: no peer)"
    ZS_VIRTUAL_CAPTURE=tone timed "$work/ours.time" "$bench" "$seconds" tone > "$work/ours.out"
    report TAudioIn "$work/ours.time" "($(grep -o 'lost_frames=[0-9]*' "$work/ours.out"))"
fi
