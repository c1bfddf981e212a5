#!/usr/bin/env bash
# The WAV writer against ffmpeg, sox and cp on the same 600 s of 44.1 kHz 16-bit stereo: whole-
# process wall time (hyperfine, one run, medians), printed as ratios. Below 1 means faster.
# Also the cost of crash safety: the same writes with the sizes refreshed every second of audio
# (headers), and with the data synced to disk before each refresh (synced, the default).
# $1: the build folder.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
bench_setup wav "$1"
bench=$build/bench/wav_bench
runs=${ZS_BENCH_RUNS:-5}
make_test_input "$work/in.wav"

in=$work/in.wav
out=$work/out.wav
declare -A cmd=(
    [ima]="$bench $in $out ima 512"
    [ima_off]="$bench $in $out ima 512 off"
    [ima_headers]="$bench $in $out ima 512 headers"
    [ffmpeg_ima]="ffmpeg -nostdin -v error -y -i $in -c:a adpcm_ima_wav -block_size 512 $out"
    [sox_ima]="sox $in -e ima-adpcm $out"
    [pcm]="$bench $in $out pcm"
    [pcm_off]="$bench $in $out pcm 512 off"
    [pcm_headers]="$bench $in $out pcm 512 headers"
    [cp]="cp $in $out"
    [sox_pcm]="sox $in $out"
)
order=(ima ima_off ima_headers ffmpeg_ima sox_ima pcm pcm_off pcm_headers cp sox_pcm)

args=()
for name in "${order[@]}"; do
    args+=(--command-name "$name" "${cmd[$name]}")
done
# Each run starts without the output file, as a new recording does.
hyperfine -N --style none --warmup 1 --runs "$runs" --prepare "rm -f $out" \
    --export-csv "$work/times.csv" "${args[@]}" >/dev/null

declare -A median
while IFS=, read -r name _ _ med _; do
    median[$name]=$med
done < <(tail -n +2 "$work/times.csv")

# The files must be sound before their times mean anything.
"$bench" "$in" "$out" ima 512
ffprobe -v error -show_entries stream=codec_name,channels,sample_rate,duration -of csv=p=0 "$out" |
    sed 's/^/ours ima: /'

ratio() { awk -v a="${median[$1]}" -v b="${median[$2]}" 'BEGIN { printf "%.3fx", a / b }'; }
printf 'runs: %s each, median wall time in seconds\n' "$runs"
for name in "${order[@]}"; do
    printf '  %-12s %7.3f  %s\n' "$name" "${median[$name]}" "${cmd[$name]//$work\//}"
done
printf 'IMA ADPCM 512-byte blocks vs ffmpeg:  %s (target <= 0.25x)\n' "$(ratio ima ffmpeg_ima)"
printf 'IMA ADPCM vs our PCM path:            %s (target <= 2x)\n' "$(ratio ima pcm)"
printf 'IMA ADPCM vs sox -e ima-adpcm:        %s\n' "$(ratio ima sox_ima)"
printf 'PCM vs cp:                            %s (target <= 1.5x)\n' "$(ratio pcm cp)"
printf 'PCM vs sox in.wav out.wav:            %s\n' "$(ratio pcm sox_pcm)"
printf 'crash safety, IMA ADPCM: headers %s, synced %s of off\n' \
    "$(ratio ima_headers ima_off)" "$(ratio ima ima_off)"
printf 'crash safety, PCM:       headers %s, synced %s of off\n' \
    "$(ratio pcm_headers pcm_off)" "$(ratio pcm pcm_off)"
