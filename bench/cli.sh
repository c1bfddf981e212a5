#!/usr/bin/env bash
# CPU time of zeltosonaro-rec recording 60 s in real time, beside the peer tools doing the same
# job from the same source at the same time: PCM WAV against arecord, IMA ADPCM against
# arecord | sox, MP3 (joint stereo, 128 kbit/s, quality 5) against arecord | lame, FLAC (level 5)
# against arecord | flac -5, Opus (96 kbit/s) against arecord | opusenc --bitrate 96; and PCM WAV
# without our default once-a-second sync against arecord again. All eleven record at once from a
# PulseAudio server started here (a 1 kHz tone into a null sink, recorded from its monitor). A
# pipeline's time counts every process in it.
# $1: the build folder. $2: seconds to record (default 60).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/test-server.sh"
build=$(cd "$1" && pwd)
seconds=${2:-60}
rec=$build/cli/zeltosonaro-rec
for tool in pulseaudio arecord sox lame flac opusenc; do
    if ! command -v "$tool" >/dev/null; then
        echo "cli: $tool is missing; no comparison made"
        exit 0
    fi
done
work=$(mktemp -d "$build/cli-bench.XXXXXX")
server=""
cleanup() {
    stop_test_server
    rm -rf "$work"
}
trap cleanup EXIT

start_test_server "$work"
# The server's first capture can take a moment to start; no side should pay for it.
arecord -q -D default -f cd -d 1 /dev/null

timed() { # name command...: user + system seconds of one command and all it started, in the background
    # bash's `times` reports the children's CPU to the millisecond (/usr/bin/time to 10 ms, too
    # coarse for a recording that costs well under 1% of a core).
    local name=$1
    shift
    (
        "$@" 2> "$work/$name.err" || true
        times > "$work/$name.times" # in this shell: a pipe would run it in a child without children
        awk 'NR == 2 { split($1, u, /[ms]/); split($2, y, /[ms]/)
            printf "%.3f\n", u[1] * 60 + u[2] + y[1] * 60 + y[2] }' "$work/$name.times" > "$work/$name.cpu"
    ) &
    pids+=($!)
}
pids=()
cpu() { cat "$work/$1.cpu"; }
lost() { grep -o 'frames lost: [0-9]*' "$work/$1.err" || echo "frames lost: ?"; }

arecord_cd=(arecord -q -D default -f cd -d "$seconds")
timed ours-pcm "$rec" -D default -d "$seconds" "$work/ours-pcm.wav"
timed peer-pcm "${arecord_cd[@]}" "$work/peer-pcm.wav"
# arecord never syncs; the same job for us is crash safety without the once-a-second fdatasync.
timed ours-pcm-nosync "$rec" -D default --crash-safety headers -d "$seconds" "$work/ours-pcm-nosync.wav"
timed ours-adpcm "$rec" -D default -f adpcm -d "$seconds" "$work/ours-adpcm.wav"
timed peer-adpcm bash -c "${arecord_cd[*]} -t wav - | sox -t wav - -e ima-adpcm '$work/peer-adpcm.wav'"
timed ours-mp3 "$rec" -D default --mp3-mode joint --bitrate 128 -d "$seconds" "$work/ours-mp3.mp3"
timed peer-mp3 bash -c "${arecord_cd[*]} -t raw - | lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -m j -b 128 -q 5 - '$work/peer-mp3.mp3'"
timed ours-flac "$rec" -D default -d "$seconds" "$work/ours-flac.flac"
timed peer-flac bash -c "${arecord_cd[*]} -t wav - | flac -5 -s -o '$work/peer-flac.flac' -"
timed ours-opus "$rec" -D default -d "$seconds" "$work/ours-opus.opus"
timed peer-opus bash -c "${arecord_cd[*]} -t wav - | opusenc --quiet --bitrate 96 - '$work/peer-opus.opus'"
wait "${pids[@]}"

echo "zeltosonaro-rec beside its peers: $seconds s at 44.1 kHz 16-bit stereo from the test server's default source"
echo "(ours through its device 'default', the peers through ALSA default), all eleven at once;"
echo "pcm-nosync is ours with --crash-safety headers: no fdatasync, as arecord"
printf "%-10s %-34s %9s %9s %7s  %s\n" job peer "ours cpu" "peer cpu" ratio "ours"
row() { # job peer-name [peer's job, when not the same]
    local ours peer
    ours=$(cpu "ours-$1")
    peer=$(cpu "peer-${3:-$1}")
    awk -v j="$1" -v p="$2" -v a="$ours" -v b="$peer" -v l="$(lost "ours-$1")" 'BEGIN {
        r = b > 0 ? sprintf("%.2f", a / b) : "n/a"
        printf "%-10s %-34s %8.3fs %8.3fs %7s  %s\n", j, p, a, b, r, l }'
}
row pcm "arecord -f cd"
row pcm-nosync "arecord -f cd" pcm
row adpcm "arecord | sox -e ima-adpcm"
row mp3 "arecord | lame -m j -b 128 -q 5"
row flac "arecord | flac -5"
row opus "arecord | opusenc --bitrate 96"
