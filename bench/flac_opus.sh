#!/usr/bin/env bash
# The FLAC and Opus writers against the flac and opusenc programs on the same 600 s 44.1 kHz
# 16-bit stereo WAV: FLAC level 5 beside flac -5, Opus 96 kbit/s VBR beside opusenc --bitrate 96.
# Wall time, CPU time, peak memory and file size of each, alternating runs, medians. Then the
# Opus file sizes beside opusenc's at the same asked rate, 64 and 96 kbit/s, on 60 s each of
# speech (espeak-ng), music (plucked two-voice phrases with reverb, made by sox) and pink noise.
# $1: the build folder.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
bench_setup flac-opus "$1"
bench=$build/bench/encoded_bench
runs=${ZS_BENCH_RUNS:-3}
for tool in flac opusenc sox; do
    if ! command -v "$tool" >/dev/null; then
        echo "flac_opus: $tool is missing; no comparison made"
        exit 0
    fi
done
make_test_input "$work/in.wav"

for _ in $(seq "$runs"); do
    measure ours_flac "$bench" flac "$work/in.wav" "$work/ours.flac"
    measure peer_flac flac -5 -s -f -o "$work/peer.flac" "$work/in.wav"
    measure ours_opus "$bench" opus "$work/in.wav" "$work/ours.opus"
    measure peer_opus opusenc --quiet --bitrate 96 "$work/in.wav" "$work/peer.opus"
done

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

# Sizes on three kinds of sound. VBR sizes follow the sound, so one input says little.
make_speech() { # file
    local i
    for i in $(seq 8); do
        echo "The recorder keeps every second of sound, even when the power fails. Numbers" \
            "follow: one hundred and twenty three, four thousand five hundred and sixty."
    done > "$work/speech.txt"
    espeak-ng -w "$work/speech22.wav" -f "$work/speech.txt"
    sox "$work/speech22.wav" -r 44100 -b 16 -c 2 "$1" trim 0 60
}
make_music() { # file: phrases of a bass and a melody voice, blended across the channels
    local n i=0 parts=()
    for n in 0 4 7 12 9 5 2 7 11 4 0 -3 5 9 7 2; do
        i=$((i + 1))
        sox -q -n -r 44100 -b 16 -c 2 "$work/note$i.wav" synth 0.375 pluck %$((n - 24)) \
            pluck %$n fade 0 0.375 0.05 remix 1v0.6,2v0.4 2v0.6,1v0.4
        parts+=("$work/note$i.wav")
    done
    sox "${parts[@]}" "$work/phrase.wav"
    sox "$work/phrase.wav" "$1" repeat 9 vol 0.7 reverb 40 trim 0 60
}
make_noise() { sox -n -r 44100 -b 16 -c 2 "$1" synth 60 pinknoise vol 0.5; }

kinds=(music noise)
if command -v espeak-ng >/dev/null; then
    kinds=(speech music noise)
else
    echo "flac_opus: espeak-ng is missing; no speech row"
fi
printf '\n%-8s %7s %12s %14s %14s\n' "60 s of" kbit/s "ours bytes" "opusenc bytes" "ours/opusenc"
for kind in "${kinds[@]}"; do
    "make_$kind" "$work/$kind.wav"
    for kbps in 64 96; do
        "$bench" opus "$work/$kind.wav" "$work/ours-$kind.opus" "$kbps"
        opusenc --quiet --bitrate "$kbps" "$work/$kind.wav" "$work/peer-$kind.opus"
        if command -v opusinfo >/dev/null; then
            opusinfo "$work/ours-$kind.opus" >/dev/null
        fi
        awk -v k="$kind" -v r="$kbps" -v o="$(size "ours-$kind.opus")" \
            -v p="$(size "peer-$kind.opus")" \
            'BEGIN { printf "%-8s %7d %12d %14d %13.3fx\n", k, r, o, p, o / p }'
    done
done
