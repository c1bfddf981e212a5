#!/usr/bin/env bash
# Two inputs in one recording: an hour of two virtual tones 500 ppm apart through TDualInput
# (apart), as fast as the devices keep up, beside one tone through TAudioIn for the same hour.
# Reports the alignment of the two tones at the end, the frames each device lost, and the CPU
# time per hour of sound of the two-input recording as a ratio to the single-input one.
# $1: the build folder. $2: speed factor of the virtual devices (default 30; more loses frames
# on a busy two-core machine). $3: seconds of sound (default 3600).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
bench_setup dual "$1"
speed=${2:-30}
seconds=${3:-3600}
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
