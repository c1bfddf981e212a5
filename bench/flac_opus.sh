#!/usr/bin/env bash
# The FLAC and Opus writers against the flac and opusenc programs on the same 600 s 44.1 kHz
# 16-bit stereo WAV: FLAC level 5 beside flac -5, Opus 96 kbit/s VBR beside opusenc --bitrate 96.
# Wall time, CPU time, peak memory and file size of each, alternating runs, medians.
# $1: the build folder.
set -euo pipefail
build=$(cd "$1" && pwd)
bench=$build/bench/encoded_bench
runs=${ZS_BENCH_RUNS:-3}
for tool in flac opusenc sox; do
    if ! command -v "$tool" >/dev/null; then
        echo "flac_opus: $tool is missing; no comparison made"
        exit 0
    fi
done
work=$(mktemp -d "$build/flac-opus-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Pink noise under a tone: the encoders work as hard as on music, unlike on a pure tone.
sox -n -r 44100 -b 16 -c 2 "$work/in.wav" synth 600 pinknoise synth 600 sine mix 440 vol 0.5

measure() { # label command... → "seconds kilobytes cpu-seconds" appended to $work/<label>
    local label=$1
    shift
    /usr/bin/time -f "%e %M %U %S" -o "$work/time" "$@"
    cat "$work/time" >>"$work/$label"
}

for _ in $(seq "$runs"); do
    measure ours_flac "$bench" flac "$work/in.wav" "$work/ours.flac"
    measure peer_flac flac -5 -s -f -o "$work/peer.flac" "$work/in.wav"
    measure ours_opus "$bench" opus "$work/in.wav" "$work/ours.opus"
    measure peer_opus opusenc --quiet --bitrate 96 "$work/in.wav" "$work/peer.opus"
done

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for label in ours_flac peer_flac ours_opus peer_opus; do
    read -r "${label}_s" < <(awk '{ print $1 }' "$work/$label" | median)
    read -r "${label}_kb" < <(awk '{ print $2 }' "$work/$label" | median)
    read -r "${label}_cpu" < <(awk '{ print $3 + $4 }' "$work/$label" | median)
done

# The files must be sound before their times mean anything.
flac -t -s "$work/ours.flac"
for f in ours.flac peer.flac ours.opus peer.opus; do
    ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,channels \
        -show_entries format=duration -of default=nw=1:nk=1 "$work/$f" | paste -sd, |
        sed "s/^/$f (codec, channels, seconds): /"
done
size() { stat -c %s "$work/$1"; }

printf 'runs: %s (medians)\n' "$runs"
printf '%-34s %8s s wall %8s s cpu %8s KiB peak %10s bytes\n' \
    "pipeline (TFlacOut, level 5)" "$ours_flac_s" "$ours_flac_cpu" "$ours_flac_kb" "$(size ours.flac)" \
    "flac -5" "$peer_flac_s" "$peer_flac_cpu" "$peer_flac_kb" "$(size peer.flac)" \
    "pipeline (TOpusOut, 96 kbit/s)" "$ours_opus_s" "$ours_opus_cpu" "$ours_opus_kb" "$(size ours.opus)" \
    "opusenc --bitrate 96" "$peer_opus_s" "$peer_opus_cpu" "$peer_opus_kb" "$(size peer.opus)"
awk -v fs="$ours_flac_s" -v fp="$peer_flac_s" -v fc="$ours_flac_cpu" -v fq="$peer_flac_cpu" \
    -v fm="$ours_flac_kb" -v fn="$peer_flac_kb" -v fz="$(size ours.flac)" -v fy="$(size peer.flac)" \
    -v os="$ours_opus_s" -v op="$peer_opus_s" -v oc="$ours_opus_cpu" -v oq="$peer_opus_cpu" \
    -v om="$ours_opus_kb" -v on="$peer_opus_kb" -v oz="$(size ours.opus)" -v oy="$(size peer.opus)" 'BEGIN {
    printf "FLAC wall time ratio vs flac -5:           %.3fx (target <= 1.0x)\n", fs / fp
    printf "FLAC cpu time ratio vs flac -5:            %.3fx\n", fc / fq
    printf "FLAC peak memory ratio vs flac -5:         %.3fx\n", fm / fn
    printf "FLAC file size ratio vs flac -5:           %.3fx\n", fz / fy
    printf "Opus wall time ratio vs opusenc:           %.3fx (target <= 1.0x)\n", os / op
    printf "Opus cpu time ratio vs opusenc:            %.3fx\n", oc / oq
    printf "Opus peak memory ratio vs opusenc:         %.3fx\n", om / on
    printf "Opus file size ratio vs opusenc:           %.3fx\n", oz / oy
}'
