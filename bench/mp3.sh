#!/usr/bin/env bash
# The MP3 writer against the lame program on the same 600 s 44.1 kHz 16-bit stereo WAV, mode mono,
# 128 kbit/s: wall time and peak memory of both, alternating runs, medians. $1: the build folder.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
bench_setup mp3 "$1"
bench=$build/bench/mp3_bench
runs=${ZS_BENCH_RUNS:-3}
make_test_input "$work/in.wav"

for _ in $(seq "$runs"); do
    measure ours "$bench" "$work/in.wav" "$work/ours.mp3"
    measure lame lame --quiet -b 128 -m m "$work/in.wav" "$work/lame.mp3"
    measure lame_q5 lame --quiet -b 128 -m m -q 5 "$work/in.wav" "$work/lame_q5.mp3"
done

for label in ours lame lame_q5; do
    read -r "${label}_s" < <(awk '{ print $1 }' "$work/$label" | median)
    read -r "${label}_kb" < <(awk '{ print $2 }' "$work/$label" | median)
    read -r "${label}_cpu" < <(awk '{ print $3 + $4 }' "$work/$label" | median)
done

# The files must be sound before their times mean anything.
for f in ours lame; do
    ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,channels,sample_rate \
        -show_entries format=duration -of default=nw=1:nk=1 "$work/$f.mp3" | paste -sd, |
        sed "s/^/$f.mp3 (codec, rate, channels, seconds): /"
done

printf 'runs: %s (medians)\n' "$runs"
printf '%-32s %8s s wall %8s s cpu %8s KiB peak\n' \
    "pipeline (TMP3Out, quality 5)" "$ours_s" "$ours_cpu" "$ours_kb" \
    "lame --quiet -b 128 -m m" "$lame_s" "$lame_cpu" "$lame_kb" \
    "lame --quiet -b 128 -m m -q 5" "$lame_q5_s" "$lame_q5_cpu" "$lame_q5_kb"
awk -v a="$ours_s" -v b="$lame_s" -v c="$lame_q5_s" -v ca="$ours_cpu" -v cc="$lame_q5_cpu" \
    -v ma="$ours_kb" -v mb="$lame_kb" 'BEGIN {
    printf "wall time ratio vs lame:        %.3fx (target <= 1.05x)\n", a / b
    printf "wall time ratio vs lame -q 5:   %.3fx (same quality setting)\n", a / c
    printf "cpu time ratio vs lame -q 5:    %.3fx\n", ca / cc
    printf "peak memory ratio vs lame:      %.3fx\n", ma / mb
}'
