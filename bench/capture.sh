#!/usr/bin/env bash
# CPU time of a real-time capture at 44.1 kHz 16-bit stereo through TAudioIn into a discarding
# reader (the level meter's probe measures every buffer, as in the window), as a fraction of one
# core, beside arecord recording the same source at the same time. The source is a PulseAudio
# server started here (a 1 kHz tone into a null sink, recorded from its monitor). Both of our
# backends are measured, each in its own run beside arecord:
#   - the sound-server backend (libpulse), as the program uses it when a server runs;
#   - the ALSA backend, reaching the same server through ALSA's pulse plugin (a PCM defined here),
#     as the program does on a machine where libpulse finds no server.
# parecord, the server's own recorder, runs beside the first as a second peer when installed.
# Without pulseaudio or arecord: the virtual tone device alone.
# $1: the build folder. $2: seconds to record (default 60).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
bench_setup capture "$1"
seconds=${2:-60}
bench=$build/bench/capture_bench

timed() { # output-file command...: user + system seconds, wall seconds and wake-ups of one command
    # bash's `times` reports the children's CPU to the millisecond (/usr/bin/time to 10 ms, too
    # coarse for a capture that costs well under 1% of a core). Wake-ups: the voluntary context
    # switches of the process, all its threads, as /usr/bin/time counts them.
    local out=$1
    shift
    (
        start=$EPOCHREALTIME
        /usr/bin/time -f %w -o "$out.wakes" "$@" || true
        end=$EPOCHREALTIME
        times > "$out.times" # in this shell: a pipe would run it in a child without children
        awk -v s="$start" -v e="$end" -v k="$(tail -n 1 "$out.wakes")" 'NR == 2 {
            split($1, u, /[ms]/); split($2, y, /[ms]/)
            printf "%.3f %.3f %.3f %d\n", u[1] * 60 + u[2], y[1] * 60 + y[2], e - s, k }' \
            "$out.times" > "$out"
    )
}
report() { # name time-file [extra]
    read -r user system wall wakes < "$2"
    awk -v n="$1" -v u="$user" -v s="$system" -v w="$wall" -v k="$wakes" -v x="${3:-}" 'BEGIN {
        printf "%-22s cpu %.3f s over %.1f s: %.3f%% of a core, %5.1f wake-ups/s %s\n", n, u + s, w,
            100 * (u + s) / w, k / w, x }'
}
fraction() { read -r user system wall _ < "$1"; awk -v u="$user" -v s="$system" -v w="$wall" 'BEGIN { print (u + s) / w }'; }
ratio() { # label ours-time-file peer-time-file
    awk -v l="$1" -v a="$(fraction "$2")" -v b="$(fraction "$3")" 'BEGIN {
        if (b > 0) printf "ratio %s: %.2f\n", l, a / b; else print "ratio " l ": the peer used no measurable CPU" }'
}
lost() { grep -o 'lost_frames=[0-9]*' "$1" || echo "failed: $(cat "$1")"; }

if command -v pulseaudio >/dev/null && command -v arecord >/dev/null; then
    start_test_server "$work"
    # The server through ALSA for the second run, on a PCM of our own naming the server, so that
    # libpulse itself (PULSE_SERVER pointing nowhere) finds none and the ALSA backend is used.
    cat > "$work/alsa.conf" <<CONF
pcm.zs_bench_pulse {
    type pulse
    server "unix:$work/native"
    device "nullsink.monitor"
    hint { show on description "Benchmark: the test server through ALSA" }
}
CONF
    # The server's first capture can take a moment to start; neither side should pay for it.
    arecord -q -D pulse -f S16_LE -r 44100 -c 2 -d 1 /dev/null
    echo "capture of $seconds s at 44.1 kHz 16-bit stereo from the monitor of a PulseAudio test server, at the same time as arecord"

    echo "-- sound-server backend (libpulse)"
    timed "$work/ours.time" "$bench" "$seconds" nullsink.monitor > "$work/ours.out" 2>&1 &
    ours=$!
    timed "$work/arecord.time" arecord -q -D pulse -f S16_LE -r 44100 -c 2 -d "$seconds" /dev/null &
    peer=$!
    parec=""
    if command -v parecord >/dev/null; then
        timed "$work/parecord.time" timeout -s INT "$seconds" parecord --raw --format=s16le \
            --rate=44100 --channels=2 --device=nullsink.monitor > /dev/null &
        parec=$!
    fi
    wait "$ours"
    wait "$peer"
    [ -z "$parec" ] || wait "$parec" || true
    report "TAudioIn (libpulse)" "$work/ours.time" "($(lost "$work/ours.out"))"
    report "arecord -D pulse" "$work/arecord.time"
    [ -z "$parec" ] || report "parecord" "$work/parecord.time"
    ratio "TAudioIn (libpulse) / arecord" "$work/ours.time" "$work/arecord.time"
    [ -z "$parec" ] || ratio "TAudioIn (libpulse) / parecord" "$work/ours.time" "$work/parecord.time"

    echo "-- ALSA backend (through ALSA's pulse plugin)"
    PULSE_SERVER=unix:$work/nowhere ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:$work/alsa.conf \
        timed "$work/alsa.time" "$bench" "$seconds" zs_bench_pulse > "$work/alsa.out" 2>&1 &
    ours=$!
    timed "$work/arecord2.time" arecord -q -D pulse -f S16_LE -r 44100 -c 2 -d "$seconds" /dev/null &
    peer=$!
    wait "$ours"
    wait "$peer"
    report "TAudioIn (ALSA)" "$work/alsa.time" "($(lost "$work/alsa.out"))"
    report "arecord -D pulse" "$work/arecord2.time"
    ratio "TAudioIn (ALSA) / arecord" "$work/alsa.time" "$work/arecord2.time"
else
    echo "capture of $seconds s at 44.1 kHz 16-bit stereo from the virtual tone device (no pulseaudio/arecord: no peer)"
    ZS_VIRTUAL_CAPTURE=tone timed "$work/ours.time" "$bench" "$seconds" tone > "$work/ours.out"
    report TAudioIn "$work/ours.time" "($(lost "$work/ours.out"))"
fi
