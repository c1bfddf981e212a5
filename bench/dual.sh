#!/usr/bin/env bash
# Two inputs in one recording: an hour of two virtual tones 500 ppm apart through TDualInput
# (apart), as fast as the devices keep up, beside one tone through TAudioIn for the same hour.
# Reports the alignment of the two tones at the end, the frames each device lost, and the CPU
# time per hour of sound of the two-input recording as a ratio to the single-input one.
# Then, on a PulseAudio server started here with two sources (the monitor of a null sink playing
# a 1 kHz tone, and a 660 Hz sine source), zeltosonaro-rec mixing both into a WAV file beside
# ffmpeg doing the same with amix, at the same time for the same real-time seconds: the CPU time
# of each, and ours as a ratio to ffmpeg's (target: at most 0.5).
# $1: the build folder. $2: speed factor of the virtual devices (default 30; more loses frames
# on a busy two-core machine). $3: seconds of sound (default 3600). $4: seconds of the real-time
# comparison with ffmpeg (default 60).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
bench_setup dual "$1"
speed=${2:-30}
seconds=${3:-3600}
live=${4:-60}
bench=$build/bench/dual_bench

"$bench" dual "$seconds" "$speed" 500 > "$work/dual"
"$bench" single "$seconds" "$speed" 500 > "$work/single"
field() { grep -o "$1=[-0-9.]*" "$2" | cut -d= -f2; }
echo "two inputs:  $(cat "$work/dual")"
echo "one input:   $(cat "$work/single")"
awk -v d="$(field cpu_seconds "$work/dual")" -v s="$(field cpu_seconds "$work/single")" \
    -v h="$seconds" 'BEGIN {
    printf "cpu per hour of sound: two inputs %.1f s, one input %.1f s\n", d * 3600 / h, s * 3600 / h
    if (s > 0) printf "ratio two inputs / one input: %.2f\n", d / s }'
echo "alignment at the end: $(field lag_ms "$work/dual") ms (target: under 1 ms)"
echo "first input's frames lost by the device: $(field lost_first "$work/dual") (target: 0)"

if ! command -v pulseaudio >/dev/null || ! command -v ffmpeg >/dev/null; then
    echo "no pulseaudio or ffmpeg: no comparison with ffmpeg amix"
    exit 0
fi
start_test_server "$work"
pactl load-module module-sine-source source_name=sine660 rate=44100 frequency=660 >/dev/null
# The server's first capture can take a moment to start; neither side should pay for it.
timeout 5 parecord --device=sine660 --raw >/dev/null 2>&1 || true
cpu() { # time-file → user + system seconds
    awk '{ print $1 + $2 }' "$1"
}
echo "two sound-server sources mixed into a 44.1 kHz 16-bit stereo WAV for $live s, at the same time:"
/usr/bin/time -f "%U %S %e" -o "$work/ours.time" "$build/cli/zeltosonaro-rec" -q \
    -D nullsink.monitor -D sine660 -d "$live" "$work/ours.wav" &
ours=$!
/usr/bin/time -f "%U %S %e" -o "$work/ffmpeg.time" ffmpeg -nostdin -v error -y \
    -f pulse -sample_rate 44100 -channels 2 -i nullsink.monitor \
    -f pulse -sample_rate 44100 -channels 2 -i sine660 \
    -filter_complex amix=inputs=2 -t "$live" -c:a pcm_s16le "$work/ffmpeg.wav" &
peer=$!
wait "$ours" || echo "zeltosonaro-rec failed"
wait "$peer" || echo "ffmpeg failed"
echo "zeltosonaro-rec -D A -D B:  cpu $(cpu "$work/ours.time") s"
echo "ffmpeg amix:                cpu $(cpu "$work/ffmpeg.time") s"
awk -v a="$(cpu "$work/ours.time")" -v b="$(cpu "$work/ffmpeg.time")" 'BEGIN {
    if (b > 0) printf "ratio zeltosonaro-rec / ffmpeg amix: %.2f (target: at most 0.5)\n", a / b
    else print "ffmpeg used no measurable CPU" }'
