# Sourced by the benchmark scripts: what each of them starts with.
source "$(dirname "${BASH_SOURCE[0]}")/test-server.sh"

bench_setup() { # name build-folder: $build (absolute) and a scratch folder $work inside it
    build=$(cd "$2" && pwd)
    work=$(mktemp -d "$build/$1-bench.XXXXXX")
    server=""
    trap bench_cleanup EXIT
}

bench_cleanup() { # the sound server, when one was started, and the scratch folder
    stop_test_server
    rm -rf "$work"
}

make_test_input() { # file: 600 s of 44.1 kHz 16-bit stereo
    # Pink noise under a tone: broadband like a real recording, so an encoder works as hard as on
    # music, unlike on a pure tone.
    sox -n -r 44100 -b 16 -c 2 "$1" synth 600 pinknoise synth 600 sine mix 440 vol 0.5
}

measure() { # label command... → "seconds kilobytes cpu-seconds" appended to $work/<label>
    local label=$1
    shift
    /usr/bin/time -f "%e %M %U %S" -o "$work/time" "$@"
    cat "$work/time" >>"$work/$label"
}

median() { # numbers, one a line → their median
    sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
