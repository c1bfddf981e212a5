#!/usr/bin/env bash
# Stop latency: from the stop (or from the read that reaches the time limit) to the finished WAV
# file, at the six corners of the settings: each rate with its slowest (8-bit mono) and fastest
# (16-bit stereo) byte rate. Real-time virtual capture; median and worst of the trials, in ms. A
# trial whose file is not finished within a minute is shown as a deadline hit, not as a time.
# $1: the build folder. $2: trials per corner (default 5).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
bench_setup stop "$1"
trials=${2:-5}
bench=$build/bench/stop_bench

printf "%-22s %8s %22s %22s\n" setting "buffer" "stop: median / worst" "limit: median / worst"
for rate in 11025 22050 44100; do
    for format in "8 1" "16 2"; do
        set -- $format
        "$bench" "$rate" "$1" "$2" "$trials" "$work" > "$work/out"
        awk -v r="$rate" -v b="$1" -v c="$2" '
            function stats(kind,   n, i, j, t, v, late) {
                n = 0
                late = 0
                for (i = 1; i <= count; i++) if (k[i] == kind) { if (ms[i] == "deadline") late++; else v[++n] = ms[i] }
                if (late > 0) return sprintf("deadline hit (%d of %d)", late, late + n)
                for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
                return sprintf("%7.1f / %7.1f ms", v[int((n + 1) / 2)], v[n])
            }
            { k[++count] = $1; ms[count] = $2 }
            END {
                printf "%-22s %6.0f ms %22s %22s\n", r " Hz " b "-bit " (c == 1 ? "mono" : "stereo"),
                    16384000 / (r * b / 8 * c), stats("stop"), stats("limit")
            }' "$work/out"
    done
done
